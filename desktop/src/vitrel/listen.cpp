// The sculpture listens: a beat is a hit you can see, and the music moves it
// through the paths the hand uses, so that it feels like someone playing with
// it. How much follows how loud the music is, not a level normalised to the
// track: the loudness (0 .. 1 over -60 .. -6 dBFS) scales the hits, and the
// energy, its square, everything else, so a passage 30 dB down moves it far
// less than a loud one; and every response is scaled by the strength (0 .. 2,
// default 1).
//
//   beat (a new onset, at most one per 0.12 s)  weighted by the bass
//       (0.4 .. 1):
//     a hit, times the loudness: a drive set on the beat that decays at rate
//       1/0.06 s, followed by an envelope at rate 1/0.025 s, so the pulse
//       shows in the frame the beat is heard, peaks about 40 ms after it and
//       is below 1% of its peak after 400 ms, whatever the frame rate (a
//       single beat at full weight peaks at about 0.62; the envelope never
//       passes 1); the pulse, times the strength, pushes the camera in by
//       kHitPush of its distance and lifts the studio's light by kHitGlow per
//       unit: about 3% and 12% for a loud kick at strength 1;
//     a tap's impulse, times the energy and scaled down: up to 1.25 rad/s of
//       swirl and 0.5 rad/s of spin, handed over at rate 20 (about 50 ms)
//       rather than at once;
//   mid and treble, times the energy            the space bar's stir, held
//       lightly: up to 2.2 rad/s per second of swirl;
//   energy                                      a flick's push along the
//       spin's direction: up to 0.35 rad/s per second, against which the
//       idle spin's own easing settles at about 1.2 rad/s at full energy
//       (0.72 in silence).
//
// The music never drives the swirl above 4 rad/s or the spin above 1.7 rad/s
// (what the hand does is left alone), the swirl and spin decay as they always
// do, and with every cue at 0, or at strength 0, nothing here changes a single
// value.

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
constexpr double kHitDecay = 1.0 / 0.06;    // the drive's rate
constexpr double kHitAttack = 1.0 / 0.025;  // the envelope's rate toward the drive
constexpr double kHitRest = 1e-4;           // an envelope and drive below this are over
// The envelope's response to a drive of 1, scaled so that a single beat at
// full weight peaks at about 0.62.
constexpr double kHitGain = 1.16 * kHitAttack / (kHitAttack - kHitDecay);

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

MusicCues music_cues(const kestro::AudioLevels& a) { return {a.level, a.bass, a.mid, a.treble, a.onset, a.loudness}; }

void listen(VitrelState& s, const MusicCues& cues, double dt, double now) {
  VitrelListening& l = s.listening;
  const double strength = std::isfinite(l.strength) ? std::clamp(l.strength, 0.0, 2.0) : 1.0;
  if (strength == 0.0) return;  // listening changes nothing
  const double loudness = unit(cues.loudness);
  const double energy = loudness * loudness * strength;
  // A beat: the onset pulse rose to 1 since the last frame.
  const double onset = unit(cues.onset);
  if (onset >= 1.0 && l.heard_onset < 1.0 && now - l.last_beat_time >= kBeatInterval) {
    const double weight = 0.4 + 0.6 * unit(cues.bass);
    l.beat_swirl += kBeatSwirl * weight * energy;
    l.beat_spin += kBeatSpin * weight * energy;
    l.hit_drive = std::max(l.hit_drive, weight * loudness);
    l.last_beat_time = now;
  }
  l.heard_onset = onset;
  // The hit: the envelope eases toward the drive, which decays.
  if (l.hit_drive > 0.0 || l.hit > 0.0) {
    // The two stages solved exactly over the step, so a hit has the same
    // shape at every frame rate.
    const double attack = std::exp(-kHitAttack * dt), decay = std::exp(-kHitDecay * dt);
    l.hit = l.hit * attack + l.hit_drive * kHitGain * (decay - attack);
    l.hit_drive *= decay;
    if (l.hit_drive < kHitRest) l.hit_drive = 0.0;
    if (l.hit_drive == 0.0 && l.hit < kHitRest) l.hit = 0.0;
    l.hit = std::clamp(l.hit, 0.0, 1.0);
  }
  l.pulse = l.hit * strength;
  // The beat's impulse arrives over a few frames.
  if (l.beat_swirl > 0.0 || l.beat_spin > 0.0) {
    const double share = 1.0 - std::exp(-kBeatHandover * dt);
    const double swirl = l.beat_swirl * share, spin = l.beat_spin * share;
    l.beat_swirl -= swirl;
    l.beat_spin -= spin;
    stir(s.motion, swirl);
    // A held sculpture follows the hand, not the music.
    if (s.motion.dragging)
      l.beat_spin = 0.0;
    else
      push_spin(s.motion, spin);
  }
  // The stir and the spin's push.
  stir(s.motion, kStir * (0.6 * unit(cues.mid) + 0.4 * unit(cues.treble)) * energy * dt);
  if (!s.motion.dragging) push_spin(s.motion, kSpinPush * energy * dt);
}

}  // namespace vitrel
