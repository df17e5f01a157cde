/*
 * Checks slot bookkeeping without a GPU, first one operation at a time and then through a
 * simulated frame loop. run_frames drives a real TimerBook, while FakeGpu carries out its plans on
 * arrays and a frame number per slot plays the map callback. Each simulated frame writes ticks
 * that encode its own index, so the busy figures reaching the statistics reveal which frames were
 * collected and in what order. Tests that need a timed frame call choose_next_slot first, since a
 * new book is inactive.
 */
#include "runtime/src/timer/slots.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kestro::timer {
namespace {

TEST(TimerBook, RegistrationHandsOutTheSlotsQueries) {
  TimerBook book = make_timer_book();
  EXPECT_FALSE(register_pass(book, "scene")) << "a new book is inactive";
  EXPECT_FALSE(end_frame(book).registered);

  choose_next_slot(book);  // the first collect makes slot 1 current
  ASSERT_TRUE(book.active);
  EXPECT_EQ(book.current_slot, 1u);
  struct Expected {
    const char* name;
    uint32_t begin;
    uint32_t end;
    PassTarget target = PassTarget::Offscreen;
  };
  const Expected passes[] = {{"scene", 256, 257}, {"temporal", 258, 259}, {"final", 260, 261, PassTarget::Output}};
  for (const Expected& e : passes) {
    auto queries = register_pass(book, e.name, e.target);
    ASSERT_TRUE(queries) << e.name;
    EXPECT_EQ(queries->begin, e.begin) << e.name;
    EXPECT_EQ(queries->end, e.end) << e.name;
  }
  EndFrame frame = end_frame(book);
  EXPECT_TRUE(frame.registered);
  EXPECT_EQ(frame.slot, 1u);
  EXPECT_FALSE(book.active);
  EXPECT_TRUE(book.slots[1].recorded);
  ASSERT_EQ(book.slots[1].pass_count, 3u);
  EXPECT_EQ(book.slots[1].pass_names[0], "scene");
  EXPECT_EQ(book.slots[1].pass_names[2], "final");
  EXPECT_FALSE(register_pass(book, "late")) << "a closed frame hands out nothing";
  // The collected frame knows which pass drew into the output.
  TimingScratch scratch = make_timing_scratch();
  // At a period of 1e6 ns one tick is one millisecond, so these passes take 100, 10 and 20 ms.
  // Passing null statistics still fills scratch.timing, which is what the test reads.
  const std::array<uint64_t, 6> ticks = {100, 200, 200, 210, 210, 230};
  ASSERT_TRUE(collect_slot(book, 1, ticks, 1e6, scratch, nullptr));
  ASSERT_EQ(scratch.timing.passes.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(scratch.timing.passes[k].target, passes[k].target) << passes[k].name;
}

TEST(TimerBook, AtMost128PassesAFrame) {
  TimerBook book = make_timer_book();
  choose_next_slot(book);
  for (uint32_t k = 0; k < kMaxPasses; ++k) {
    auto queries = register_pass(book, "pass");
    ASSERT_TRUE(queries) << k;
    // The last pass, k = 127, ends at query 511, just before slot 2's first query, 512.
    EXPECT_EQ(queries->end, 256u + 2 * k + 1);
  }
  EXPECT_FALSE(register_pass(book, "one too many"));
  EXPECT_EQ(end_frame(book).registered, true);
  EXPECT_EQ(book.slots[1].pass_count, kMaxPasses);
  // The frame is closed already, so plan_flush's own end_frame changes nothing and the slot
  // recorded above is the one resolved.
  ResolvePlan plan = plan_flush(book);
  ASSERT_EQ(plan.count, 1u);
  EXPECT_EQ(plan.steps[0].query_count, 256u);
  EXPECT_EQ(plan.steps[0].bytes, kSlotBytes);
}

TEST(TimerBook, AFrameWithoutPassesLeavesItsSlotFree) {
  TimerBook book = make_timer_book();
  choose_next_slot(book);
  EndFrame frame = end_frame(book);
  EXPECT_FALSE(frame.registered);
  EXPECT_TRUE(is_free(book.slots[1]));
  EXPECT_EQ(plan_resolves(book, frame).count, 0u);
  // Slot 1 is free again, yet slot 2 comes next because the search starts one past the current
  // slot and tries the current one last.
  choose_next_slot(book);
  EXPECT_EQ(book.current_slot, 2u);
}

TEST(TimerBook, NextSlotIsTheFirstFreeAfterTheCurrent) {
  struct Case {
    const char* what;
    uint32_t current;
    std::array<bool, 4> busy;
    bool active;
    uint32_t chosen;
  };
  const Case cases[] = {
      {"all free", 0, {false, false, false, false}, true, 1},
      {"wraps around", 3, {false, false, false, false}, true, 0},
      {"skips busy ones", 1, {false, false, true, true}, true, 0},
      {"falls back to the current", 2, {true, true, false, true}, true, 2},
      {"none free", 2, {true, true, true, true}, false, 2},
  };
  for (const Case& c : cases) {
    TimerBook book = make_timer_book();
    book.current_slot = c.current;
    book.pass_count = 5;
    for (uint32_t s = 0; s < kSlotCount; ++s) {
      // A slot is busy while recorded or resolved.
      book.slots[s].recorded = c.busy[s] && s % 2 == 0;
      // Even slots are made busy by recorded and odd ones by resolved, so both flags are shown to
      // block a slot.
      book.slots[s].resolved = c.busy[s] && s % 2 == 1;
    }
    choose_next_slot(book);
    EXPECT_EQ(book.active, c.active) << c.what;
    EXPECT_EQ(book.current_slot, c.chosen) << c.what;
    EXPECT_EQ(book.pass_count, 0u) << c.what;
  }
}

// A stand-in for the GPU: the query set, the resolve buffer and the slots'
// readback buffers as plain arrays, and map callbacks that complete a chosen
// number of frames after they were requested.
struct FakeGpu {
  std::array<uint64_t, kQueryCount> queries{};
  std::array<uint64_t, kQueryCount> resolve{};
  std::array<std::array<uint64_t, kQueriesPerSlot>, kSlotCount> readback{};
  std::array<int, kSlotCount> ready_at{-1, -1, -1, -1};  // frame whose collect sees the slot ready

  // Resolve offsets and sizes are in bytes while the arrays hold 8-byte ticks, hence the
  // divisions: slot 1's offset 2048 is element 256.
  void execute(const ResolvePlan& plan) {
    for (const ResolveStep& step : plan) {
      for (uint32_t q = 0; q < step.query_count; ++q)
        resolve[step.resolve_offset / 8 + q] = queries[step.first_query + q];
      for (uint64_t b = 0; b < step.bytes / 8; ++b) readback[step.slot][b] = resolve[step.resolve_offset / 8 + b];
    }
  }
};

// Runs `frames` frames the way the host does (update: collect; render:
// register, end frame, resolve, submit, request readbacks) and returns which
// frames were timed and the busy figures the statistics received.
struct LoopResult {
  std::vector<bool> timed;
  std::vector<double> busy;
};

LoopResult run_frames(int frames, int map_latency, bool flush) {
  TimerBook book = make_timer_book();
  TimingScratch scratch = make_timing_scratch();
  FrameStats stats = make_frame_stats();
  FakeGpu gpu;
  LoopResult result;
  auto collect = [&](int frame) {
    for (uint32_t s = 0; s < kSlotCount; ++s) {
      if (!book.slots[s].resolved || gpu.ready_at[s] < 0 || gpu.ready_at[s] > frame) continue;
      gpu.ready_at[s] = -1;
      collect_slot(book, s, std::span(gpu.readback[s]).first(2 * book.slots[s].pass_count), 1e6, scratch, &stats);
    }
  };
  auto request = [&](int frame) {
    // A request made in frame i with latency 1 is ready for the collect that opens frame i + 1.
    for (const ReadbackRequest& r : plan_readbacks(book)) gpu.ready_at[r.slot] = frame + map_latency;
  };
  for (int i = 0; i < frames; ++i) {
    collect(i);
    // Choosing comes after collecting so that a slot freed just now can serve this frame.
    choose_next_slot(book);
    // Frame i's passes run for i + 1 ticks, so the records tell frames apart.
    bool timed = false;
    for (const char* name : {"scene", "final"}) {
      if (auto q = register_pass(book, name)) {
        // Frame 0 writes 1000 to 1001 and 1500 to 1501, a busy time of 2 ms, and frame i gives 2 x
        // (i + 1) ms. Starting at 1000 keeps every begin nonzero, since frame_timing drops a pass
        // that begins at 0; the offset of 500 keeps the two passes apart for the short runs used
        // here.
        uint64_t start = 1000 * static_cast<uint64_t>(i + 1) + (name[0] == 'f' ? 500 : 0);
        gpu.queries[q->begin] = start;
        gpu.queries[q->end] = start + static_cast<uint64_t>(i + 1);
        timed = true;
      }
    }
    result.timed.push_back(timed);
    // end_frame has to run first: it marks this frame's slot recorded and tells plan_resolves to
    // leave it for a later call.
    gpu.execute(plan_resolves(book, end_frame(book)));
    request(i);
  }
  if (flush) {
    gpu.execute(plan_flush(book));
    request(frames - 1);
    // The latest request was made at frames - 1, so at this frame number every pending mapping is
    // ready.
    collect(frames - 1 + map_latency);
    book.active = false;
  }
  for (const GpuFrameTiming& t : gpu_frames(stats)) result.busy.push_back(t.busy);
  return result;
}

TEST(TimerBook, FrameLoop) {
  struct Case {
    const char* what;
    int frames;
    int map_latency;
    bool flush;
    std::vector<bool> timed;
    std::vector<double> busy;
  };
  // With latency 4, frames 0 to 3 fill slots 1, 2, 3 and 0; slot 1, resolved in frame 1, is ready
  // in frame 5, so frame 4 finds nothing free. Frame 9 is untimed for the same reason. The flush
  // then walks the slots by index: slot 0 holds frame 8 and gives 18 before slots 1 to 3 give 12,
  // 14 and 16.
  const Case cases[] = {
      // Resolved in frame n + 1, collected in frame n + 2: four slots time every frame.
      {"mapping by the next frame", 6, 1, false, {true, true, true, true, true, true}, {2, 4, 6, 8}},
      {"mapping by the next frame, flushed", 6, 1, true, {true, true, true, true, true, true}, {2, 4, 6, 8, 10, 12}},
      // A slower GPU: slots run out and frames go untimed until one is collected.
      {"mapping two frames later, collected in slot order",
       8,
       2,
       true,
       {true, true, true, true, true, true, true, true},
       {2, 4, 6, 8, 10, 16, 12, 14}},
      // A slower GPU: slots run out and frames go untimed until one is collected.
      {"mapping four frames later",
       10,
       4,
       true,
       {true, true, true, true, false, true, true, true, true, false},
       {2, 4, 6, 8, 18, 12, 14, 16}},
      {"a single frame only gets its figures from the flush", 1, 1, true, {true}, {2}},
      {"a single frame without a flush", 1, 1, false, {true}, {}},
  };
  for (const Case& c : cases) {
    LoopResult got = run_frames(c.frames, c.map_latency, c.flush);
    EXPECT_EQ(got.timed, c.timed) << c.what;
    EXPECT_EQ(got.busy, c.busy) << c.what;
  }
}

TEST(TimerBook, ReadbacksAreRequestedOncePerResolve) {
  TimerBook book = make_timer_book();
  choose_next_slot(book);
  register_pass(book, "scene");
  EndFrame first = end_frame(book);
  EXPECT_EQ(plan_resolves(book, first).count, 0u) << "never resolved in the submission that writes it";
  EXPECT_EQ(plan_readbacks(book).count, 0u);
  choose_next_slot(book);
  EXPECT_EQ(book.current_slot, 2u);
  // The second frame registers no pass, so slot 2 stays free and only slot 1 from the first frame
  // is resolved: one pass, two queries, 16 bytes.
  ResolvePlan plan = plan_resolves(book, end_frame(book));
  ASSERT_EQ(plan.count, 1u);
  EXPECT_EQ(plan.steps[0].slot, 1u);
  EXPECT_EQ(plan.steps[0].first_query, 256u);
  EXPECT_EQ(plan.steps[0].query_count, 2u);
  EXPECT_EQ(plan.steps[0].resolve_offset, 2048u);
  EXPECT_EQ(plan.steps[0].bytes, 16u);
  ReadbackPlan readbacks = plan_readbacks(book);
  ASSERT_EQ(readbacks.count, 1u);
  EXPECT_EQ(readbacks.requests[0].slot, 1u);
  EXPECT_EQ(readbacks.requests[0].bytes, 16u);
  EXPECT_EQ(plan_readbacks(book).count, 0u) << "already mapping";
  EXPECT_FALSE(is_free(book.slots[1]));
}

}  // namespace
}  // namespace kestro::timer
