#include "desktop/src/vitrel/vitrel.h"

namespace vitrel {

void update(VitrelState& s, kestro::FrameContext& frame) {
  s.last_time = frame.time;
  const float width = static_cast<float>(s.target_size[0]);
  const float height = static_cast<float>(s.target_size[1]);
  s.uniforms[0] = width;
  s.uniforms[1] = height;
  s.uniforms[2] = width / height;
  s.uniforms[3] = static_cast<float>(s.frame_index);
  s.temporal_params = {s.history_reset ? 1.0f : 0.12f, 1.55f, width, height};
}

}  // namespace vitrel
