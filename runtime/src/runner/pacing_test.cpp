/*
 * Checks the pacing functions with instants built from fixed offsets, so no test sleeps or reads
 * the clock. The wait, refresh and rounding tests are tables of independent cases, while the
 * outcome test carries one state through several calls in which each new deadline replaces the one
 * before.
 */
#include "runtime/src/runner/pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestro {
namespace {

using namespace std::chrono_literals;

TEST(Pacing, AboutToWait) {
  const PacingInstant now = PacingInstant{} + 100s;
  using Kind = LoopWait::Kind;
  struct Case {
    const char* what;
    PacingState state;
    Kind kind;
    // Unset when the loop waits without an end; the wait's until is then not compared.
    std::optional<PacingInstant> until;
    bool redraw;
    std::optional<PacingInstant> deadline_after;
  };
  // The states are initialized by position: has_host, minimized, occluded, surface_error,
  // deadline. Four of these are bools, so reordering the fields would still compile and change
  // what the rows mean.
  const Case cases[] = {
      {"no host yet", {false, false, false, false, std::nullopt}, Kind::Forever, std::nullopt, false, std::nullopt},
      {"rendering", {true, false, false, false, std::nullopt}, Kind::Forever, std::nullopt, true, std::nullopt},
      {"minimized", {true, true, false, false, std::nullopt}, Kind::Forever, std::nullopt, false, std::nullopt},
      {"occluded", {true, false, true, false, std::nullopt}, Kind::Forever, std::nullopt, false, std::nullopt},
      {"occluded keeps its surface error",
       {true, false, true, true, std::nullopt},
       Kind::Forever,
       std::nullopt,
       false,
       std::nullopt},
      {"failed acquire", {true, false, false, true, std::nullopt}, Kind::Until, now + 50ms, false, now + 50ms},
      {"deadline ahead", {true, false, false, false, now + 10ms}, Kind::Until, now + 10ms, false, now + 10ms},
      {"deadline reached", {true, false, false, false, now}, Kind::Forever, std::nullopt, true, std::nullopt},
      {"deadline passed", {true, false, false, false, now - 1ms}, Kind::Forever, std::nullopt, true, std::nullopt},
      {"acquire failure replaces a deadline",
       {true, false, false, true, now + 1s},
       Kind::Until,
       now + 50ms,
       false,
       now + 50ms},
  };
  for (const Case& c : cases) {
    PacingState state = c.state;
    LoopWait wait = about_to_wait(state, now);
    EXPECT_EQ(wait.kind, c.kind) << c.what;
    if (c.until) {
      EXPECT_EQ(wait.until, *c.until) << c.what;
    }
    EXPECT_EQ(wait.request_redraw, c.redraw) << c.what;
    EXPECT_EQ(state.deadline, c.deadline_after) << c.what;
    // The early returns for a missing host or a hidden window leave the flag as it was, so it must
    // be down only in the remaining cases.
    if (!state.minimized && !state.occluded && state.has_host) {
      EXPECT_FALSE(state.surface_error) << c.what;
    }
  }
}

TEST(Pacing, RefreshPeriod) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> hz;
    std::chrono::nanoseconds period;
  };
  // The clamp shows at both ends: 2000 Hz would be 0.5 ms and becomes 1 ms, 0.5 Hz would be 2 s
  // and becomes 1 s.
  const Case cases[] = {
      {60.0, 16666667ns}, {std::nullopt, 16666667ns},
      {0.0, 16666667ns},  {-30.0, 16666667ns},
      {nan, 16666667ns},  {144.0, 6944444ns},
      {2000.0, 1ms},      {0.5, 1s},
      {1.0, 1s},          {1000.0, 1ms},
  };
  for (const Case& c : cases) EXPECT_EQ(refresh_period(c.hz), c.period) << (c.hz ? *c.hz : -1);
}

TEST(Pacing, OutcomesSetTheDeadline) {
  const PacingInstant now = PacingInstant{} + 5s;
  PacingState state{true, false, false, false, std::nullopt};

  after_skipped_frame(state, now, 60.0);
  EXPECT_EQ(state.deadline, now + 16666667ns);
  after_skipped_frame(state, now, std::nullopt);
  EXPECT_EQ(state.deadline, now + 16666667ns);

  after_held_frame(state, now);
  EXPECT_EQ(state.deadline, now + 50ms);

  after_failed_rebuild(state, now);
  EXPECT_EQ(state.deadline, now + 1s);
  // No frame comes until the deadline; then the next redraw is requested.
  EXPECT_FALSE(about_to_wait(state, now + 999ms).request_redraw);
  // A deadline equal to now counts as reached. This call also clears it, so the failed acquire
  // below starts without one.
  EXPECT_TRUE(about_to_wait(state, now + 1s).request_redraw);

  after_failed_acquire(state);
  EXPECT_TRUE(state.surface_error);
  // This now lies before the instants just used, which works because the functions know only the
  // time they are given.
  LoopWait wait = about_to_wait(state, now);
  EXPECT_EQ(wait.until, now + 50ms);
  EXPECT_FALSE(state.surface_error);
}

TEST(Pacing, WaitMilliseconds) {
  const PacingInstant now = PacingInstant{} + 1s;
  struct Case {
    std::chrono::nanoseconds ahead;
    int ms;
  };
  // 1 ms + 1 ns must give 2: a wait of 1 ms would end with the deadline still ahead.
  const Case cases[] = {{0ns, 0}, {-5ms, 0}, {1ns, 1}, {1ms, 1}, {1ms + 1ns, 2}, {50ms, 50}, {16666667ns, 17}};
  for (const Case& c : cases) EXPECT_EQ(wait_milliseconds(now, now + c.ahead), c.ms) << c.ahead.count();
}

}  // namespace
}  // namespace kestro
