/*
 * Drives update() with hand-made frames and checks the state and uniform blocks it leaves behind.
 * A Rig owns the view, input, overlay and state that a frame needs. Tests queue events on it, call
 * step() with a clock time, and read either the motion fields or the raw bytes of the frame block.
 * Much of the exactness rests on time: a first update with dt 0, or a second update at the same
 * time, is a zero step, so the effect of an event shows before any easing or decay. Expected
 * values are worked out again from the rates and limits in the tests instead of being copied from
 * a run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/vitrel/config.h"
#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/alloc/alloc.h"
#include "runtime/src/overlay/overlay.h"

namespace vitrel {
namespace {

using kestro::PointerKind;

// Button numbers as the pointer events carry them. In these tests the primary button is the one
// that starts a drag and whose release ends it.
constexpr uint8_t kPrimary = 2, kSecondary = 4;

// A sculpture without a GPU, stepped through update() with hand-made input.
struct Rig {
  kestro::ViewSize view;
  kestro::InputState input;
  kestro::WindowRequests requests;
  kestro::OverlayState overlay;
  VitrelState s;

  // The state is made for the same 1440 x 900 that the view reports, so a test that leaves the
  // view alone sees no viewport change.
  explicit Rig(VitrelOptions options = {}, uint32_t width = 240, uint32_t height = 150)
      : s(initial_state(options, 1440.0, 900.0)) {
    view.logical_width = 1440.0f;
    view.logical_height = 900.0f;
    // No targets are created here, so their size is set by hand. It feeds the resolution, the
    // aspect and the camera distance: 240 x 150 gives an aspect of 1.6.
    s.history.target_size = {width, height};
  }

  // Events queue in call order and wait for the next step(), so a press and a release can fall in
  // one frame. Their own time field stays 0.0, and update() takes the time of a move from the
  // frame instead (see last_move_time in DraggingTurnsTheSculpture).
  void pointer(PointerKind kind, float x, float y, uint8_t button = 0) {
    input.pointer_events.push_back({0.0, x, y, kind, button, kestro::PointerType::Mouse});
  }
  void press(float x, float y, uint8_t button = kPrimary) { pointer(PointerKind::Press, x, y, button); }
  void move(float x, float y) { pointer(PointerKind::Move, x, y); }
  void release(float x, float y, uint8_t button = kPrimary) { pointer(PointerKind::Release, x, y, button); }
  // Keys that produce a character, such as "2" or " ", go through here. Keys with a name of their
  // own, such as the arrows, go through named().
  void key(std::string_view name) { input.pressed_keys.push_back(kestro::Key::character(name)); }
  void named(kestro::NamedKey k) { input.pressed_keys.push_back(kestro::Key::named(k)); }

  // One update at time t (dt is the runtime's step, used by the first update only).
  void step(double t, float dt = 0.0f) {
    kestro::Overlay handle{&overlay};
    kestro::FrameContext frame{t, dt, 0, view, input, false, handle, requests};
    update(s, frame);
    // The frame is a local that ends with this call, so the flag has to be copied out for a test
    // to read it.
    preparing = frame.preparing;
    // Without this the same press, key or wheel delta would act again in the following step.
    input.clear_frame();
  }
  bool preparing = false;  // what the last update told the runtime
  // Frames at 60 Hz from the last time for `seconds`.
  void run(double seconds) {
    // The start is read once, because each step moves last_time. Every frame time is computed from
    // it, so rounding errors do not add up over a long run.
    const double start = s.motion.last_time.value_or(0.0);
    // Rounds to whole frames: 0.69 s is 41.4 frames, so 41 are run.
    const int frames = static_cast<int>(std::lround(seconds * 60.0));
    for (int i = 1; i <= frames; ++i) step(start + i / 60.0, 1.0f / 60.0f);
  }
  // Stepping to this time again gives a zero step. Before the first update it is 0.0.
  double now() const { return s.motion.last_time.value_or(0.0); }

  // The `frame` block read back at a byte offset, as the shader sees it.
  float at(size_t byte_offset) const {
    // Copying the bytes reads a float from the block whatever its declared element type is,
    // without breaking the aliasing rules.
    float v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(s.blocks.uniforms.data()) + byte_offset, sizeof v);
    return v;
  }
};

// --- the step length ---------------------------------------------------------

TEST(VitrelUpdate, StepLength) {
  // The clock time and the runtime's own step of one update. Where the two disagree, the expected
  // sum shows which one was used.
  struct Frame {
    double time;
    float dt;
  };
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    double anim_time;  // the sum of the clamped steps
  };
  // The expected sums are written as differences such as 1.02 - 1.0, because that double is not
  // the one written 0.02 and the comparison allows only a few units in the last place. In the
  // stall row the first step is 0 and the second is 3.0 - 1.0 = 2.0, cut to 0.05.
  const Case cases[] = {
      {"the first update takes the runtime's step", {{5.0, 0.016f}}, double(0.016f)},
      {"the first update of a headless run stands still", {{0.0, 0.0f}}, 0.0},
      {"a long first step is clamped", {{5.0, 0.2f}}, 0.05},
      {"later updates use the clock, not the runtime's step", {{1.0, 0.0f}, {1.02, 0.5f}}, 1.02 - 1.0},
      {"a stall advances only 0.05 s", {{1.0, 0.0f}, {3.0, 0.016f}}, 0.05},
      {"a clock running backwards stands still", {{2.0, 0.0f}, {1.5, 0.016f}}, 0.0},
      {"after going backwards the clock counts from the new time",
       {{2.0, 0.0f}, {1.5, 0.0f}, {1.52, 0.0f}},
       1.52 - 1.5},
      {"a repeated time stands still", {{2.0, 0.0f}, {2.0, 0.016f}}, 0.0},
  };
  for (const Case& c : cases) {
    Rig rig;
    for (const Frame& f : c.frames) rig.step(f.time, f.dt);
    EXPECT_DOUBLE_EQ(rig.s.motion.anim_time, c.anim_time) << c.what;
    // The pigment phase starts at 0.35 and gains 0.16 per second of clamped time, so a stall must
    // not make it jump either.
    EXPECT_DOUBLE_EQ(rig.s.motion.pigment_phase, 0.35 + c.anim_time * 0.16) << c.what;
    // The clock is taken over even when it went backwards. That is why the step after 1.5 is
    // measured from 1.5 and not from the older 2.0.
    EXPECT_EQ(rig.s.motion.last_time.value_or(-1.0), c.frames.back().time) << c.what;
    EXPECT_FLOAT_EQ(rig.at(76), static_cast<float>(c.anim_time)) << c.what;
  }
}

// In a window the pipelines are built in the background. Until they arrive
// every update asks the runtime to wait and leaves the sculpture as it was
// made, whatever time passes and whatever input comes.
TEST(VitrelUpdate, StandsStillWhileItsPipelinesAreBuilt) {
  Rig rig;
  // A pending entry that holds an object stands for a pipeline still being built. All of them are
  // filled, so the state cannot become ready during the loop.
  for (auto& pending : rig.s.gpu.pending) pending = std::make_shared<kestro::PendingPipeline>();
  // Each round sends every kind of input that would otherwise change the motion: a drag, a form
  // key, a stir, a palette step and a wheel turn.
  for (int i = 0; i < 4; ++i) {
    rig.press(100.0f, 100.0f);
    rig.move(400.0f, 160.0f);
    rig.key("2");
    rig.key(" ");
    rig.named(kestro::NamedKey::ArrowUp);
    rig.input.wheel_delta = {0.0f, 100.0f};
    rig.input.wheel_count = 1;
    // Both the clock and the runtime's step move on, so a motion that advanced by either of them
    // would show.
    rig.step(1.0 + i, 0.5f);
    EXPECT_TRUE(rig.preparing) << i;
  }
  // The reference is built from the same options and size as the rig's state, so exact equality is
  // the right test.
  const VitrelState made = initial_state({}, 1440.0, 900.0);
  // The clock must not start while waiting. With last_time still empty, the first real update
  // takes the runtime's step and not the whole time spent building.
  EXPECT_FALSE(rig.s.motion.last_time);
  EXPECT_FALSE(rig.s.motion.dragging);
  struct Field {
    const char* what;
    // Form indices are cast to double in the table so that one loop can compare every field.
    double now, made;
  };
  const Field fields[] = {
      {"anim time", rig.s.motion.anim_time, made.motion.anim_time},
      {"yaw", rig.s.motion.yaw, made.motion.yaw},
      {"yaw target", rig.s.motion.yaw_target, made.motion.yaw_target},
      {"yaw velocity", rig.s.motion.yaw_velocity, made.motion.yaw_velocity},
      {"pitch target", rig.s.motion.pitch_target, made.motion.pitch_target},
      {"hover target", rig.s.motion.hover_target, made.motion.hover_target},
      {"form", static_cast<double>(rig.s.motion.form_to), static_cast<double>(made.motion.form_to)},
      {"morph", rig.s.motion.morph, made.motion.morph},
      {"palette target", rig.s.motion.palette_target, made.motion.palette_target},
      {"swirl velocity", rig.s.motion.swirl_velocity, made.motion.swirl_velocity},
      {"pigment phase", rig.s.motion.pigment_phase, made.motion.pigment_phase},
  };
  for (const Field& f : fields) EXPECT_EQ(f.now, f.made) << f.what;
  // The frame block was never filled.
  EXPECT_EQ(rig.s.blocks.uniforms, made.blocks.uniforms);
}

TEST(VitrelUpdate, ViewportFollowsTheFrame) {
  Rig rig;
  // This differs from the 1440 x 900 given to initial_state(), so a match shows that the update
  // read the view.
  rig.view.logical_width = 640.0f;
  rig.view.logical_height = 480.0f;
  rig.step(0.0);
  EXPECT_EQ(rig.s.motion.viewport[0], 640.0);
  EXPECT_EQ(rig.s.motion.viewport[1], 480.0);
}

// --- idle spin -----------------------------------------------------------------

TEST(VitrelUpdate, IdleSpin) {
  // Without input the sculpture turns at 0.72 rad/s in its spin direction from
  // the first frame; a faster spin eases back at the slower rate.
  struct Case {
    const char* what;
    double spin_direction;
    double yaw_velocity;
    double rate;
  };
  // The last column is the expected easing rate: 1.35 up to a little above the idle speed, 0.72
  // beyond it. The speed -2.32 is the idle -0.72 plus a tap's kick of -1.6. From rest, one 0.02 s
  // step gives -0.72 * (1 - exp(-0.027)), about -0.019 rad/s.
  const Case cases[] = {
      {"steady spin", -1.0, -0.72, 1.35},
      {"at rest", -1.0, 0.0, 1.35},
      {"just below the fast threshold", 1.0, 0.828, 1.35},
      {"fast after a tap", -1.0, -2.32, 0.72},
      {"fast against the direction", 1.0, -3.0, 0.72},
  };
  for (const Case& c : cases) {
    Rig rig;
    // This zero step only sets the clock, so that the next update has a step of exactly 1.02 -
    // 1.0.
    rig.step(1.0);
    rig.s.motion.spin_direction = c.spin_direction;
    rig.s.motion.yaw_velocity = c.yaw_velocity;
    const double yaw = rig.s.motion.yaw;
    rig.step(1.0 + 0.02);
    const double dt = 1.02 - 1.0;
    const double target = c.spin_direction * 0.72;
    const double velocity = c.yaw_velocity + (target - c.yaw_velocity) * (1.0 - std::exp(-c.rate * dt));
    EXPECT_NEAR(rig.s.motion.yaw_velocity, velocity, 1e-12) << c.what;
    // The yaw moves with the speed after easing, not the one before. Swapping the two steps in
    // update() would fail here.
    EXPECT_NEAR(rig.s.motion.yaw, yaw + dt * velocity, 1e-12) << c.what;
    // Without a drag the target is carried along with the yaw, so the next press starts from where
    // the sculpture is and does not pull it back.
    EXPECT_EQ(rig.s.motion.yaw_target, rig.s.motion.yaw) << c.what;
  }
}

// --- drags, taps and flicks ------------------------------------------------------

// A drag: a press, `moves` frames at 60 Hz each moving (dx, dy), `still` frames
// without movement, then the end event in a frame at the same time as the
// previous one (a zero step, so the release's effect is seen unblended).
struct Gesture {
  // The defaults describe a plain tap: no movement, no rest, a primary release. Each row in the
  // tests states only what differs.
  float dx = 0.0f, dy = 0.0f;
  int moves = 0;
  int still = 0;
  PointerKind end = PointerKind::Release;
  uint8_t end_button = kPrimary;
};

struct Ended {
  double yaw_velocity_before;  // just before the end event
  double swirl_before;
};

// Runs an idle frame at `start`, then the press frame, the moves, the rest and the end event.
// Afterwards the state shows the effect of the end event alone, and the returned values are those
// just before it. For a second gesture on one rig, `start` must be later than the end of the
// first.
Ended perform(Rig& rig, const Gesture& g, double start = 1.0) {
  rig.step(start);
  rig.press(400.0f, 300.0f);
  rig.step(start + 1.0 / 60.0);
  float x = 400.0f, y = 300.0f;
  // The press already used start + 1/60, so the increment before each use puts the first move at
  // start + 2/60.
  int frame = 1;
  for (int i = 0; i < g.moves; ++i) {
    x += g.dx;
    y += g.dy;
    rig.move(x, y);
    rig.step(start + ++frame / 60.0);
  }
  for (int i = 0; i < g.still; ++i) rig.step(start + ++frame / 60.0);
  // Taken before the release is queued, so that a kick can be measured as a difference.
  Ended e{rig.s.motion.yaw_velocity, rig.s.motion.swirl_velocity};
  if (g.end == PointerKind::Cancel)
    rig.pointer(PointerKind::Cancel, x, y);
  else
    rig.release(x, y, g.end_button);
  // The same time as the last frame gives a zero step: the launch or kick is applied, but nothing
  // decays or eases after it.
  rig.step(rig.now());
  return e;
}

TEST(VitrelUpdate, DragEnds) {
  // Step per 60 Hz move of 20 px: -0.144 rad, i.e. -8.64 rad/s; the smoothed
  // drag speed after n moves is c * (1 - 0.55^n).
  const double f5 = 20 * 0.0072 * 60.0 * (1 - std::pow(0.55, 5));  // 5 moves of 20 px
  // 100 px in 1/60 s would be 43.2 rad/s. Each sample is cut to 18 before smoothing, so eight
  // moves reach about 17.85.
  const double fast = 18.0 * (1 - std::pow(0.55, 8));              // 8 moves of 100 px, limited
  const double gentle = 0.432 * (1 - std::pow(0.55, 20));          // 20 moves of 1 px
  // Half a pixel a frame stays too slow to count as a flick, while the 0.432 rad/s of the gentle
  // drag is fast enough. The direction threshold lies between these two rows.
  const double slow = 0.216 * (1 - std::pow(0.55, 20));            // 20 moves of 0.5 px
  const PointerKind cancel = PointerKind::Cancel;
  struct Case {
    const char* what;
    double spin_before;
    Gesture gesture;
    bool tap;
    double launch;  // expected yaw velocity after a flick
    double spin_after;
    double swirl_kick;  // added to the swirl speed
  };
  // A flick kicks the swirl by 0.22 times its speed, held between 0.2 and 2.4. With f5 about 8.21
  // the kick is 1.81; the limited flick would give 3.93 and gets 2.4; the gentle one would give
  // 0.095 and gets 0.2. A launch below the flick speed gives no kick. What makes a tap is the
  // length of the path: (3, 4) is 5 px and passes, 8 px straight down does not.
  const Case cases[] = {
      {"a press and release without travel is a tap", -1.0, {}, true, 0, -1.0, 2.2},
      {"under 7 px of travel is a tap", -1.0, {3.0f, 4.0f, 1}, true, 0, -1.0, 2.2},
      {"a tap kicks a positive spin in its own direction", 1.0, {6.0f, 0.0f, 1}, true, 0, 1.0, 2.2},
      {"a cancelled short drag is a tap too", -1.0, {2.0f, 0.0f, 1, 0, cancel}, true, 0, -1.0, 2.2},
      {"a flick to the right spins negative", 1.0, {20.0f, 0.0f, 5}, false, -f5, -1.0, f5 * 0.22},
      {"a flick to the left reverses to positive", -1.0, {-20.0f, 0.0f, 5}, false, f5, 1.0, f5 * 0.22},
      {"a cancelled flick launches too", -1.0, {-20.0f, 0.0f, 5, 0, cancel}, false, f5, 1.0, f5 * 0.22},
      {"a very fast flick is limited to 18 rad/s and kicks by 2.4", -1.0, {-100.0f, 0.0f, 8}, false, fast, 1.0, 2.4},
      {"a gentle flick reverses and kicks by at least 0.2", 1.0, {1.0f, 0.0f, 20}, false, -gentle, -1.0, 0.2},
      {"a slow drag launches its speed but keeps the direction", 1.0, {0.5f, 0.0f, 20}, false, -slow, 1.0, 0.0},
      {"a vertical drag of 8 px is no tap and launches nothing", -1.0, {0.0f, 8.0f, 1}, false, 0.0, -1.0, 0.0},
  };
  for (const Case& c : cases) {
    Rig rig;
    // Starts each case at the steady idle speed of its direction, so a changed direction
    // afterwards can only come from the gesture.
    rig.s.motion.spin_direction = c.spin_before;
    rig.s.motion.yaw_velocity = c.spin_before * 0.72;
    Ended before = perform(rig, c.gesture);
    EXPECT_FALSE(rig.s.motion.dragging) << c.what;
    EXPECT_EQ(rig.s.motion.spin_direction, c.spin_after) << c.what;
    EXPECT_NEAR(rig.s.motion.swirl_velocity, before.swirl_before + c.swirl_kick, 1e-9) << c.what;
    // During the drag the yaw speed follows the pointer and no longer the idle spin. The kick of
    // 1.6 is therefore added to the speed just before the release, in the direction of the spin.
    if (c.tap)
      EXPECT_NEAR(rig.s.motion.yaw_velocity, before.yaw_velocity_before + c.spin_before * 1.6, 1e-9) << c.what;
    else
      EXPECT_NEAR(rig.s.motion.yaw_velocity, c.launch, 1e-9) << c.what;
  }
}

TEST(VitrelUpdate, HeldStillBeforeReleaseLaunchesAlmostNothing) {
  // The same flick, released at once or after the pointer rested for a while.
  struct Case {
    int still_frames;
    double max_launch;
  };
  // The row without rest has to come first, because it records the launch that the later rows
  // compare with. For 30 frames the fade alone is exp(-14 * 0.5), about 0.0009, and the drag speed
  // has decayed as well.
  const Case cases[] = {{0, 1e9}, {30, 1e-3}, {120, 1e-9}};
  double immediate = 0.0;
  for (const Case& c : cases) {
    Rig rig;
    perform(rig, {-20.0f, 0.0f, 5, c.still_frames});
    if (c.still_frames == 0) {
      immediate = rig.s.motion.yaw_velocity;
      // Five moves of 20 px reach about 8.21 rad/s, just over this bound.
      EXPECT_GT(immediate, 8.0);
      EXPECT_EQ(rig.s.motion.spin_direction, 1.0);
      continue;
    }
    // Two effects multiply here: the stored drag speed decays while the pointer rests, and the
    // launch fades with the time since the last move.
    EXPECT_LT(std::abs(rig.s.motion.yaw_velocity), c.max_launch) << c.still_frames;
    EXPECT_EQ(rig.s.motion.spin_direction, -1.0) << "too slow to change the direction";
    EXPECT_LT(std::abs(rig.s.motion.drag_omega), immediate * 0.01) << "held still, the drag speed decays";
  }
}

TEST(VitrelUpdate, FlickLaunchFadesWithTheTimeSinceTheLastMove) {
  // Two frames (1/30 s) of rest: too short for the drag speed to decay, but the
  // launch is scaled by exp(-14 s^-1 * 1/30 s).
  Rig rig;
  // Two still frames put the release 2/60 s after the last move. That is below the pause after
  // which the drag speed starts to decay, so only the fade of the launch acts.
  perform(rig, {-20.0f, 0.0f, 5, 2});
  const double omega = 20 * 0.0072 * 60.0 * (1 - std::pow(0.55, 5));
  EXPECT_NEAR(rig.s.motion.drag_omega, omega, 1e-9);
  // About 8.21 * 0.627 = 5.15 rad/s is left.
  EXPECT_NEAR(rig.s.motion.yaw_velocity, omega * std::exp(-14.0 * (2.0 / 60.0)), 1e-9);
}

TEST(VitrelUpdate, EachDragStartsAfresh) {
  // A fast flick, then a purely vertical drag: the second launches nothing,
  // because the press forgets the first drag's speed.
  Rig rig;
  perform(rig, {-20.0f, 0.0f, 5});
  ASSERT_GT(rig.s.motion.drag_omega, 8.0);
  // The second drag starts at 2.0, well after the first ended at about 1.1, so the clock only
  // moves forward.
  perform(rig, {0.0f, 10.0f, 1}, 2.0);
  EXPECT_EQ(rig.s.motion.drag_omega, 0.0);
  // The first drag covered 5 * 20 = 100 px. A path of 10 shows that the press resets the path as
  // well, without which a later tap would be taken for a drag.
  EXPECT_EQ(rig.s.motion.drag_path, 10.0);
}

TEST(VitrelUpdate, DragOmegaDecaysOnlyAfterStillness) {
  Rig rig;
  rig.step(1.0);
  rig.press(400.0f, 300.0f);
  rig.move(380.0f, 300.0f);  // first move in the press frame: dtm is limited to 1/240
  rig.step(1.0);
  // 20 px is 0.144 rad, which over 1/240 s is 34.56 rad/s and is cut to 18. Smoothing from zero
  // takes 45 % of the sample: 8.1 rad/s.
  EXPECT_NEAR(rig.s.motion.drag_omega, 18.0 * 0.45, 1e-12) << "20 px in 1/240 s is over the 18 rad/s limit";
  const double omega = rig.s.motion.drag_omega;
  rig.step(1.0 + 0.03);  // 0.03 s since the move: not yet still
  EXPECT_EQ(rig.s.motion.drag_omega, omega);
  rig.step(1.0 + 0.05);  // 0.05 s: decays over this step
  // Only the 0.02 s step from 1.03 to 1.05 decays. The earlier stillness is not made up for once
  // the pause is long enough.
  EXPECT_NEAR(rig.s.motion.drag_omega, omega * std::exp(-12.0 * 0.02), 1e-12);
}

TEST(VitrelUpdate, DraggingTurnsTheSculpture) {
  Rig rig;
  rig.step(1.0);
  const double yaw = rig.s.motion.yaw;
  rig.press(400.0f, 300.0f);
  // With a zero step the press can be seen on its own: the target is put on the current yaw, and
  // the idle speed is dropped.
  rig.step(1.0);
  EXPECT_TRUE(rig.s.motion.dragging);
  EXPECT_EQ(rig.s.motion.yaw_target, yaw);
  EXPECT_EQ(rig.s.motion.yaw_velocity, 0.0) << "no step: no velocity";
  rig.move(500.0f, 300.0f);
  rig.step(1.0 + 0.02);
  EXPECT_NEAR(rig.s.motion.yaw_target, yaw - 0.72, 1e-12) << "right is negative yaw";
  // 100 px is 0.72 rad. At rate 18 a 0.02 s step covers 30.2 % of it, about 0.218 rad, which makes
  // the yaw speed about -10.9 rad/s.
  const double eased = yaw + (-0.72) * (1.0 - std::exp(-18.0 * 0.02));
  EXPECT_NEAR(rig.s.motion.yaw, eased, 1e-12);
  EXPECT_NEAR(rig.s.motion.yaw_velocity, (eased - yaw) / 0.02, 1e-9);
  EXPECT_EQ(rig.s.motion.drag_path, 100.0);
  // This is the frame's time, as the event itself carries 0.0.
  EXPECT_EQ(rig.s.motion.last_move_time, 1.02);
  rig.run(2.0);
  EXPECT_NEAR(rig.s.motion.yaw, yaw - 0.72, 1e-9) << "the yaw settles on the target while held";
}

TEST(VitrelUpdate, IgnoredPointerEvents) {
  struct Case {
    const char* what;
    // When true, a primary press in an earlier frame has already started a drag before the tested
    // event arrives.
    bool start_dragging;
    PointerKind kind;
    uint8_t button;
    bool dragging_after;
  };
  const Case cases[] = {
      {"a secondary press starts nothing", false, PointerKind::Press, kSecondary, false},
      {"a middle press starts nothing", false, PointerKind::Press, 3, false},
      {"a secondary release does not end a drag", true, PointerKind::Release, kSecondary, true},
      {"leaving does not end a drag", true, PointerKind::Leave, 0, true},
      {"a release without a drag changes nothing", false, PointerKind::Release, kPrimary, false},
      {"a cancel without a drag changes nothing", false, PointerKind::Cancel, 0, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.step(1.0);
    if (c.start_dragging) {
      rig.press(10.0f, 10.0f);
      rig.step(1.0);
    }
    // Read after the optional press, which itself sets the yaw speed to zero. Only the tested
    // event lies between these values and the checks.
    const double swirl = rig.s.motion.swirl_velocity, yaw_velocity = rig.s.motion.yaw_velocity;
    rig.pointer(c.kind, 10.0f, 10.0f, c.button);
    // The zero step keeps the idle spin and the swirl decay out, so the speeds can be compared
    // exactly.
    rig.step(1.0);
    EXPECT_EQ(rig.s.motion.dragging, c.dragging_after) << c.what;
    EXPECT_EQ(rig.s.motion.swirl_velocity, swirl) << c.what;
    EXPECT_EQ(rig.s.motion.yaw_velocity, yaw_velocity) << c.what;
  }
}

TEST(VitrelUpdate, PitchTargetStaysInRange) {
  struct Case {
    float dy;
    int moves;
    double pitch_target;
  };
  // The target starts at 0.065 and moves by 0.0028 per pixel, downward drags raising it: 10 px
  // gives 0.093. It is held between 0.04 and 0.54, whether the limit is reached in many moves or
  // in one.
  const Case cases[] = {
      {10.0f, 1, 0.065 + 0.028}, {-5.0f, 1, 0.065 - 0.014}, {100.0f, 10, 0.54},
      {-100.0f, 10, 0.04},       {-1000.0f, 1, 0.04},       {1000.0f, 1, 0.54},
  };
  for (const Case& c : cases) {
    Rig rig;
    perform(rig, {0.0f, c.dy, c.moves});
    EXPECT_NEAR(rig.s.motion.pitch_target, c.pitch_target, 1e-12) << c.dy << " x " << c.moves;
  }
  // Down to the floor limit and back up: the limit does not remember the excess.
  Rig rig;
  perform(rig, {0.0f, -1000.0f, 1});
  // The pointer comes down far from where the last drag ended. The move after it is measured from
  // this press, so the jump between the two places does not count.
  rig.press(0.0f, 0.0f);
  rig.move(0.0f, 10.0f);
  rig.step(rig.now() + 0.1);
  EXPECT_NEAR(rig.s.motion.pitch_target, 0.04 + 0.028, 1e-12);
  // The drag is still held here. The pitch eases to its target in either case.
  rig.run(3.0);
  EXPECT_NEAR(rig.s.motion.pitch, 0.068, 1e-9) << "the pitch settles on its target";
}

TEST(VitrelUpdate, HoverFollowsThePointer) {
  struct Case {
    float viewport_width;
    float x;
    double hover_target;
  };
  // The hover target is (0.5 - x / width) * 0.16: x = 360 of 1440 gives 0.25 * 0.16 = 0.04. The
  // left edge is positive and the right edge negative.
  const Case cases[] = {
      {1440.0f, 0.0f, 0.08},   {1440.0f, 1440.0f, -0.08}, {1440.0f, 720.0f, 0.0},
      {1440.0f, 360.0f, 0.04}, {0.0f, 0.5f, 0.0},  // a zero-width viewport counts as 1 wide
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.view.logical_width = c.viewport_width;
    rig.move(c.x, 100.0f);
    rig.step(1.0);
    EXPECT_NEAR(rig.s.motion.hover_target, c.hover_target, 1e-12) << c.viewport_width << " " << c.x;
    rig.run(4.0);
    EXPECT_NEAR(rig.s.motion.hover, c.hover_target, 1e-7);
  }
  // While dragging, moves steer the yaw and leave the hover alone.
  Rig rig;
  rig.press(720.0f, 100.0f);
  // Both events are in one frame and are handled in order, so the press has started the drag by
  // the time the move is read.
  rig.move(0.0f, 100.0f);
  rig.step(1.0);
  EXPECT_EQ(rig.s.motion.hover_target, 0.0);
}

// One 0.02 s step of each eased quantity from a known start.
TEST(VitrelUpdate, EasingRates) {
  const double dt = 0.02;
  // The exponential form makes the result independent of how time is cut into frames: two steps of
  // 0.01 s reach the same value as one of 0.02 s.
  auto eased = [dt](double from, double to, double rate) { return from + (to - from) * (1.0 - std::exp(-rate * dt)); };
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing and so convert to plain function pointers. `set`
    // runs between the two updates, and `get` reads after the second.
    void (*set)(VitrelState&);
    double (*get)(const VitrelState&);
    double expected;
  };
  const Case cases[] = {
      {"hover at 4.5", [](VitrelState& s) { s.motion.hover_target = 0.08; },
       [](const VitrelState& s) { return s.motion.hover; }, eased(0.0, 0.08, 4.5)},
      {"pitch at 7.5", [](VitrelState& s) { s.motion.pitch_target = 0.3; },
       [](const VitrelState& s) { return s.motion.pitch; }, eased(0.065, 0.3, 7.5)},
      {"palette at 6.5", [](VitrelState& s) { s.motion.palette_target = 1.0; },
       [](const VitrelState& s) { return s.motion.palette; }, eased(0.0, 1.0, 6.5)},
      {"palette target snapping at 2.2",
       [](VitrelState& s) {
         s.motion.palette_target = 1.3;
         // The time has to be positive, since 0 means no nudge ever came. At 1.02 this one is 0.52
         // s old, past the 0.38 s wait, so the snap is active.
         s.motion.palette_nudge_time = 0.5;
       },
       [](const VitrelState& s) { return s.motion.palette_target; }, eased(1.3, 1.0, 2.2)},
      {"palette after the snap",
       [](VitrelState& s) {
         // The order inside one update matters: the target first moves toward the whole palette,
         // from 1.3 to about 1.287, and the shown palette then eases toward that new target,
         // reaching about 0.157.
         s.motion.palette_target = 1.3;
         s.motion.palette_nudge_time = 0.5;
       },
       [](const VitrelState& s) { return s.motion.palette; }, eased(0.0, eased(1.3, 1.0, 2.2), 6.5)},
      {"swirl speed at 1.8", [](VitrelState& s) { s.motion.swirl_velocity = 2.0; },
       [](const VitrelState& s) { return s.motion.swirl_velocity; }, 2.0 * std::exp(-1.8 * dt)},
      {"swirl angle with the decayed speed", [](VitrelState& s) { s.motion.swirl_velocity = 2.0; },
       [](const VitrelState& s) { return s.motion.swirl_angle; }, dt * 2.0 * std::exp(-1.8 * dt)},
      {"morph at 1.45 per second", [](VitrelState& s) { s.motion.morph = 0.0; },
       [](const VitrelState& s) { return s.motion.morph; }, dt * 1.45},
      {"pigment flow at 0.16 per second", [](VitrelState&) {},
       [](const VitrelState& s) { return s.motion.pigment_phase; }, 0.35 + dt * 0.16},
      {"yaw at 18 toward its target while dragging",
       [](VitrelState& s) {
         s.motion.dragging = true;
         s.motion.last_move_time = 1.0;
         // One radian away from the starting yaw of 2.55, which the first update left alone
         // because its step was zero. Subtracting 2.55 in the getter leaves just the eased part.
         s.motion.yaw_target = s.motion.yaw + 1.0;
       },
       [](const VitrelState& s) { return s.motion.yaw - 2.55; }, eased(0.0, 1.0, 18.0)},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.step(1.0);
    c.set(rig.s);
    rig.step(1.0 + dt);
    EXPECT_NEAR(c.get(rig.s), c.expected, 1e-12) << c.what;
  }
}

// --- wheel -------------------------------------------------------------------------

TEST(VitrelUpdate, Wheel) {
  struct Case {
    const char* what;
    double swirl_before;
    float wheel;
    double palette_target;
    double swirl_after;
  };
  // One unit of wheel moves the palette by 0.0022 and the swirl by 0.0045, after the delta is held
  // to 180 either way: 180 gives 0.396 and 0.81. The swirl limit of 3.2 applies to the sum, so in
  // the last row 5.0 - 0.45 = 4.55 is cut to 3.2.
  const Case cases[] = {
      {"toward the user", 0.0, 100.0f, 0.22, 0.45},
      {"away from the user", 0.0, -50.0f, -0.11, -0.225},
      {"clamped to 180", 0.0, 1000.0f, 0.396, 0.81},
      {"clamped to -180", 0.0, -1000.0f, -0.396, -0.81},
      {"the swirl from the wheel stops at 3.2", 3.0, 180.0f, 0.396, 3.2},
      {"and at -3.2", -3.0, -180.0f, -0.396, -3.2},
      {"a wheel against a fast swirl slows it within the limit", 5.0, -100.0f, -0.22, 3.2},
  };
  for (const Case& c : cases) {
    Rig rig;
    // Any time other than 0 would do; a nudge at time 0 could not be told from no nudge. The
    // second update repeats it, so the swirl does not decay before the check.
    rig.step(2.0);
    rig.s.motion.swirl_velocity = c.swirl_before;
    rig.input.wheel_delta = {0.0f, c.wheel};
    rig.step(2.0);
    EXPECT_NEAR(rig.s.motion.palette_target, c.palette_target, 1e-12) << c.what;
    EXPECT_NEAR(rig.s.motion.swirl_velocity, c.swirl_after, 1e-12) << c.what;
    EXPECT_EQ(rig.s.motion.palette_nudge_time, 2.0) << c.what;
  }
  // No vertical movement is no nudge; the horizontal delta is not read.
  Rig rig;
  rig.input.wheel_delta = {50.0f, 0.0f};
  rig.step(2.0);
  EXPECT_EQ(rig.s.motion.palette_nudge_time, 0.0);
  EXPECT_EQ(rig.s.motion.palette_target, 0.0);
  EXPECT_EQ(rig.s.motion.swirl_velocity, 0.0);
}

TEST(VitrelUpdate, TapsPushTheSwirlPastTheWheelLimit) {
  Rig rig;
  rig.step(1.0);
  rig.s.motion.swirl_velocity = 3.0;
  // A press and release at one spot within a single frame is a complete tap and adds 2.2. The
  // space key then adds 2.6, and neither is held to the wheel's 3.2.
  rig.press(10.0f, 10.0f);
  rig.release(10.0f, 10.0f);
  rig.step(1.0);
  EXPECT_NEAR(rig.s.motion.swirl_velocity, 5.2, 1e-12);
  rig.key(" ");
  rig.step(1.0);
  EXPECT_NEAR(rig.s.motion.swirl_velocity, 7.8, 1e-12);
  // Half a second has passed on the clock, but the step is cut to 0.05 s and the decay covers only
  // that.
  rig.step(1.5);
  EXPECT_NEAR(rig.s.motion.swirl_velocity, 7.8 * std::exp(-1.8 * 0.05), 1e-12) << "the swirl decays at 1.8";
}

TEST(VitrelUpdate, PaletteSettlesOnAWholePalette) {
  Rig rig;
  rig.step(1.0);
  rig.input.wheel_delta = {0.0f, 150.0f};  // +0.33
  rig.step(1.0);
  rig.run(0.3);
  EXPECT_NEAR(rig.s.motion.palette_target, 0.33, 1e-12) << "no snap within 0.38 s of the nudge";
  // In 0.3 s at rate 6.5 the palette covers about 86 % of the way to 0.33, which is 0.283.
  EXPECT_GT(rig.s.motion.palette, 0.25);
  rig.run(4.0);
  EXPECT_NEAR(rig.s.motion.palette_target, 0.0, 1e-3) << "then it snaps to the nearest palette";
  EXPECT_NEAR(rig.s.motion.palette, 0.0, 1e-3);

  // Halfway rounds away from zero.
  for (double target : {0.5, -0.5, 2.5}) {
    Rig half;
    half.step(1.0);
    half.s.motion.palette_target = target;
    // Already 0.5 s old at the first update, so the snap begins with the first frame of the run.
    half.s.motion.palette_nudge_time = 0.5;
    half.run(5.0);
    // 0.5 goes to 1, -0.5 to -1 and 2.5 to 3. Once the target has left the halfway point, rounding
    // it again in later frames picks the same palette.
    EXPECT_NEAR(half.s.motion.palette_target, target + std::copysign(0.5, target), 1e-3) << target;
  }
  // A nudge that never came (time 0) never snaps.
  Rig never;
  // The clock runs for two seconds, far longer than the wait, so only the zero nudge time can be
  // holding the target in place.
  never.step(1.0);
  never.s.motion.palette_target = 0.3;
  never.run(2.0);
  EXPECT_EQ(never.s.motion.palette_target, 0.3);
}

// --- keys -----------------------------------------------------------------------------

TEST(VitrelUpdate, FormKeys) {
  // Each inner list is one frame's keys; frames are 0.1 s apart (a clamped
  // 0.05 s step each, so the morph advances 0.0725 per frame).
  struct Case {
    const char* what;
    uint64_t start_form;
    std::vector<std::vector<std::string>> frames;
    uint64_t form_from, form_to;
    double morph;
  };
  const double m = 0.05 * 1.45;
  // Choosing a form that is not the current destination makes the old destination the new start
  // and sets the morph to 0, even in the middle of a morph. For 2 then 3 the arch was only 0.0725
  // reached, yet the second morph starts from the full arch. A key for the current destination
  // leaves the running morph alone, so 3 twice gives 0.145.
  const Case cases[] = {
      {"1 chooses the ring", 2, {{"1"}}, 2, 0, m},
      {"2 chooses the arch", 0, {{"2"}}, 0, 1, m},
      {"3 chooses the cushion", 0, {{"3"}}, 0, 2, m},
      {"4 chooses the disc", 0, {{"4"}}, 0, 3, m},
      {"the current form starts no morph", 0, {{"1"}}, 0, 0, 1.0},
      {"3 twice starts one morph", 0, {{"3"}, {"3"}}, 0, 2, 2 * m},
      {"2 then 3 quickly morphs on from the arch", 0, {{"2"}, {"3"}}, 1, 2, m},
      {"2 and 3 in one frame", 0, {{"2", "3"}}, 1, 2, m},
      {"other keys are ignored", 0, {{"5"}, {"0"}, {"a"}, {"Enter"}}, 0, 0, 1.0},
  };
  for (const Case& c : cases) {
    // The options are, in order, the starting yaw, form and palette.
    Rig rig({2.55, c.start_form, 0.0});
    rig.step(1.0);
    double t = 1.0;
    // Keys of one inner list are queued together and handled by a single update, in order.
    for (const auto& keys : c.frames) {
      for (const std::string& k : keys) rig.key(k);
      rig.step(t += 0.1);
    }
    EXPECT_EQ(rig.s.motion.form_from, c.form_from) << c.what;
    EXPECT_EQ(rig.s.motion.form_to, c.form_to) << c.what;
    EXPECT_NEAR(rig.s.motion.morph, c.morph, 1e-12) << c.what;
    // The shader's block holds the form indices as floats, at bytes 112 and 116.
    EXPECT_EQ(rig.at(112), static_cast<float>(c.form_from)) << c.what;
    EXPECT_EQ(rig.at(116), static_cast<float>(c.form_to)) << c.what;
  }
}

TEST(VitrelUpdate, MorphMovesTheRestHeight) {
  Rig rig;  // the ring, 1.0 high
  rig.step(1.0);
  rig.key("2");  // to the arch, 1.1 high
  // The key is handled in a zero step, so the morph can be seen at its very start, with the height
  // still that of the ring.
  rig.step(1.0);
  EXPECT_EQ(rig.s.motion.morph, 0.0);
  EXPECT_FLOAT_EQ(rig.at(84), 1.0f);
  EXPECT_EQ(rig.at(108), 0.0f);
  const double half = 0.5 / 1.45;  // morph 0.5: smoothstep 0.5
  // 0.5 / 1.45 is about 0.345 s. It is split into ten steps of 0.034 s because a single step of
  // that length would be cut to 0.05 s.
  for (int i = 1; i <= 10; ++i) rig.step(1.0 + half * i / 10);
  EXPECT_NEAR(rig.s.motion.morph, 0.5, 1e-9);
  EXPECT_FLOAT_EQ(rig.at(108), 0.5f);
  // The height is mixed with the smoothed morph: 1.0 + 0.1 * 0.5 = 1.05.
  EXPECT_FLOAT_EQ(rig.at(84), 1.05f);
  rig.run(0.69);
  // The 41 frames would bring the morph to about 1.49. It stops at exactly 1.0.
  EXPECT_EQ(rig.s.motion.morph, 1.0) << "a morph takes about 0.69 s";
  EXPECT_FLOAT_EQ(rig.at(84), 1.1f);
  EXPECT_FLOAT_EQ(rig.at(108), 1.0f);
}

TEST(VitrelUpdate, SpaceStirsThePigment) {
  Rig rig;
  rig.step(1.0);
  // The named Space key stirs by the same 2.6 as the character " " in the test of the swirl limit.
  rig.named(kestro::NamedKey::Space);
  rig.step(1.0);
  EXPECT_EQ(rig.s.motion.swirl_velocity, 2.6);
}

// The overlay reads the frame's input before the sculpture, as the host runs
// them. A Space that activates the focused link and a click on a link are the
// chrome's: the link opens and the sculpture leaves the input alone. The same
// input without a focused link, or beside the link, stirs the pigment.
TEST(VitrelUpdate, InputTheChromeTookLeavesThePigmentAlone) {
  using kestro::NamedKey;
  // One frame's input, given the centre of the contact link.
  using Input = std::function<void(Rig&, std::array<float, 2>)>;
  auto key = [](NamedKey k) -> Input { return [k](Rig& rig, std::array<float, 2>) { rig.named(k); }; };
  // Without a point the click goes to the link's centre, which is known only once the chrome has
  // been drawn. The point is captured by value, as the input runs long after this call.
  auto click = [](std::optional<std::array<float, 2>> at) -> Input {
    return [at](Rig& rig, std::array<float, 2> link) {
      const std::array<float, 2> p = at.value_or(link);
      rig.press(p[0], p[1]);
      rig.release(p[0], p[1]);
    };
  };
  struct Case {
    const char* what;
    std::vector<Input> frames;
    double swirl;
    std::vector<std::string> opened;
  };
  // Tab and Space are separate frames, because the focus has to be set before the Space that uses
  // it is read.
  const Case cases[] = {
      {"Tab focuses the badge, Space opens its link", {key(NamedKey::Tab), key(NamedKey::Space)}, 0.0, {kWebUrl}},
      {"Space without a focused link stirs", {key(NamedKey::Space)}, 2.6, {}},
      {"a click on the contact link opens it", {click(std::nullopt)}, 0.0, {kContactUrl}},
      {"a tap beside the link stirs", {click(std::array{700.0f, 450.0f})}, 2.2, {}},
  };
  // Being static, the list can be used by the callback below without a capture. It outlives a case
  // and is therefore emptied at the start of each one.
  static std::vector<std::string> opened;
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.overlay.set_chrome(chrome_config(false)));
    rig.overlay.links.open_url = [](const std::string& url) {
      opened.push_back(url);
      return kestro::ok_status();
    };
    opened.clear();
    // The host's order in one update, every frame at the same time (nothing
    // eases between them).
    auto frame = [&rig] {
      rig.overlay.begin_frame(1.0, 0.0f, rig.view, false);
      // This must come before rig.step(), which clears the input at its end. The drawing comes
      // last and leaves the hit regions that the next frame's clicks are tested against.
      rig.overlay.handle_input(rig.input);
      rig.step(1.0);
      rig.overlay.draw_chrome();
    };
    frame();  // the chrome's regions, which the next frame's input meets
    std::array<float, 2> link{};
    for (const kestro::HitRegion& r : rig.overlay.draw_list.hit_regions)
      if (r.id == kestro::url_link_id(kContactUrl)) link = {r.rect.x + r.rect.width / 2, r.rect.y + r.rect.height / 2};
    // The centre stays at 0 if no region carries the link's id, and the click would then miss
    // without a clear reason.
    ASSERT_GT(link[0], 0.0f) << c.what;
    for (const Input& input : c.frames) {
      input(rig, link);
      frame();
    }
    EXPECT_EQ(rig.s.motion.swirl_velocity, c.swirl) << c.what;
    EXPECT_FALSE(rig.s.motion.dragging) << c.what;
    EXPECT_EQ(opened, c.opened) << c.what;
  }
}

TEST(VitrelUpdate, ArrowKeysStepThePalette) {
  using kestro::NamedKey;
  struct Case {
    const char* what;
    double start;
    std::vector<NamedKey> keys;  // one a frame
    double palette_target;
    uint64_t shown;  // the palette the cross-fade settles on
  };
  // The target counts on without wrapping, so four steps down from 0 give 4.0 and not 0. The fade
  // then always takes the short way to the neighbour; the wrap to a palette index is left to
  // palette_blend().
  const Case cases[] = {
      {"down", 0.0, {NamedKey::ArrowDown}, 1.0, 1},
      {"up wraps to Glacier", 0.0, {NamedKey::ArrowUp}, -1.0, 3},
      {"down four times comes back", 0.0, std::vector<NamedKey>(4, NamedKey::ArrowDown), 4.0, 0},
      {"up four times comes back", 2.0, std::vector<NamedKey>(4, NamedKey::ArrowUp), -2.0, 2},
      {"down from Glacier wraps to Spectrum", 3.0, {NamedKey::ArrowDown}, 4.0, 0},
      {"up and down cancel", 1.0, {NamedKey::ArrowUp, NamedKey::ArrowDown}, 1.0, 1},
      {"left and right do nothing", 1.0, {NamedKey::ArrowLeft, NamedKey::ArrowRight}, 1.0, 1},
  };
  for (const Case& c : cases) {
    Rig rig({2.55, 0, c.start});
    double t = 1.0;
    rig.step(t);
    for (NamedKey k : c.keys) {
      rig.named(k);
      rig.step(t += 0.02);
    }
    EXPECT_EQ(rig.s.motion.palette_target, c.palette_target) << c.what;
    rig.run(4.0);
    const PaletteBlend blend = palette_blend(rig.s.motion.palette);
    // Easing ends close to a whole number, not always on it. Just below 4 the blend is from 3 to 0
    // with a mix near 1, so the palette shown is b; just above, it is a.
    EXPECT_EQ(blend.mix < 0.5 ? blend.a : blend.b, c.shown) << c.what;
    EXPECT_TRUE(blend.mix < 1e-6 || blend.mix > 1.0 - 1e-6) << c.what << ": settled on one palette";
  }
}

// --- derived quantities ----------------------------------------------------------------

TEST(VitrelUpdate, PaletteBlend) {
  struct Case {
    double palette;
    uint64_t a, b;
    double mix;
  };
  // The value is wrapped into the four palettes, its whole part gives a, the next one gives b, and
  // the fraction goes through a smoothstep: 0.25 gives 0.0625 * 2.5 = 0.15625. The value -0.25
  // wraps to 3.75. The tiny negative value must give 0 and never index 4, which adding 4 to it in
  // double would produce. Values that are not finite fall back to palette 0.
  const Case cases[] = {
      {0.0, 0, 1, 0.0},       {1.0, 1, 2, 0.0},      {2.5, 2, 3, 0.5},       {3.0, 3, 0, 0.0},
      {-0.25, 3, 0, 0.84375}, {3.75, 3, 0, 0.84375}, {0.25, 0, 1, 0.15625},  {-1.0, 3, 0, 0.0},
      {4.0, 0, 1, 0.0},       {5.5, 1, 2, 0.5},      {-4.75, 3, 0, 0.15625}, {-8.0, 0, 1, 0.0},
      {1e20, 0, 1, 0.0},      {-1e-300, 0, 1, 0.0},  {NAN, 0, 1, 0.0},       {INFINITY, 0, 1, 0.0},
  };
  for (const Case& c : cases) {
    const PaletteBlend blend = palette_blend(c.palette);
    EXPECT_EQ(blend.a, c.a) << c.palette;
    EXPECT_EQ(blend.b, c.b) << c.palette;
    EXPECT_DOUBLE_EQ(blend.mix, c.mix) << c.palette;
  }
}

TEST(VitrelUpdate, PaletteInTheFrameBlock) {
  Rig rig({2.55, 0, -0.25});  // between Glacier and Spectrum
  rig.step(0.0);
  EXPECT_EQ(rig.at(120), 3.0f);
  EXPECT_EQ(rig.at(124), 0.0f);
  // The smoothstep of 0.75, the fraction by which -0.25 lies past palette 3.
  EXPECT_EQ(rig.at(144), 0.84375f);
}

TEST(VitrelUpdate, CameraDistance) {
  struct Case {
    double aspect;
    double distance;
  };
  // In landscape and square the distance is 6.8. In portrait it is multiplied by 0.28 / aspect +
  // 0.72, at most 1.22: 0.8 gives 1.07. At 0.56 the formula reaches 1.22 exactly, so that row sits
  // where the limit begins.
  const Case cases[] = {
      {1.6, 6.8},
      {1.0, 6.8},
      {100.0, 6.8},
      {0.8, (1 / 0.8 * 0.28 + 0.72) * 6.8},
      {0.625, (1.6 * 0.28 + 0.72) * 6.8},
      {0.56, 1.22 * 6.8},
      {0.3, 1.22 * 6.8},
      {0.001, 1.22 * 6.8},
  };
  for (const Case& c : cases) EXPECT_NEAR(camera_distance(c.aspect), c.distance, 1e-12) << c.aspect;
}

// The camera's position, basis and distance as the frame block carries them.
TEST(VitrelUpdate, Camera) {
  struct Case {
    uint32_t width, height;
    double hover, pitch;
    uint64_t form;
    double distance;
  };
  const Case cases[] = {
      {240, 150, 0.0, 0.065, 0, 6.8},       {150, 240, 0.0, 0.065, 0, (1.6 * 0.28 + 0.72) * 6.8},
      {100, 300, 0.08, 0.3, 1, 1.22 * 6.8}, {300, 300, -0.08, 0.54, 2, 6.8},
      {0, 0, 0.02, 0.04, 3, 6.8},  // no size yet counts as 1 x 1
  };
  for (const Case& c : cases) {
    Rig rig({2.55, c.form, 0.0}, c.width, c.height);
    // The value and its target are set together, so no easing can move the camera away from the
    // numbers in the table.
    rig.s.motion.hover = rig.s.motion.hover_target = c.hover;
    rig.s.motion.pitch = rig.s.motion.pitch_target = c.pitch;
    rig.step(0.0);
    const double h = kRestHeight[c.form];
    // Reads three floats in a row. Each of these vectors starts on a 16-byte boundary, and the
    // four bytes after it hold another value.
    auto vec = [&](size_t offset) {
      return std::array<double, 3>{rig.at(offset), rig.at(offset + 4), rig.at(offset + 8)};
    };
    auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
      return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const auto position = vec(16), right = vec(32), up = vec(48), forward = vec(64);
    // The camera aims at 94 % of the form's rest height and circles that point, so a taller form
    // lifts both the aim and the camera.
    const std::array<double, 3> target = {0.0, 0.94 * h, 0.0};
    const std::array<double, 3> to_target = {target[0] - position[0], target[1] - position[1], target[2] - position[2]};
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    // The tolerances are wide because the values were stored as float before they were read back.
    EXPECT_NEAR(std::sqrt(dot(to_target, to_target)), c.distance, 1e-5) << what;
    EXPECT_NEAR(position[0], c.distance * std::sin(c.hover) * std::cos(c.pitch), 1e-5) << what;
    EXPECT_NEAR(position[1], 0.94 * h + c.distance * std::sin(c.pitch), 1e-5) << what;
    EXPECT_NEAR(position[2], c.distance * std::cos(c.hover) * std::cos(c.pitch), 1e-5) << what;
    EXPECT_GT(position[2], 0.0) << what << ": the camera looks from +z";
    // Forward has length 1, so scaling it by the distance must lead from the camera to the aimed
    // point.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(forward[i] * c.distance, to_target[i], 1e-5) << what;
    EXPECT_NEAR(dot(right, right), 1.0, 1e-6) << what;
    EXPECT_NEAR(dot(up, up), 1.0, 1e-6) << what;
    EXPECT_NEAR(dot(right, forward), 0.0, 1e-6) << what;
    EXPECT_NEAR(dot(up, forward), 0.0, 1e-6) << what;
    EXPECT_NEAR(dot(right, up), 0.0, 1e-6) << what;
    EXPECT_EQ(right[1], 0.0) << what << ": the horizon stays level";
    EXPECT_GT(right[0], 0.0) << what;
    EXPECT_GT(up[1], 0.0) << what;
    EXPECT_FLOAT_EQ(rig.at(84), static_cast<float>(h)) << what;
  }
}

TEST(VitrelUpdate, Jitter) {
  // Halton bases 2 and 3 at indices 1 to 16.
  const double halton2[16] = {0.5,    0.25,   0.75,   0.125,  0.625,  0.375,  0.875,  0.0625,
                              0.5625, 0.3125, 0.8125, 0.1875, 0.6875, 0.4375, 0.9375, 0.03125};
  // These are rounded to six digits, hence the tolerance of 5e-7 in the check. The base 2 values
  // are exact in binary and are compared for equality.
  const double halton3[16] = {0.333333, 0.666667, 0.111111, 0.444444, 0.777778, 0.222222, 0.555556, 0.888889,
                              0.037037, 0.37037,  0.703704, 0.148148, 0.481481, 0.814815, 0.259259, 0.592593};
  // Covers one full cycle, the wrap at 16, the end of the second cycle and the largest index.
  // 4294967295 % 16 is 15, which gives the last entry of both tables.
  for (uint32_t frame : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 31u, 4294967295u}) {
    const uint32_t k = frame % 16;
    const std::array<double, 2> j = frame_jitter(frame);
    EXPECT_EQ(j[0], halton2[k] - 0.5) << frame;
    EXPECT_NEAR(j[1], halton3[k] - 0.5, 5e-7) << frame;

    Rig rig;
    rig.s.history.frame_index = frame;
    rig.step(0.0);
    EXPECT_EQ(rig.at(44), static_cast<float>(j[0])) << frame;
    EXPECT_EQ(rig.at(60), static_cast<float>(j[1])) << frame;
    EXPECT_EQ(rig.at(12), static_cast<float>(frame)) << frame;
  }
  EXPECT_EQ(radical_inverse(1, 3), 1.0 / 3.0);
  // 11 is 102 in base 3. Mirrored at the point it becomes 0.201, which is 2/3 + 0/9 + 1/27 =
  // 19/27.
  EXPECT_EQ(radical_inverse(11, 3), 19.0 / 27.0);
  EXPECT_EQ(radical_inverse(0, 2), 0.0);
}

// A frame stepped over without a picture counts as shown: the next frame's
// jitter and camera follow on as after a render, while the history, which
// holds nothing yet, stays reset so the first rendered frame starts it.
TEST(VitrelUpdate, AStepWithoutAPictureAdvancesTheFrameAndKeepsTheHistoryReset) {
  Rig rig;
  rig.step(0.0);
  // The sculpture's own step(), which closes a frame without drawing it, unlike Rig::step(), which
  // runs an update.
  vitrel::step(rig.s);
  EXPECT_EQ(rig.s.history.frame_index, 1u);
  EXPECT_TRUE(rig.s.history.history_reset);
  // The block just filled is kept as the last one shown, together with its yaw, for the next frame
  // to refer to.
  EXPECT_EQ(rig.s.history.shown_uniforms, rig.s.blocks.uniforms);
  EXPECT_EQ(rig.s.history.shown_yaw, rig.s.motion.yaw);
  rig.step(1.0 / 30.0);
  EXPECT_EQ(rig.at(12), 1.0f);                       // the frame index the jitter reads
  EXPECT_EQ(rig.s.blocks.temporal_params[0], 1.0f);  // the new frame alone
}

// Every member of the 160-byte block at its byte offset.
TEST(VitrelUpdate, FrameBlockLayout) {
  // The structs are sent to the shader as raw bytes, so a member added on one side only has to
  // fail here.
  static_assert(sizeof(VitrelBlocks::uniforms) == kFrameUniformBytes);
  static_assert(sizeof(VitrelBlocks::temporal_params) == kTemporalUniformBytes);

  // Every value is chosen to differ from the defaults where it can, so that two swapped members do
  // not pass by chance.
  Rig rig({1.25, 1, 2.5});
  rig.s.motion.form_to = 2;  // a finished morph from the arch to the cushion
  // Frame 5 uses the sixth Halton point: 0.375 in base 2 and 2/9 in base 3, each less 0.5.
  rig.s.history.frame_index = 5;
  rig.s.motion.anim_time = 3.5;
  rig.s.motion.pigment_phase = 0.91;
  rig.s.motion.swirl_angle = -0.7;
  rig.step(4.0);  // a zero first step keeps these values as they are

  struct Member {
    size_t offset;
    float value;
  };
  const Member members[] = {
      {0, 240.0f},      {4, 150.0f},
      {8, 1.6f},        {12, 5.0f},                                 // resolution
      {28, 0.2773246f},                                             // tanHalfFov
      {44, -0.125f},    {60, static_cast<float>(2.0 / 9.0 - 0.5)},  // jitter (frame 5)
      {76, 3.5f},                                                   // anim time
      {80, 0.0f},       {84, 0.94f},
      {88, 0.0f},       {92, 1.25f},  // objectCenter, yaw
      {96, 0.0f},       {100, 0.91f},
      {104, -0.7f},     {108, 1.0f},  // objectMotion
      {112, 1.0f},      {116, 2.0f},
      {120, 2.0f},      {124, 3.0f},  // indices
      {128, 1.49f},     {132, 0.082f},
      {136, 8.4f},      {140, 0.19f},  // material
      {144, 0.5f},      {148, 0.009f},
      {152, 0.97f},     {156, 1.0f},  // look
  };
  // Compared for equality: with a zero step the members are plain conversions to float of the
  // values set above.
  for (const Member& m : members) EXPECT_EQ(rig.at(m.offset), m.value) << "byte " << m.offset;

  // The camera at rest: straight in front of the sculpture, slightly above.
  EXPECT_EQ(rig.at(16), 0.0f);
  // The first 0.94 is the share of the height the camera aims at, the second the rest height of
  // the cushion. With the pitch it comes to about 1.325.
  EXPECT_FLOAT_EQ(rig.at(20), static_cast<float>(0.94 * 0.94 + 6.8 * std::sin(0.065)));
  EXPECT_FLOAT_EQ(rig.at(24), static_cast<float>(6.8 * std::cos(0.065)));
  EXPECT_FLOAT_EQ(rig.at(32), 1.0f);                                  // right
  EXPECT_FLOAT_EQ(rig.at(68), static_cast<float>(-std::sin(0.065)));  // forward y
  EXPECT_FLOAT_EQ(rig.at(72), static_cast<float>(-std::cos(0.065)));  // forward z
}

TEST(VitrelUpdate, TemporalBlend) {
  struct Case {
    const char* what;
    bool history_reset;
    double yaw_velocity, swirl_velocity;
    float blend;
  };
  // The weight of the new frame is 0.12 + 0.08 * (|yaw speed| + |swirl speed|), at most 0.55. The
  // idle spin gives 0.1776; speeds 5 and 3 would give 0.76 and are capped. After a reset it is 1
  // whatever the speed, as there is no history to mix in.
  const Case cases[] = {
      {"fresh targets show the frame alone", true, -0.72, 0.0, 1.0f},
      {"fresh targets while fast", true, 5.0, 3.0, 1.0f},
      {"the idle spin", false, -0.72, 0.0, static_cast<float>(0.12 + 0.08 * 0.72)},
      {"at rest", false, 0.0, 0.0, 0.12f},
      {"both speeds count by size", false, -1.0, -0.5, static_cast<float>(0.12 + 0.08 * 1.5)},
      {"fast motion is capped", false, 5.0, 3.0, 0.55f},
  };
  for (const Case& c : cases) {
    Rig rig({}, 320, 200);
    rig.s.history.history_reset = c.history_reset;
    rig.s.motion.yaw_velocity = c.yaw_velocity;
    rig.s.motion.spin_direction = c.yaw_velocity > 0 ? 1.0 : -1.0;
    rig.s.motion.swirl_velocity = c.swirl_velocity;
    // The first step is zero, so the speeds set above reach the blend without easing or decay.
    rig.step(0.0);
    EXPECT_EQ(rig.s.blocks.temporal_params[0], c.blend) << c.what;
    EXPECT_EQ(rig.s.blocks.temporal_params[1], 1.55f) << c.what;
    EXPECT_EQ(rig.s.blocks.temporal_params[2], 320.0f) << c.what;
    EXPECT_EQ(rig.s.blocks.temporal_params[3], 200.0f) << c.what;
  }
}

TEST(VitrelUpdate, BlendIsOneAfterTargetsAreCreated) {
  // A new state has fresh targets; rendering clears the reset, creating the
  // targets again sets it.
  Rig rig;
  rig.step(0.0);
  EXPECT_EQ(rig.s.blocks.temporal_params[0], 1.0f);
  // Set by hand in place of a render, which this rig cannot do.
  rig.s.history.history_reset = false;
  rig.step(1.0 / 60.0);
  EXPECT_LT(rig.s.blocks.temporal_params[0], 1.0f);
  rig.s.history.history_reset = true;
  rig.step(2.0 / 60.0);
  EXPECT_EQ(rig.s.blocks.temporal_params[0], 1.0f);
}

TEST(VitrelUpdate, NoAllocationPerFrame) {
  // Without the counting allocator the check below would have nothing to count.
  if (!kestro::alloc::counting()) GTEST_SKIP() << "the counting allocator is not built in";
  Rig rig;
  rig.step(1.0);
  // Let the input lists grow once.
  rig.press(1.0f, 1.0f);
  rig.move(2.0f, 1.0f);
  rig.release(2.0f, 1.0f);
  rig.key("3");
  rig.named(kestro::NamedKey::ArrowDown);
  rig.input.wheel_delta = {0.0f, 10.0f};
  // Copied before the step, because Rig::step() empties the input.
  kestro::InputState template_input = rig.input;
  rig.step(1.02);
  for (int i = 0; i < 10; ++i) {
    // The lists are refilled before the mark is taken, so copying them does not count toward the
    // update.
    rig.input.pointer_events = template_input.pointer_events;
    rig.input.pressed_keys = template_input.pressed_keys;
    rig.input.wheel_delta = template_input.wheel_delta;
    kestro::Overlay handle{&rig.overlay};
    // The frame is built here and not through Rig::step(), so that nothing but update() runs
    // between the mark and the check. The time moves on by 1/60 s per round, so the easing does
    // real work as well.
    kestro::FrameContext frame{1.04 + i / 60.0, 0.016f, 0, rig.view, rig.input, false, handle, rig.requests};
    const kestro::alloc::Mark before = kestro::alloc::mark();
    update(rig.s, frame);
    EXPECT_EQ(kestro::alloc::since(before).thread, 0u);
  }
}

TEST(VitrelUpdateDeathTest, FormOutOfRangeIsFatal) {
  Rig rig;
  // The forms are 0 to 3, so 4 is the first index outside. The message has to name the index that
  // was found.
  rig.s.motion.form_to = 4;
  EXPECT_DEATH(rig.step(0.0), "form index 4");
}

}  // namespace
}  // namespace vitrel
