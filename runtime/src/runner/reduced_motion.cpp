/*
 * Polls the animation setting on a detached thread and stores its negation, sleeping first so the
 * cell keeps its initial value for one period.
 */
#include "runtime/src/runner/reduced_motion.h"

#include <thread>

#include "runtime/src/platform/platform.h"

namespace kestro {

void start_reduced_motion_watcher(std::weak_ptr<std::atomic<bool>> cell, std::chrono::milliseconds period,
                                  AnimationSettingReader read) {
  if (!read) read = platform::animations_enabled;
  std::thread([cell = std::move(cell), period, read] {
    platform::set_current_thread_name("kestro-reduced-motion");
    for (;;) {
      std::this_thread::sleep_for(period);
      if (cell.expired()) return;
      const bool reduced = !read();
      // Locked only after the read, so the thread never keeps the cell alive while sleeping or
      // reading.
      auto shared = cell.lock();
      if (!shared) return;
      shared->store(reduced, std::memory_order_relaxed);
    }
  }).detach();
}

}  // namespace kestro
