#include "runtime/src/runner/reduced_motion.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestro {
namespace {

using namespace std::chrono_literals;

// The fake desktop setting the watcher reads, and how often it was read.
std::atomic<bool> animations_on{true};
std::atomic<int> reads{0};
bool read_fake_setting() {
  reads.fetch_add(1);
  return animations_on.load();
}

template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(ReducedMotion, WatcherFollowsTheSettingAndEndsWithTheCell) {
  animations_on = true;
  reads = 0;
  auto cell = std::make_shared<std::atomic<bool>>(true);
  start_reduced_motion_watcher(cell, 5ms, read_fake_setting);

  // Animations on: reduced motion off.
  EXPECT_TRUE(eventually([&] { return !cell->load(); }));
  // The desktop turns animations off: reduced motion on.
  animations_on = false;
  EXPECT_TRUE(eventually([&] { return cell->load(); }));
  animations_on = true;
  EXPECT_TRUE(eventually([&] { return !cell->load(); }));

  // The host goes: the watcher stops reading.
  cell.reset();
  std::this_thread::sleep_for(30ms);
  const int after = reads.load();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(reads.load(), after);
}

}  // namespace
}  // namespace kestro
