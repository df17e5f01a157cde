/*
 * Wakes the loop by queueing an SDL event, refusing type 0 and SDL_RegisterEvents' failure value,
 * -1.
 */
#include "runtime/src/runner/event_loop.h"

#include <SDL.h>

namespace kestro {

bool wake(const EventLoopProxy& proxy) {
  if (proxy.event_type == 0 || proxy.event_type == static_cast<uint32_t>(-1)) return false;
  SDL_Event event{};
  event.type = proxy.event_type;
  return SDL_PushEvent(&event) == 1;
}

}  // namespace kestro
