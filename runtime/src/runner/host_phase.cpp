#include "runtime/src/runner/host_phase.h"

namespace kestro {

bool veil_waits(HostPhase phase) { return phase != HostPhase::KeepingLastPicture && phase != HostPhase::Running; }

HostStep host_step(HostPhase phase, HostEvent event) {
  using P = HostPhase;
  HostStep step{.phase = phase};
  switch (event) {
    case HostEvent::UpdatePreparing:
      // A preparing frame at the current size, or the last picture kept after
      // a device loss, is on screen: nothing would change.
      step.hold = phase == P::PreparingShown || phase == P::KeepingVeil || phase == P::KeepingLastPicture;
      return step;
    case HostEvent::UpdateReady:
      // The veil and the fade start in the first update after a frame was
      // submitted in which the app's picture is ready, so that it appears
      // under the fade; a veil that had started before a device loss stays
      // clear.
      if (phase == P::Opening) return step;
      step.start_fades = veil_waits(phase);
      step.phase = P::Running;
      return step;
    case HostEvent::PreparingFrameSubmitted:
    case HostEvent::FrameSubmitted:
      if (phase == P::Opening || phase == P::Preparing || phase == P::PreparingShown) {
        step.phase = event == HostEvent::PreparingFrameSubmitted ? P::PreparingShown : P::Preparing;
      }
      return step;
    case HostEvent::Resized:
      if (phase == P::PreparingShown) step.phase = P::Preparing;
      return step;
    case HostEvent::PictureLost:
      // A kept picture gives way to the opening veil, which clears once the
      // app is ready.
      if (phase == P::PreparingShown || phase == P::KeepingVeil) step.phase = P::Preparing;
      if (phase == P::KeepingLastPicture) {
        step.phase = P::Preparing;
        step.reset_veil = true;
      }
      return step;
    case HostEvent::DeviceLost:
      // Frames were shown before the loss: the window keeps its picture while
      // the new app prepares, the chrome comes back as it is at the end of its
      // entrance, and so does the veil once it had started.
      if (phase == P::Opening) return step;
      step.restore_chrome = true;
      step.restore_veil = !veil_waits(phase);
      step.phase = veil_waits(phase) ? P::KeepingVeil : P::KeepingLastPicture;
      return step;
  }
  return step;
}

}  // namespace kestro
