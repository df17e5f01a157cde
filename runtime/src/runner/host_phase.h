// Where a run stands with the opening veil, the app's preparing and a device
// loss: one phase, changed by the host's frame cycle and the window's events
// through one transition function.
#pragma once

#include <cstdint>

namespace kestro {

enum class HostPhase : uint8_t {
  // Nothing submitted yet; the veil waits, and every update renders.
  Opening,
  // Frames were submitted and the veil waits for the app's picture; no frame
  // showing the preparing app at the current size is on screen, so the next
  // update renders.
  Preparing,
  // A frame showing the preparing app at the current size is on screen:
  // updates hold until the app is ready or the picture goes.
  PreparingShown,
  // After a device loss before the veil started: the window keeps its last
  // (veiled) picture while the new app prepares; the veil starts once it is
  // ready.
  KeepingVeil,
  // After a device loss once the veil had started: the window keeps its last
  // picture while the new app prepares; the veil stays clear.
  KeepingLastPicture,
  // The veil and the chrome's fade have started: updates never hold.
  Running,
};

enum class HostEvent : uint8_t {
  // An update in which the app is preparing its picture.
  UpdatePreparing,
  // An update in which the app's picture is ready.
  UpdateReady,
  // A submitted frame that acquired the output while its update found the app
  // preparing under the veil.
  PreparingFrameSubmitted,
  // Any other submitted frame.
  FrameSubmitted,
  // The app's view was resized (by the window, or by the render share): a
  // preparing frame on screen is no longer at the current size.
  Resized,
  // The window's picture is gone (its size changed, or it was shown again
  // after being hidden).
  PictureLost,
  // The device was lost and the host rebuilt with a new app.
  DeviceLost,
};

// A transition: the phase after the event and what the host does with it.
struct HostStep {
  HostPhase phase = HostPhase::Opening;
  bool hold = false;            // the update holds: nothing is rendered
  bool start_fades = false;     // the veil and the chrome's fade start now
  bool reset_veil = false;      // the veil comes back, not started
  bool restore_chrome = false;  // the new overlay's chrome shows as at the end of its entrance
  bool restore_veil = false;    // the new overlay's veil is already clear
  bool operator==(const HostStep&) const = default;
};

HostStep host_step(HostPhase phase, HostEvent event);

// Whether the veil still waits for the app (it has not started fading).
bool veil_waits(HostPhase phase);

}  // namespace kestro
