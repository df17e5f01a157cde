// The sculpture listening: silence changes nothing, a beat arrives as an eased
// tap, and the music's pushes stay within their bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/audio/audio.h"
#include "runtime/src/overlay/overlay.h"

namespace vitrel {
namespace {

// Steps a state through `listen` at 60 Hz with fixed cues, then the swirl's
// and spin's own decay, as the update does.
struct Listener {
  VitrelState s = initial_state({}, 1440.0, 900.0);
  double t = 0.0;
  void frame(const MusicCues& cues) {
    t += 1.0 / 60.0;
    listen(s, cues, 1.0 / 60.0, t);
    s.motion.swirl_velocity *= std::exp(-1.8 / 60.0);
  }
};

TEST(Listen, SilenceChangesNothingThroughTheUpdate) {
  // Two sculptures handled alike, one hearing a silent engine.
  auto engine = kestro::make_audio_engine(kestro::AudioSettings{}, true);
  kestro::ViewSize view;
  view.logical_width = 1440.0f;
  view.logical_height = 900.0f;
  kestro::OverlayState overlay;
  kestro::Overlay handle{&overlay};
  kestro::WindowRequests requests;
  VitrelState a = initial_state({}, 1440.0, 900.0), b = initial_state({}, 1440.0, 900.0);
  a.history.target_size = b.history.target_size = {240, 150};
  for (int i = 0; i < 240; ++i) {
    kestro::InputState input;
    if (i == 30) input.pointer_events.push_back({0.0, 700.0f, 400.0f, kestro::PointerKind::Press, 2, {}});
    if (i == 31) input.pointer_events.push_back({0.0, 701.0f, 400.0f, kestro::PointerKind::Release, 2, {}});
    if (i == 90) input.pressed_keys.push_back(kestro::Key::character(" "));
    kestro::audio_frame(*engine, false, 1.0f / 60.0f);
    kestro::FrameContext with{i / 60.0, 1.0f / 60.0f, 0, view, input, false, handle, requests, false, &engine->facade};
    kestro::FrameContext without{i / 60.0, 1.0f / 60.0f, 0, view, input, false, handle, requests};
    update(a, with);
    update(b, without);
    ASSERT_EQ(std::memcmp(a.blocks.uniforms.data(), b.blocks.uniforms.data(), sizeof a.blocks.uniforms), 0)
        << "frame " << i;
    ASSERT_EQ(
        std::memcmp(a.blocks.temporal_params.data(), b.blocks.temporal_params.data(), sizeof a.blocks.temporal_params),
        0);
  }
  EXPECT_EQ(a.motion.swirl_velocity, b.motion.swirl_velocity);
  EXPECT_EQ(a.motion.yaw_velocity, b.motion.yaw_velocity);
}

TEST(Listen, ABeatIsATapHandedOverInAFewFrames) {
  Listener l;
  l.frame({});
  const double swirl_before = l.s.motion.swirl_velocity, spin_before = l.s.motion.yaw_velocity;
  MusicCues beat;
  beat.onset = 1.0;
  beat.bass = 1.0;
  double largest_step = 0.0, previous = l.s.motion.swirl_velocity, gained = 0.0;
  for (int i = 0; i < 30; ++i) {
    l.frame(beat);
    beat.onset *= std::exp2(-1.0 / 6.0);  // halving every 0.1 s
    const double before_decay = l.s.motion.swirl_velocity / std::exp(-1.8 / 60.0);
    largest_step = std::max(largest_step, before_decay - previous);
    gained += before_decay - previous;
    previous = l.s.motion.swirl_velocity;
  }
  // At full weight the beat gives 1.25 rad/s of swirl in all, never more than
  // a third of it in one frame.
  EXPECT_NEAR(gained, 1.25, 0.01);
  EXPECT_LT(largest_step, 1.25 / 3.0);
  EXPECT_GT(largest_step, 0.0);
  EXPECT_GT(swirl_before + gained, swirl_before);
  EXPECT_LT(l.s.motion.yaw_velocity, spin_before) << "the spin quickens in its own (negative) direction";
}

TEST(Listen, OneBeatPerOnsetAndNotTooOften) {
  struct Case {
    const char* what;
    std::vector<double> onsets;  // one per frame
    int beats;
  };
  for (const Case& c :
       {Case{"held at 1", {1, 1, 1, 1}, 1}, Case{"6 frames apart (0.1 s)", {1, 0.5, 0.4, 0.3, 0.2, 0.1, 1}, 1},
        Case{"8 frames apart (0.133 s)", {1, 0.5, 0.4, 0.3, 0.2, 0.1, 0.1, 0.1, 1}, 2},
        Case{"never reaching 1", {0.99, 0.5, 0.999}, 0}}) {
    SCOPED_TRACE(c.what);
    Listener l;
    int beats = 0;
    for (double onset : c.onsets) {
      const double last = l.s.listening.last_beat_time;
      MusicCues cues;
      cues.onset = onset;
      l.frame(cues);
      beats += l.s.listening.last_beat_time != last;
    }
    EXPECT_EQ(beats, c.beats);
  }
}

TEST(Listen, TheMusicsPushesStayWithinTheirBounds) {
  Listener l;
  MusicCues loud{1.0, 1.0, 1.0, 1.0, 1.0};
  double most_swirl = 0.0, most_spin = 0.0;
  for (int i = 0; i < 1200; ++i) {
    loud.onset = i % 8 == 0 ? 1.0 : 0.5;  // a beat every 8 frames
    l.frame(loud);
    // The idle spin's easing, as the update does it.
    const double rate = std::abs(l.s.motion.yaw_velocity) > 0.828 ? 0.72 : 1.35;
    l.s.motion.yaw_velocity +=
        (l.s.motion.spin_direction * 0.72 - l.s.motion.yaw_velocity) * (1.0 - std::exp(-rate / 60.0));
    most_swirl = std::max(most_swirl, l.s.motion.swirl_velocity);
    most_spin = std::max(most_spin, std::abs(l.s.motion.yaw_velocity));
  }
  EXPECT_LE(most_swirl, 4.0);
  EXPECT_GT(most_swirl, 3.0);
  EXPECT_LE(most_spin, 1.7);
  EXPECT_GT(most_spin, 1.0);
  // What the hand did is left alone.
  l.s.motion.swirl_velocity = 6.0;
  l.s.motion.yaw_velocity = -2.5;
  listen(l.s, loud, 1.0 / 60.0, l.t + 1.0);
  EXPECT_EQ(l.s.motion.swirl_velocity, 6.0);
  EXPECT_EQ(l.s.motion.yaw_velocity, -2.5);
}

TEST(Listen, AHeldSculptureFollowsTheHandNotTheMusic) {
  Listener l;
  l.s.motion.dragging = true;
  l.s.motion.yaw_velocity = 0.3;
  for (int i = 0; i < 60; ++i) l.frame({1.0, 1.0, 1.0, 1.0, i == 0 ? 1.0 : 0.0});
  EXPECT_EQ(l.s.motion.yaw_velocity, 0.3);
  EXPECT_EQ(l.s.listening.beat_spin, 0.0);
  EXPECT_GT(l.s.motion.swirl_velocity, 0.5) << "the pigment still hears it";
}

}  // namespace
}  // namespace vitrel
