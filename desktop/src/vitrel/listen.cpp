// The sculpture listens: the audio analysis moves it through the paths the
// hand uses, so that the music feels like someone playing with it.
//
//   beat (a new onset, at most one per 0.12 s)  a tap's impulse, scaled down
//       and weighted by the bass (0.4 .. 1): up to 1.25 rad/s of swirl and
//       0.5 rad/s of spin, handed over at rate 20 (about 50 ms) rather than
//       at once, so a beat swells instead of jolting;
//   mid and treble                              the space bar's stir, held
//       lightly: up to 2.2 rad/s per second of swirl;
//   level                                       a flick's push along the
//       spin's direction: up to 0.35 rad/s per second, against which the
//       idle spin's own easing settles at about 1.2 rad/s at full level
//       (0.72 in silence).
//
// The music never drives the swirl above 4 rad/s or the spin above 1.7 rad/s
// (what the hand does is left alone), the swirl and spin decay as they always
// do, and with every cue at 0 nothing here changes a single value.

#include <algorithm>
#include <cmath>

#include "vitrel.h"

namespace vitrel {
namespace {

constexpr double kBeatInterval = 0.12;  // seconds between beats at the least
constexpr double kBeatSwirl = 1.25;     // rad/s at full weight (a tap gives 2.2)
constexpr double kBeatSpin = 0.5;       // rad/s at full weight (a tap gives 1.6)
constexpr double kBeatHandover = 20.0;  // rate at which a beat's impulse arrives
constexpr double kStir = 2.2;           // rad/s per second at full mid and treble
constexpr double kSpinPush = 0.35;      // rad/s per second at full level
constexpr double kMusicSwirlMax = 4.0;
constexpr double kMusicSpinMax = 1.7;

double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Adds `amount` (>= 0) to the swirl without taking it past the music's bound.
void stir(VitrelMotion& s, double amount) {
  if (amount > 0.0 && s.swirl_velocity < kMusicSwirlMax)
    s.swirl_velocity = std::min(s.swirl_velocity + amount, kMusicSwirlMax);
}

// Pushes the spin along its direction by `amount` (>= 0), within the bound.
void push_spin(VitrelMotion& s, double amount) {
  const double along = s.yaw_velocity * s.spin_direction;
  if (amount > 0.0 && along < kMusicSpinMax)
    s.yaw_velocity = std::min(along + amount, kMusicSpinMax) * s.spin_direction;
}

}  // namespace

MusicCues music_cues(const kestro::AudioLevels& a) { return {a.level, a.bass, a.mid, a.treble, a.onset}; }

void listen(VitrelState& s, const MusicCues& cues, double dt, double now) {
  // A beat: the onset pulse rose to 1 since the last frame.
  const double onset = unit(cues.onset);
  if (onset >= 1.0 && s.listening.heard_onset < 1.0 && now - s.listening.last_beat_time >= kBeatInterval) {
    const double weight = 0.4 + 0.6 * unit(cues.bass);
    s.listening.beat_swirl += kBeatSwirl * weight;
    s.listening.beat_spin += kBeatSpin * weight;
    s.listening.last_beat_time = now;
  }
  s.listening.heard_onset = onset;
  // The beat's impulse arrives over a few frames.
  if (s.listening.beat_swirl > 0.0 || s.listening.beat_spin > 0.0) {
    const double share = 1.0 - std::exp(-kBeatHandover * dt);
    const double swirl = s.listening.beat_swirl * share, spin = s.listening.beat_spin * share;
    s.listening.beat_swirl -= swirl;
    s.listening.beat_spin -= spin;
    stir(s.motion, swirl);
    // A held sculpture follows the hand, not the music.
    if (s.motion.dragging)
      s.listening.beat_spin = 0.0;
    else
      push_spin(s.motion, spin);
  }
  // The stir and the spin's push.
  stir(s.motion, kStir * (0.6 * unit(cues.mid) + 0.4 * unit(cues.treble)) * dt);
  if (!s.motion.dragging) push_spin(s.motion, kSpinPush * unit(cues.level) * dt);
}

}  // namespace vitrel
