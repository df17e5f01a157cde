// The rings and the mixer across two real threads: one producer, one consumer,
// millions of elements. Built also under ThreadSanitizer (the tsan_tests
// program), which checks that the counters' release and acquire orderings
// cover every slot handed over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/src/audio/mixer/mixer.h"
#include "runtime/src/audio/ring/ring.h"

namespace kestro {
namespace {

TEST(RingAcrossThreads, EveryElementArrivesOnceAndInOrder) {
  constexpr uint64_t kCount = 1'000'000;
  SpscRing<uint64_t> ring(64);
  std::thread producer([&] {
    for (uint64_t i = 0; i < kCount;) {
      if (ring.try_push(uint64_t{i})) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uint64_t expected = 0;
  bool in_order = true;
  while (expected < kCount) {
    if (std::optional<uint64_t> v = ring.try_pop()) {
      in_order = in_order && *v == expected;
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_FALSE(ring.try_pop());
}

TEST(RingAcrossThreads, BulkTransfersLoseAndRepeatNothing) {
  constexpr uint32_t kCount = 4'000'000;
  SpscRing<uint32_t> ring(1000);  // not a power of two: slots wrap at odd places
  std::thread producer([&] {
    uint32_t block[333];
    for (uint32_t next = 0; next < kCount;) {
      const uint32_t n = std::min<uint32_t>(333, kCount - next);
      for (uint32_t i = 0; i < n; ++i) block[i] = next + i;
      const size_t pushed = ring.push_bulk(block, n);
      next += static_cast<uint32_t>(pushed);
      if (pushed == 0) std::this_thread::yield();
    }
  });
  std::vector<uint32_t> out(517);
  uint32_t expected = 0;
  bool in_order = true;
  while (expected < kCount) {
    const size_t got = ring.pop_bulk(out.data(), out.size());
    for (size_t i = 0; i < got; ++i) in_order = in_order && out[i] == expected++;
    if (got == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(expected, kCount);
}

// Sources that count up: the analysis ring must see the count rise by one at a
// time wherever nothing was dropped, and never repeat.
struct Counting {
  uint32_t* next = nullptr;  // shared by every source; only the audio thread renders
  std::atomic<int>* destroyed = nullptr;
  std::thread::id window_thread;
  std::atomic<int>* destroyed_elsewhere = nullptr;
};

AudioSource* counting_source(Counting& c) {
  auto* s = new AudioSource;
  s->self = &c;
  s->render = [](void* self, float* l, float* r, uint32_t frames) {
    auto& c = *static_cast<Counting*>(self);
    for (uint32_t i = 0; i < frames; ++i) l[i] = r[i] = static_cast<float>((*c.next)++);
  };
  s->message = [](void*, const uint8_t*, size_t) {};
  s->destroy = [](void* self) {
    auto& c = *static_cast<Counting*>(self);
    c.destroyed->fetch_add(1);
    if (std::this_thread::get_id() != c.window_thread) c.destroyed_elsewhere->fetch_add(1);
  };
  return s;
}

TEST(MixerAcrossThreads, CommandsSamplesAndReleasedObjectsFlowWithoutLossOrRaces) {
  constexpr int kCallbacks = 2000;  // 2 million frames of 1024-frame stereo callbacks
  AudioRings rings;
  AudioShared shared;
  auto mixer = std::make_unique<Mixer>();
  mixer->rings = &rings;
  mixer->shared = &shared;
  mixer->channels = 2;
  mixer_reset(*mixer, 48000.0f);

  uint32_t next_value = 0;
  std::atomic<int> destroyed{0}, destroyed_elsewhere{0};
  Counting counting{&next_value, &destroyed, std::this_thread::get_id(), &destroyed_elsewhere};
  std::atomic<bool> done{false};
  // The audio thread starts once the first source and Play are queued: in an
  // optimised build it could otherwise render every callback before either.
  std::atomic<bool> go{false};

  std::thread audio([&] {
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
    std::vector<float> buffer(2 * 1024);
    for (int i = 0; i < kCallbacks; ++i) mixer_callback(*mixer, buffer.data(), buffer.size(), 21'333'333);
    done.store(true, std::memory_order_release);
  });

  int created = 0;
  uint64_t received = 0;
  float last = -1.0f;
  bool increasing = true;
  std::vector<float> samples(4096);
  auto drain = [&] {
    while (std::optional<AudioObject> o = rings.returns.try_pop()) release_object(*o);
    while (size_t got = rings.analysis.pop_bulk(samples.data(), samples.size())) {
      for (size_t i = 0; i < got; ++i) {
        increasing = increasing && samples[i] > last;
        last = samples[i];
      }
      received += got;
    }
  };
  for (uint64_t round = 0; !done.load(std::memory_order_acquire); ++round) {
    AudioCommand c;
    switch (round % 6) {
      case 0:
        c.kind = static_cast<int32_t>(CommandKind::SetSource);
        c.payload = counting_source(counting);
        ++created;
        break;
      case 1: c.kind = static_cast<int32_t>(CommandKind::Play); break;
      case 3: c.kind = static_cast<int32_t>(CommandKind::Pause); break;
      case 4:
        c.kind = static_cast<int32_t>(CommandKind::Volume);
        c.value = round % 12 == 4 ? 0.5f : 1.0f;
        c.ramp_seconds = 0.01f;
        break;
      default: c.kind = static_cast<int32_t>(CommandKind::Play); break;
    }
    if (!rings.commands.try_push(std::move(c))) release_payload(c);  // a full queue: released here
    if (round == 1) go.store(true, std::memory_order_release);
    AudioMessage m;
    m.size = 4;
    rings.messages.try_push(std::move(m));
    drain();
    std::this_thread::yield();
  }
  audio.join();
  drain();
  // What the mixer still holds, as the engine releases it after the stream.
  AudioObject current{mixer->source, mixer->track};
  release_object(current);
  for (size_t i = 0; i < mixer->pending_count; ++i) release_object(mixer->pending[i]);
  while (std::optional<AudioCommand> c = rings.commands.try_pop()) release_payload(*c);

  EXPECT_EQ(destroyed.load(), created) << "every source released exactly once";
  EXPECT_EQ(destroyed_elsewhere.load(), 0) << "never released on the audio thread";
  EXPECT_TRUE(increasing) << "no sample repeated or reordered";
  EXPECT_GT(received, 0u);
  EXPECT_LE(received, static_cast<uint64_t>(next_value));
  EXPECT_EQ(shared.frames_rendered.load(), static_cast<uint64_t>(kCallbacks) * 1024);
}

}  // namespace
}  // namespace kestro
