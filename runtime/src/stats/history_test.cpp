#include "runtime/src/stats/history.h"

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/src/stats/stats.h"

namespace kestro {
namespace {

TEST(FrameHistory, RingKeepsTheNewest240AndWraps) {
  TimeRing ring;
  EXPECT_EQ(ring_mean(ring, 10), 0.0);
  EXPECT_EQ(ring_maximum(ring), 0.0f);
  // 1, 2, ..., 250: the first ten give way.
  for (int i = 1; i <= 250; ++i) ring_push(ring, i);
  EXPECT_EQ(ring.count, kHistoryFrames);
  EXPECT_EQ(ring_sample(ring, 0), 250.0f);
  EXPECT_EQ(ring_sample(ring, 1), 249.0f);
  EXPECT_EQ(ring_sample(ring, kHistoryFrames - 1), 11.0f);
  EXPECT_EQ(ring_maximum(ring), 250.0f);
  // The newest four: 247..250; more than held: all 240 (11..250).
  EXPECT_DOUBLE_EQ(ring_mean(ring, 4), 248.5);
  EXPECT_DOUBLE_EQ(ring_mean(ring, 1000), 130.5);
}

TEST(FrameHistory, PartlyFilledRing) {
  TimeRing ring;
  ring_push(ring, 3.0);
  ring_push(ring, 5.0);
  EXPECT_EQ(ring.count, 2u);
  EXPECT_EQ(ring_sample(ring, 0), 5.0f);
  EXPECT_EQ(ring_sample(ring, 1), 3.0f);
  EXPECT_DOUBLE_EQ(ring_mean(ring, 60), 4.0);
  EXPECT_EQ(ring_maximum(ring), 5.0f);
}

// The statistics feed the history (CPU time and interval per recorded frame,
// busy time per GPU frame); a report's clearing leaves it as it is.
TEST(FrameHistory, FedByTheStatisticsAndKeptAcrossReports) {
  FrameStats stats = make_frame_stats();
  const Instant t0{};
  record_frame(stats, 2.0, 0.5, t0);
  record_frame(stats, 3.0, 0.5, t0 + std::chrono::milliseconds(16));
  GpuFrameTiming timing{{{"scene", 4.0}}, 4.5, 5.0};
  add_gpu_frame(stats, timing);
  clear(stats);
  EXPECT_EQ(stats.history.cpu.count, 2u);
  EXPECT_EQ(ring_sample(stats.history.cpu, 0), 3.0f);
  EXPECT_EQ(ring_sample(stats.history.cpu, 1), 2.0f);
  EXPECT_EQ(stats.history.interval.count, 1u);  // the first frame has no interval
  EXPECT_EQ(ring_sample(stats.history.interval, 0), 16.0f);
  EXPECT_EQ(stats.history.gpu.count, 1u);
  EXPECT_EQ(ring_sample(stats.history.gpu, 0), 4.5f);
}

}  // namespace
}  // namespace kestro
