// The sculpture listening: silence changes nothing, a beat arrives as a hit
// and an eased tap, loudness sets how much it moves, the strength scales it
// all, and the music's pushes stay within their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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
  double fps = 60.0;
  void frame(const MusicCues& cues) {
    t += 1.0 / fps;
    listen(s, cues, 1.0 / fps, t);
    s.motion.swirl_velocity *= std::exp(-1.8 / fps);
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
  beat.loudness = 1.0;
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
  MusicCues loud{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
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
  for (int i = 0; i < 60; ++i) l.frame({1.0, 1.0, 1.0, 1.0, i == 0 ? 1.0 : 0.0, 1.0});
  EXPECT_EQ(l.s.motion.yaw_velocity, 0.3);
  EXPECT_EQ(l.s.listening.beat_spin, 0.0);
  EXPECT_GT(l.s.motion.swirl_velocity, 0.5) << "the pigment still hears it";
}

// The pulse of one beat at full weight, frame by frame at 60 Hz (frame 0 is
// the one in which the beat is heard), with the given loudness and strength.
std::vector<double> hit_pulses(double loudness, double strength, int frames = 40) {
  Listener l;
  l.s.listening.strength = strength;
  std::vector<double> pulses;
  for (int i = 0; i < frames; ++i) {
    MusicCues cues;
    cues.bass = 1.0;
    cues.loudness = loudness;
    cues.onset = i == 0 ? 1.0 : std::exp2(-i / 6.0);
    l.frame(cues);
    pulses.push_back(l.s.listening.pulse);
  }
  return pulses;
}

TEST(Listen, ABeatIsAHitThatPeaksAtOnceAndIsGoneWithinFourTenthsOfASecond) {
  const std::vector<double> p = hit_pulses(1.0, 1.0);
  const auto peak = std::max_element(p.begin(), p.end());
  const int peak_frame = static_cast<int>(peak - p.begin());
  EXPECT_GT(p[0], 0.3 * *peak) << "it shows in the frame the beat is heard";
  EXPECT_LE(peak_frame, 6) << "it peaks within 100 ms";
  EXPECT_GT(*peak, 0.5);
  EXPECT_LE(*peak, 1.0);
  // Eased: up to its peak, then down, never a jump back.
  for (int i = 1; i < static_cast<int>(p.size()); ++i) {
    if (i <= peak_frame)
      EXPECT_GE(p[i], p[i - 1]) << i;
    else
      EXPECT_LE(p[i], p[i - 1]) << i;
  }
  EXPECT_LT(p[24], 0.02 * *peak) << "settled by 400 ms";
  EXPECT_EQ(p.back(), 0.0) << "and over, exactly";

  // At 120 beats a minute each beat is its own accent: the pulse falls back
  // near rest before the next one, every time, and stays bounded.
  Listener l;
  double least_before_beat = 1.0, most = 0.0;
  for (int i = 0; i < 600; ++i) {
    MusicCues cues;
    cues.bass = 1.0;
    cues.loudness = 1.0;
    cues.onset = std::exp2(-(i % 30) / 6.0);
    if (i % 30 == 0 && i > 0) least_before_beat = std::min(least_before_beat, 1.0 - l.s.listening.pulse);
    l.frame(cues);
    most = std::max(most, l.s.listening.pulse);
  }
  EXPECT_GT(least_before_beat, 0.99);
  EXPECT_LE(most, 1.0);
}

TEST(Listen, AHitHasTheSameShapeAtEveryFrameRate) {
  // One beat at full weight, sampled at 30, 60 and 144 frames a second: the
  // pulse follows one curve in time (its peak about 0.62 at about 37 ms), so
  // a recording at 30 fps hits no harder than a window at 144 Hz.
  for (const double fps : {30.0, 60.0, 144.0}) {
    Listener l;
    l.fps = fps;
    double peak = 0.0, at_100ms = 0.0;
    const int frames = static_cast<int>(fps * 0.5);
    for (int i = 0; i < frames; ++i) {
      MusicCues cues;
      cues.bass = 1.0;
      cues.loudness = 1.0;
      cues.onset = i == 0 ? 1.0 : std::exp2(-i / (0.1 * fps));
      l.frame(cues);
      // Frame i shows the pulse (i + 1) / fps seconds after the beat's frame
      // began; the exact curve there is 1.16 A/(A-B) (e^-Bt - e^-At).
      const double t = (i + 1) / fps, a = 1.0 / 0.025, b = 1.0 / 0.06;
      EXPECT_NEAR(l.s.listening.pulse, 1.16 * a / (a - b) * (std::exp(-b * t) - std::exp(-a * t)), 1e-9)
          << fps << " " << i;
      peak = std::max(peak, l.s.listening.pulse);
      if (std::abs(t - 0.1) < 0.5 / fps) at_100ms = l.s.listening.pulse;
    }
    EXPECT_NEAR(peak, 0.62, 0.02) << fps;
    EXPECT_NEAR(at_100ms, 0.34, 0.02) << fps;
  }
}

TEST(Listen, LoudnessAndStrengthScaleEveryResponse) {
  // The hit: by the loudness, times the strength.
  const std::vector<double> full = hit_pulses(1.0, 1.0);
  struct Case {
    double loudness, strength, scale;
  };
  for (Case c : {Case{0.5, 1.0, 0.5}, Case{1.0, 2.0, 2.0}, Case{0.5, 2.0, 1.0}, Case{1.0, 0.5, 0.5}}) {
    const std::vector<double> p = hit_pulses(c.loudness, c.strength);
    for (size_t i = 0; i < 24; ++i)
      EXPECT_NEAR(p[i], full[i] * c.scale, 1e-9) << c.loudness << " " << c.strength << " frame " << i;
  }
  // The steady pushes: a loud passage quickens the spin and stirs the pigment
  // far more than one 30 dB down (loudness 0.5 to 1).
  auto after_ten_seconds = [](double loudness, double strength) {
    Listener l;
    l.s.listening.strength = strength;
    for (int i = 0; i < 600; ++i) {
      l.frame({0.5, 0.5, 0.5, 0.5, i % 30 == 0 ? 1.0 : 0.5, loudness});
      const double rate = std::abs(l.s.motion.yaw_velocity) > 0.828 ? 0.72 : 1.35;
      l.s.motion.yaw_velocity +=
          (l.s.motion.spin_direction * 0.72 - l.s.motion.yaw_velocity) * (1.0 - std::exp(-rate / 60.0));
    }
    return l.s.motion;
  };
  const VitrelMotion loud = after_ten_seconds(1.0, 1.0), quiet = after_ten_seconds(0.5, 1.0);
  const VitrelMotion twice = after_ten_seconds(1.0, 2.0);
  EXPECT_GT(std::abs(loud.yaw_velocity) - 0.72, 2.0 * (std::abs(quiet.yaw_velocity) - 0.72));
  EXPECT_GT(loud.swirl_velocity, 3.0 * quiet.swirl_velocity);
  EXPECT_GT(std::abs(twice.yaw_velocity), std::abs(loud.yaw_velocity));
  EXPECT_GT(twice.swirl_velocity, loud.swirl_velocity);
  EXPECT_LE(std::abs(twice.yaw_velocity), 1.7);
  EXPECT_LE(twice.swirl_velocity, 4.0);

  // Strength 0: the loudest music changes nothing at all.
  Listener heard, deaf;
  heard.s.listening.strength = 0.0;
  for (int i = 0; i < 120; ++i) {
    heard.frame({1.0, 1.0, 1.0, 1.0, i % 10 == 0 ? 1.0 : 0.5, 1.0});
    deaf.frame({});
    ASSERT_EQ(heard.s.motion.swirl_velocity, deaf.s.motion.swirl_velocity) << i;
    ASSERT_EQ(heard.s.motion.yaw_velocity, deaf.s.motion.yaw_velocity) << i;
    ASSERT_EQ(heard.s.listening.pulse, 0.0) << i;
  }
}

TEST(Listen, AHitPushesTheCameraInAndLiftsTheLight) {
  kestro::ViewSize view;
  view.logical_width = 1440.0f;
  view.logical_height = 900.0f;
  kestro::OverlayState overlay;
  kestro::Overlay handle{&overlay};
  kestro::WindowRequests requests;
  kestro::InputState input;
  auto uniforms = [&](double pulse) {
    VitrelState s = initial_state({}, 1440.0, 900.0);
    s.history.target_size = {240, 150};
    s.listening.pulse = pulse;
    kestro::FrameContext frame{0.0, 1.0f / 60.0f, 0, view, input, false, handle, requests};
    update(s, frame);
    return s.blocks.uniforms;
  };
  // Members: camera position at 4, the target's height at 21 (the object's
  // centre), the exposure at 38.
  auto distance = [](const std::array<float, 40>& u) {
    const double target_y = 0.94 * u[21];
    return std::hypot(u[4], u[5] - target_y, u[6]);
  };
  const std::array<float, 40> rest = uniforms(0.0);
  for (double pulse : {0.5, 1.0, 2.0}) {
    const std::array<float, 40> hit = uniforms(pulse);
    EXPECT_NEAR(distance(hit) / distance(rest), 1.0 - kHitPush * pulse, 1e-5) << pulse;
    EXPECT_NEAR(hit[38] / rest[38], 1.0 + kHitGlow * pulse, 1e-5) << pulse;
    // Nothing else moves: the form, its turn, the pigment, the palette.
    for (size_t i = 20; i < 38; ++i) EXPECT_EQ(hit[i], rest[i]) << i;
  }
}

}  // namespace
}  // namespace vitrel
