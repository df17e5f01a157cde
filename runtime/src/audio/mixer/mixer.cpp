/*
 * Renders audio on the output thread and hands items it stops using back to the window thread.
 * Each callback retries parked returns, applies queued commands and messages, then walks the
 * buffer in blocks: sound is rendered into left and right, and gain and fade are applied as the
 * samples are written out. The mixer record holds the state that carries over between callbacks.
 * The release functions at the top do delete, so they belong on the window thread.
 */
#include "runtime/src/audio/mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace kestro {

void release_source(AudioSource* source) {
  if (!source) return;
  if (source->destroy) source->destroy(source->self);
  delete source;
}

void release_payload(AudioCommand& command) {
  if (!command.payload) return;
  if (command.kind == static_cast<int32_t>(CommandKind::SetTrack)) {
    delete static_cast<TrackBox*>(command.payload);
  } else if (command.kind == static_cast<int32_t>(CommandKind::SetSource)) {
    release_source(static_cast<AudioSource*>(command.payload));
  }
  command.payload = nullptr;
}

void release_object(AudioObject& object) {
  release_source(object.source);
  delete object.track;
  object = AudioObject{};
}

void flush_denormals() {
#if defined(__SSE__) || defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero (bit 15) and denormals-are-zero (bit 6)
#endif
}

#if defined(__SSE__) || defined(__x86_64__)
FloatModeScope::FloatModeScope() : saved(_mm_getcsr()) {}
FloatModeScope::~FloatModeScope() { _mm_setcsr(saved); }
#else
FloatModeScope::FloatModeScope() = default;
FloatModeScope::~FloatModeScope() = default;
#endif

int16_t to_s16(float v) {
  const float x = v * 32768.0f;
  // std::clamp passes NaN through, and casting NaN to an integer is undefined, so it becomes
  // silence first. Otherwise the cast truncates: 0.5 gives 16384, while 1.0 scales to 32768 and is
  // clamped to 32767.
  if (std::isnan(x)) return 0;
  return static_cast<int16_t>(std::clamp(x, -32768.0f, 32767.0f));
}

// Flipping the top bit shifts the signed range up by 32768: -32768 becomes 0, 0 becomes 32768 and
// 32767 becomes 65535.
uint16_t to_u16(float v) { return static_cast<uint16_t>(static_cast<uint16_t>(to_s16(v)) ^ 0x8000u); }

int32_t to_s32(float v) {
  const float x = v * 2147483648.0f;
  if (std::isnan(x)) return 0;
  // 2147483520 is the largest f32 below 2^31.
  return static_cast<int32_t>(std::clamp(x, -2147483648.0f, 2147483520.0f));
}

void mixer_reset(Mixer& m, float sample_rate) {
  m.gain = 1.0f;
  m.target_gain = 1.0f;
  m.gain_step = 1.0f;
  m.fade = 0.0f;
  // At 48000 Hz the fade takes 1200 frames, a step of 1/1200. The lower bound of one frame keeps
  // the step at 1 or less and avoids dividing by zero.
  m.fade_step = 1.0f / std::max(0.025f * sample_rate, 1.0f);
  m.sample_rate = sample_rate;
  m.playing = false;
  m.fading = false;
}

namespace {

// Hands an object back to the window thread; what the ring cannot take waits in
// the mixer for the next callback (never released here).
void give_back(Mixer& m, AudioObject object) {
  if (!object.source && !object.track) return;
  // Going straight to the ring is allowed only while nothing is parked, so objects leave in the
  // order they were dropped.
  if (m.pending_count == 0 && m.rings->returns.try_push(std::move(object))) return;
  if (m.pending_count < m.pending.size()) m.pending[m.pending_count++] = object;
}

void flush_pending(Mixer& m) {
  size_t sent = 0;
  while (sent < m.pending_count && m.rings->returns.try_push(std::move(m.pending[sent]))) ++sent;
  // Closes the gap left by the sent objects, so the ones still waiting start at index 0 in their
  // old order.
  std::move(m.pending.begin() + static_cast<ptrdiff_t>(sent),
            m.pending.begin() + static_cast<ptrdiff_t>(m.pending_count), m.pending.begin());
  m.pending_count -= sent;
}

// Passes on the box itself, so the audio thread never drops a shared_ptr reference, which could
// free the track here.
void drop_track(Mixer& m) {
  give_back(m, AudioObject{nullptr, m.track});
  m.track = nullptr;
}

void drop_source(Mixer& m) {
  give_back(m, AudioObject{m.source, nullptr});
  m.source = nullptr;
}

template <SampleFormat F>
void write_sample(void* buffer, size_t index, float v) {
  if constexpr (F == SampleFormat::F32) {
    static_cast<float*>(buffer)[index] = v;
  } else if constexpr (F == SampleFormat::S16) {
    static_cast<int16_t*>(buffer)[index] = to_s16(v);
  } else if constexpr (F == SampleFormat::U16) {
    static_cast<uint16_t*>(buffer)[index] = to_u16(v);
  } else {
    static_cast<int32_t*>(buffer)[index] = to_s32(v);
  }
}

template <SampleFormat F>
void fill(Mixer& m, void* buffer, size_t samples) {
  const uint32_t channels = std::max<uint32_t>(m.channels, 1);
  size_t at = 0;
  while (samples - at >= channels) {
    const size_t chunk = std::min<size_t>(samples - at, static_cast<size_t>(kBlockFrames) * channels);
    const uint32_t frames = static_cast<uint32_t>(chunk / channels);
    mixer_render(m, frames);
    for (uint32_t i = 0; i < frames; ++i) {
      // Moves by a fixed step and lands exactly on the target once it is within one step, so the
      // gain cannot overshoot or oscillate.
      if (m.gain != m.target_gain) {
        const float d = m.target_gain - m.gain;
        if (std::fabs(d) <= m.gain_step) {
          m.gain = m.target_gain;
        } else {
          m.gain += d > 0.0f ? m.gain_step : -m.gain_step;
        }
      }
      // Playing stops only when the fade-out reaches zero, and the rest of the block is then
      // multiplied by 0. With no fade-out under way, a track that ended inside mixer_render leaves
      // the fade unchanged, so its tail is still heard.
      if (m.fading) {
        m.fade = std::max(m.fade - m.fade_step, 0.0f);
        if (m.fade == 0.0f) m.fading = m.playing = false;
      } else if (m.playing) {
        m.fade = std::min(m.fade + m.fade_step, 1.0f);
      }
      const float v = m.gain * m.fade;
      const float l = v * m.left[i], r = v * m.right[i];
      for (uint32_t c = 0; c < channels; ++c) write_sample<F>(buffer, at + i * channels + c, (c & 1) ? r : l);
    }
    at += static_cast<size_t>(frames) * channels;
  }
  // A partial frame at the end (never from a well-behaved stream) is silent.
  for (; at < samples; ++at) write_sample<F>(buffer, at, 0.0f);
}

}  // namespace

void mixer_apply_commands(Mixer& m) {
  while (std::optional<AudioCommand> c = m.rings->commands.try_pop()) {
    switch (static_cast<CommandKind>(c->kind)) {
      // Starts a fade-out only while playing; playing itself stays true until `fill` has brought
      // the fade to zero.
      case CommandKind::Pause: m.fading = m.playing; break;
      case CommandKind::Play:
        // Cancelling the fade-out keeps its current level, so a pause undone at 0.25 rises again
        // from 0.25.
        m.fading = false;
        m.playing = true;
        break;
      case CommandKind::SetTrack:
        drop_track(m);
        drop_source(m);
        m.track = static_cast<TrackBox*>(c->payload);
        m.shared->frames_played.store(0, std::memory_order_relaxed);
        m.shared->item_frames.store(0, std::memory_order_relaxed);
        // Stored last with release order, so a reader that acquires the new item also sees the
        // counters' resets.
        m.shared->item.store(m.track ? m.track->get() : nullptr, std::memory_order_release);
        break;
      case CommandKind::SetSource:
        drop_source(m);
        drop_track(m);
        m.source = static_cast<AudioSource*>(c->payload);
        m.shared->frames_played.store(0, std::memory_order_relaxed);
        m.shared->item_frames.store(0, std::memory_order_relaxed);
        m.shared->item.store(nullptr, std::memory_order_release);
        break;
      case CommandKind::Volume:
        m.target_gain = c->value;
        // The step spreads the whole change over the ramp: 1.0 to 0.5 in 0.5 s at 48000 Hz is 0.5
        // / 24000 per frame. Without a ramp, a step of 1 covers a change of up to 1 in a single
        // frame.
        m.gain_step =
            c->ramp_seconds > 0.0f ? std::fabs(m.target_gain - m.gain) / (c->ramp_seconds * m.sample_rate) : 1.0f;
        break;
      case CommandKind::Stop:
      default:
        drop_track(m);
        drop_source(m);
        m.shared->item_frames.store(0, std::memory_order_relaxed);
        m.shared->item.store(nullptr, std::memory_order_release);
        break;
    }
  }
  // Messages come after the commands, so one queued along with a SetSource reaches the new source.
  // Without a source that takes messages they are popped and discarded.
  while (std::optional<AudioMessage> msg = m.rings->messages.try_pop()) {
    if (m.source && m.source->message)
      m.source->message(m.source->self, msg->data, std::min<size_t>(msg->size, kMaxMessageBytes));
  }
}

void mixer_render(Mixer& m, uint32_t frames) {
  frames = std::min(frames, kBlockFrames);
  std::fill_n(m.left.begin(), frames, 0.0f);
  std::fill_n(m.right.begin(), frames, 0.0f);
  if (m.playing) {
    if (m.source) {
      if (m.source->render) m.source->render(m.source->self, m.left.data(), m.right.data(), frames);
    } else if (m.track) {
      Track& t = **m.track;
      // Read before the ring's size: once the decoder has finished, every
      // sample it pushed is visible and no more arrive.
      const bool finished = t.finished.load(std::memory_order_acquire);
      const size_t waiting = t.samples.size();
      // Whole frames only while the decoder runs, so that left and right never
      // swap. Once it has finished, a trailing half frame can never be
      // completed: its left sample is played and its missing right stays
      // silent, and the ring runs dry.
      const size_t want = std::min<size_t>(2 * static_cast<size_t>(frames), finished ? waiting : waiting & ~size_t{1});
      const size_t got = t.samples.pop_bulk(m.scratch.data(), want);
      for (size_t i = 0; i < got / 2; ++i) {
        m.left[i] = m.scratch[2 * i];
        m.right[i] = m.scratch[2 * i + 1];
      }
      if (got % 2 == 1) m.left[got / 2] = m.scratch[got - 1];
      m.shared->item_frames.fetch_add((got + 1) / 2, std::memory_order_relaxed);
      // Five samples left after the decoder finishes give two whole frames and a lone left, count
      // as three item frames, and end playback here. A block that takes only part of what was
      // waiting plays on.
      if (finished && waiting == got) m.playing = false;
      if (!finished && got < 2 * static_cast<size_t>(frames)) m.starved = true;
    }
  }
  // Computed after rendering, so the block that ends a track already counts as inactive:
  // item_frames includes it, while frames_played and the analysis do not.
  const bool active = m.playing && (m.source || m.track);
  if (!active) {
    m.shared->playing.store(false, std::memory_order_release);
    m.shared->frames_rendered.fetch_add(frames, std::memory_order_relaxed);
    return;
  }
  for (uint32_t i = 0; i < frames; ++i) m.mono[i] = (m.left[i] + m.right[i]) * 0.5f;
  m.rings->analysis.push_bulk(m.mono.data(), frames);  // what does not fit is dropped
  m.shared->frames_played.fetch_add(frames, std::memory_order_relaxed);
  m.shared->frames_rendered.fetch_add(frames, std::memory_order_relaxed);
  m.shared->playing.store(true, std::memory_order_release);
}

void mixer_callback(Mixer& m, void* buffer, size_t samples, uint64_t latency_ns) {
  m.shared->latency_ns.store(latency_ns, std::memory_order_relaxed);
  flush_denormals();
  flush_pending(m);
  mixer_apply_commands(m);
  m.starved = false;
  switch (m.format) {
    case SampleFormat::F32: fill<SampleFormat::F32>(m, buffer, samples); break;
    case SampleFormat::S16: fill<SampleFormat::S16>(m, buffer, samples); break;
    case SampleFormat::U16: fill<SampleFormat::U16>(m, buffer, samples); break;
    case SampleFormat::S32: fill<SampleFormat::S32>(m, buffer, samples); break;
  }
  // The flag spans all blocks of the callback, so several short blocks count as one underrun.
  if (m.starved) m.shared->underruns.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kestro
