/*
 * Checks the phase transition function with a table of event sequences. The phase returned for one
 * event is the input for the next, so each case is a path through the phases and not a set of
 * separate lookups. The whole returned step is compared, which also catches a flag raised where
 * none is wanted. Cases can begin in a later phase without replaying the events that lead there,
 * because the function keeps no state of its own.
 */
#include "runtime/src/runner/host_phase.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestro {
namespace {

using P = HostPhase;
using E = HostEvent;

// The runs' paths through the phases, each event with the step it must give;
// the host's own tests draw the frames of the common ones (a preparing app
// under the veil, a device loss once the veil had cleared), these add the
// losses at other moments and the events that must leave a phase alone.
TEST(HostPhase, RunsPassThroughThePhases) {
  struct Turn {
    E event;
    // Flags left out of an initializer take the struct's default of false, so {.phase =
    // P::Running} also demands no hold, no fades and no restore.
    HostStep step;
  };
  struct Case {
    const char* what;
    P from;
    std::vector<Turn> turns;
  };
  // PictureLost shows why the two kept phases are separate: from KeepingVeil it gives plain
  // Preparing, since the veil never started, while from KeepingLastPicture it also asks for
  // reset_veil, since that veil had already cleared.
  const Case cases[] = {
      {"an app ready at once: the fades start after the first frame",
       P::Opening,
       {{E::UpdateReady, {.phase = P::Opening}},
        {E::FrameSubmitted, {.phase = P::Preparing}},
        {E::UpdateReady, {.phase = P::Running, .start_fades = true}},
        {E::UpdatePreparing, {.phase = P::Running}},
        {E::PictureLost, {.phase = P::Running}}}},
      {"a preparing app renders once per size, then holds",
       P::Opening,
       {{E::UpdatePreparing, {.phase = P::Opening}},
        {E::PreparingFrameSubmitted, {.phase = P::PreparingShown}},
        {E::UpdatePreparing, {.phase = P::PreparingShown, .hold = true}},
        {E::Resized, {.phase = P::Preparing}},
        {E::UpdatePreparing, {.phase = P::Preparing}},
        {E::FrameSubmitted, {.phase = P::Preparing}},  // nothing acquired
        {E::UpdatePreparing, {.phase = P::Preparing}},
        {E::PreparingFrameSubmitted, {.phase = P::PreparingShown}},
        {E::PictureLost, {.phase = P::Preparing}},
        {E::PreparingFrameSubmitted, {.phase = P::PreparingShown}},
        {E::UpdateReady, {.phase = P::Running, .start_fades = true}}}},
      {"a device lost before any frame: nothing to keep or restore",
       P::Opening,
       {{E::DeviceLost, {.phase = P::Opening}}, {E::UpdatePreparing, {.phase = P::Opening}}}},
      {"a device lost while the app prepared: the veiled picture stays until the new app is ready",
       P::PreparingShown,
       {{E::DeviceLost, {.phase = P::KeepingVeil, .restore_chrome = true}},
        {E::UpdatePreparing, {.phase = P::KeepingVeil, .hold = true}},
        {E::Resized, {.phase = P::KeepingVeil}},
        {E::DeviceLost, {.phase = P::KeepingVeil, .restore_chrome = true}},
        {E::UpdateReady, {.phase = P::Running, .start_fades = true}}}},
      {"the veiled picture kept goes: the veil had not started, so it is not reset",
       P::KeepingVeil,
       {{E::PictureLost, {.phase = P::Preparing}},
        {E::UpdatePreparing, {.phase = P::Preparing}},
        {E::PreparingFrameSubmitted, {.phase = P::PreparingShown}},
        {E::UpdatePreparing, {.phase = P::PreparingShown, .hold = true}}}},
      {"a device lost once the veil had cleared: the picture stays and the veil stays clear",
       P::Running,
       {{E::DeviceLost, {.phase = P::KeepingLastPicture, .restore_chrome = true, .restore_veil = true}},
        {E::UpdatePreparing, {.phase = P::KeepingLastPicture, .hold = true}},
        {E::Resized, {.phase = P::KeepingLastPicture}},  // the render share, or a view change alone
        {E::DeviceLost, {.phase = P::KeepingLastPicture, .restore_chrome = true, .restore_veil = true}},
        {E::UpdateReady, {.phase = P::Running}}}},
      {"the kept picture goes: the veil comes back and fades once the app is ready",
       P::KeepingLastPicture,
       {{E::PictureLost, {.phase = P::Preparing, .reset_veil = true}},
        {E::UpdatePreparing, {.phase = P::Preparing}},
        {E::PreparingFrameSubmitted, {.phase = P::PreparingShown}},
        {E::UpdatePreparing, {.phase = P::PreparingShown, .hold = true}},
        {E::UpdateReady, {.phase = P::Running, .start_fades = true}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P phase = c.from;
    for (size_t i = 0; i < c.turns.size(); ++i) {
      // The case name alone would not tell repeated events apart: UpdatePreparing comes four times
      // in the second case, once with a hold.
      SCOPED_TRACE(i);
      const HostStep step = host_step(phase, c.turns[i].event);
      EXPECT_EQ(step, c.turns[i].step);
      // Continues from the returned phase, not the expected one. A wrong phase can therefore make
      // later turns of the same case fail too, so start with the lowest index reported.
      phase = step.phase;
    }
  }
}

}  // namespace
}  // namespace kestro
