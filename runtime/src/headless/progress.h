// A self-rewriting progress line for long headless runs, on a terminal only:
//   "[kestro] frame 240 of 660, 38.2 frames a second, 11 s left"
// It appears once a run has taken about a second, is rewritten at most ten
// times a second, and is erased before the run prints its results. When
// standard error is not a terminal nothing is ever written, so logs and
// scripts see exactly the run's own lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace kestro {

struct ProgressLine {
  std::FILE* out = nullptr;  // null: silent
  uint64_t total = 0;
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point last_draw{};
  bool shown = false;
};

// Silent unless `out` is a terminal (or `force` is set, for tests).
ProgressLine start_progress(std::FILE* out, uint64_t total, std::chrono::steady_clock::time_point now,
                            bool force = false);
// After frame `done` (1-based count of finished frames).
void update_progress(ProgressLine& line, uint64_t done, std::chrono::steady_clock::time_point now);
// Erases the line if it was shown.
void end_progress(ProgressLine& line);

// The text for `done` of `total` frames after `elapsed_s` seconds, without a
// line break; writes at most `size` bytes including the terminating zero.
int format_progress(char* buffer, size_t size, uint64_t done, uint64_t total, double elapsed_s);

}  // namespace kestro
