#include "runtime/src/runner/render_share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kestro {
namespace {

TEST(RenderShare, Controller) {
  const double budget30 = 1000.0 / 30.0;
  const double budget60 = 1000.0 / 60.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double offscreen_ms, output_ms, budget_ms;
    float share;
    double frame_ms;  // measured; NaN: none
    bool paced;
    float ceiling;
    float expected;
  };
  const Case cases[] = {
      {"a GPU that meets the budget keeps the full size", 8.0, 6.0, budget60, 1.0f, 15.0, false, 2.0f, 1.0f},
      {"just under the budget stays", 20.0, 12.0, budget30, 0.6f, 32.0, false, 2.0f, 0.6f},
      {"a period a little over the budget, inside the band, stays", 20.0, 12.0, budget30, 0.6f, 34.5, false, 2.0f,
       0.6f},
      // Software rendering at 1440x900: scene and temporal 215 ms, final 13.
      {"far over the budget goes to the floor", 215.0, 13.0, budget30, 1.0f, 240.0, false, 2.0f, 0.25f},
      // 33.3 - (40 - 30) = 23.3 ms for the offscreen passes: 1 x sqrt(23.3 / 30) = 0.882
      {"over shrinks to where the figures put the frame at the budget", 30.0, 5.0, budget30, 1.0f, 40.0, false, 2.0f,
       0.85f},
      // 33.3 - (35.5 - 30) = 27.8: sqrt(27.8 / 30) = 0.963
      {"just over the band shrinks a step", 30.0, 5.0, budget30, 1.0f, 35.5, false, 2.0f, 0.95f},
      // The GPU time (24 ms) fits; the frame period (45 ms) does not:
      // 33.3 - (45 - 16) = 4.3 ms: 0.6 x sqrt(4.3 / 16) = 0.312
      {"a period over the budget shrinks although the GPU time fits", 16.0, 8.0, budget30, 0.6f, 45.0, false, 2.0f,
       0.3f},
      // 33.3 - (38 - 20) = 15.3: 0.7 x sqrt(15.3 / 20) = 0.613
      {"a period over the budget with a GPU time near it", 20.0, 8.0, budget30, 0.7f, 38.0, false, 2.0f, 0.6f},
      {"without a measured period the GPU time stands for it", 30.0, 10.0, budget30, 1.0f, nan, false, 2.0f, 0.85f},
      {"the output passes alone over the budget give the floor", 5.0, 40.0, budget30, 0.8f, 47.0, false, 2.0f, 0.25f},
      {"at the floor and over budget stays at the floor", 100.0, 13.0, budget30, 0.25f, 120.0, false, 2.0f, 0.25f},
      {"a period with margin grows one step", 3.3, 13.0, budget30, 0.25f, 24.0, false, 2.0f, 0.3f},
      {"a GPU time with margin but a period without stays", 3.3, 13.0, budget30, 0.25f, 31.0, false, 2.0f, 0.25f},
      {"far under the budget still grows one step", 2.0, 1.0, budget30, 0.5f, 5.0, false, 2.0f, 0.55f},
      {"a step up to the share that missed lately is not tried", 3.3, 13.0, budget30, 0.25f, 24.0, false, 0.3f, 0.25f},
      {"a step under the share that missed lately is", 10.0, 8.0, budget30, 0.5f, 24.0, false, 0.6f, 0.55f},
      {"growth stops at the full size", 2.0, 1.0, budget30, 1.0f, 5.0, false, 2.0f, 1.0f},
      // Frames at the 60 Hz refresh wait for the display: the GPU time (9 ms)
      // tells the margin.
      {"frames waiting for the display grow on the GPU's margin", 6.0, 3.0, budget60, 0.5f, 16.7, true, 2.0f, 0.55f},
      {"frames waiting for the display without GPU margin stay", 13.0, 3.0, budget60, 0.5f, 16.7, true, 2.0f, 0.5f},
      {"frames that don't wait for the display stay without margin", 6.0, 3.0, budget60, 0.5f, 16.7, false, 2.0f, 0.5f},
      {"frames waiting for the display and over the budget shrink", 6.0, 3.0, budget60, 0.5f, 33.3, true, 2.0f, 0.45f},
      {"no offscreen time keeps the share", 0.0, 30.0, budget30, 0.6f, 40.0, false, 2.0f, 0.6f},
      {"figures that are not numbers keep the share", nan, 1.0, budget30, 0.6f, 40.0, false, 2.0f, 0.6f},
      {"an infinite figure keeps the share", std::numeric_limits<double>::infinity(), 1.0, budget30, 0.6f, 40.0, false,
       2.0f, 0.6f},
      {"no budget keeps the share", 10.0, 1.0, 0.0, 0.6f, 40.0, false, 2.0f, 0.6f},
  };
  for (const Case& c : cases) {
    RenderShareInput in{c.offscreen_ms, c.output_ms, c.budget_ms, c.share};
    in.frame_ms = c.frame_ms;
    in.paced = c.paced;
    in.ceiling = c.ceiling;
    const float next = next_render_share(in);
    EXPECT_NEAR(next, c.expected, 1e-6) << c.what;
    EXPECT_GE(next, kRenderShareFloor) << c.what;
    EXPECT_LE(next, 1.0f) << c.what;
  }
}

// A simulated machine: a frame takes fixed_ms + scaled_ms x share^2, with
// noise; the GPU pass timer reports the output passes and the offscreen ones.
struct Machine {
  double fixed_ms;             // whatever the share: the CPU, the output passes, the passes' own fixed cost
  double scaled_ms;            // at the full share, going with the square of the share
  double output_ms = 3.0;      // the output passes' GPU time (part of fixed_ms)
  double pass_fixed_ms = 0.0;  // the offscreen passes' fixed GPU time (part of fixed_ms)
  double timed_share = 1.0;    // the part of scaled_ms the timer sees (less where GPU and CPU compete)
  std::optional<double> refresh_hz;
  bool vsync = false;  // frames wait for the display's next refresh
};

double frame_work(const Machine& m, double share) { return m.fixed_ms + m.scaled_ms * share * share; }

// The frame period a machine should be aimed at: its refresh period when the
// floor meets it, else 1/30 s; 1/30 s when the rate is unknown.
double machine_aim(const Machine& m) {
  if (!m.refresh_hz) return 1000.0 / 30.0;
  const double refresh = 1000.0 / *m.refresh_hz;
  if (frame_work(m, kRenderShareFloor) <= refresh) return refresh;
  return std::max(refresh, 1000.0 / 30.0);
}

// The highest share whose frames meet the aim; the floor when none does.
int best_steps(const Machine& m) {
  int best = 5;
  for (int steps = 5; steps <= 20; ++steps)
    if (frame_work(m, steps * 0.05) <= machine_aim(m)) best = steps;
  return best;
}

int steps_of(float share) { return static_cast<int>(std::lround(share / kRenderShareStep)); }

// Runs the adaptive share in a window on the machine, frame by frame on the
// frame clock, as the host does. Starts at the full share.
struct Simulation {
  explicit Simulation(const Machine& m) : machine(m) {
    rs = make_render_share(std::nullopt, true);
    set_display_refresh(rs, m.refresh_hz);
  }

  void switch_to(const Machine& m) { machine = m; }

  // Runs to `end` seconds; the share at each whole second goes to `shares`.
  void run_until(double end) {
    std::uniform_real_distribution<double> frame_noise(1.0 - noise, 1.0 + noise);
    std::uniform_real_distribution<double> second_noise(1.0 - noise / 5.0, 1.0 + noise / 5.0);
    while (now < end) {
      const double share = rs.share;
      const double factor = frame_noise(random) * second_factor;
      const double work = frame_work(machine, share) * factor;
      double period = work;
      if (machine.vsync && machine.refresh_hz) {
        const double refresh = 1000.0 / *machine.refresh_hz;
        period = std::ceil(work / refresh) * refresh;
      }
      now += period / 1000.0;
      const double offscreen =
          (machine.pass_fixed_ms + machine.timed_share * machine.scaled_ms * share * share) * factor;
      const double output = machine.output_ms * factor;
      rs.load.busy_ms += offscreen + output;
      rs.load.output_ms += output;
      ++rs.load.frames;
      render_share_tick(rs, now);
      while (next_second <= now) {
        shares.push_back(rs.share);
        next_second += 1.0;
        second_factor = second_noise(random);
      }
    }
  }

  Machine machine;
  double noise = 0.1;  // of a frame's time, either way; a fifth of it for a whole second's
  RenderShare rs;
  double now = 0.0;
  double next_second = 1.0;
  double second_factor = 1.0;
  std::mt19937 random{20261219};
  std::vector<float> shares;  // at each whole second
};

// The seconds at which the share changed and the share from there, for the
// messages.
std::string trace(const std::vector<float>& shares) {
  std::string out;
  for (size_t second = 0; second < shares.size(); ++second) {
    if (second > 0 && shares[second] == shares[second - 1]) continue;
    out += " " + std::to_string(second) + ":" + std::to_string(steps_of(shares[second]));
  }
  return out;
}

// From second `from` to the end: the share at most one step from `best`, and
// at least 90% of the seconds at `best`, one step under it, or one step over
// it when that share's frames miss the aim by less than the noise the share
// allows for (kOverBudget); a try one step up that misses is the rest.
void expect_settled(const std::vector<float>& shares, size_t from, const Machine& m, const std::string& what) {
  ASSERT_GT(shares.size(), from) << what;
  const int best = best_steps(m);
  const bool over_meets = best < 20 && frame_work(m, (best + 1) * 0.05) <= kOverBudget * machine_aim(m);
  size_t near = 0;
  size_t far = 0;
  for (size_t second = from; second < shares.size(); ++second) {
    const int steps = steps_of(shares[second]);
    if (std::abs(steps - best) > 1) ++far;
    if (steps == best || steps == best - 1 || (steps == best + 1 && over_meets)) ++near;
  }
  const std::string seconds = "(second:steps of " + std::to_string(kRenderShareStep) + ")" + trace(shares);
  EXPECT_EQ(far, 0u) << what << ": more than one step from " << best << " steps after second " << from << "; "
                     << seconds;
  EXPECT_GE(static_cast<double>(near), 0.9 * static_cast<double>(shares.size() - from))
      << what << ": away from " << best << " steps too often; " << seconds;
}

TEST(RenderShare, SettlesAtTheHighestShareThatMeetsTheAim) {
  struct Case {
    const char* what;
    Machine machine;
  };
  const Case cases[] = {
      {"a fast machine keeps the full share", {5.0, 10.0}},
      {"a fast machine at 60 Hz keeps the full share", {4.0, 10.0, 3.0, 0.0, 1.0, 60.0, true}},
      {"a mid machine at 60 Hz with frames waiting for the display", {6.0, 20.0, 3.0, 0.0, 1.0, 60.0, true}},
      {"a mid machine at 60 Hz without waiting", {8.0, 34.0, 3.0, 0.0, 1.0, 60.0}},
      {"60 Hz out of reach of the floor aims at 30", {18.0, 48.0, 3.0, 0.0, 1.0, 60.0}},
      {"144 Hz out of reach of the floor aims at 30", {14.0, 30.0, 3.0, 0.0, 1.0, 144.0}},
      // The sculpture on a CPU rasteriser: the output passes 13 ms, the
      // offscreen passes 6 ms whatever their size.
      {"a quiet machine with large output passes", {22.0, 110.0, 13.0, 6.0}},
      {"offscreen passes with a fixed cost of their own", {15.0, 50.0, 3.0, 8.0}},
      {"a GPU timer that sees half of what a larger share costs", {10.0, 60.0, 3.0, 0.0, 0.5}},
      {"a slow machine stays at the floor", {30.0, 200.0, 13.0}},
  };
  for (const Case& c : cases) {
    Simulation sim(c.machine);
    sim.run_until(300.0);
    expect_settled(sim.shares, 60, c.machine, c.what);
  }
}

// Costs that go with the pixel count alone, without noise, from one that fits
// at the full share to one that fits nowhere: the share settles and stays.
TEST(RenderShare, SettlesWithoutOscillating) {
  for (double full_cost : {20.0, 40.0, 60.0, 120.0, 400.0}) {
    for (double output : {0.0, 5.0, 13.0}) {
      const std::string what = "full cost " + std::to_string(full_cost) + ", output " + std::to_string(output);
      Machine machine{output + 1.0, full_cost, output};
      Simulation sim(machine);
      sim.noise = 0.0;
      sim.run_until(300.0);
      expect_settled(sim.shares, 60, machine, what);
      int changes = 0;
      for (size_t second = 61; second < sim.shares.size(); ++second)
        if (sim.shares[second] != sim.shares[second - 1]) ++changes;
      // At most a try one step up and back after each wait (30, 60 and 120 s).
      EXPECT_LE(changes, 6) << what;
    }
  }
}

// A try one step up that misses steps back; that share is left alone 30 s,
// then tried again, and after each further miss left alone twice as long.
TEST(RenderShare, LeavesAShareThatMissedAloneForAWhile) {
  // 0.4 takes 29 ms, 0.45 takes 35.4 ms: over the 1/30 s budget.
  const Machine machine{5.0, 150.0};
  Simulation sim(machine);
  sim.noise = 0.0;
  sim.run_until(500.0);
  std::vector<size_t> tries;  // the seconds the share went to 0.45
  for (size_t second = 1; second < sim.shares.size(); ++second)
    if (steps_of(sim.shares[second]) == 9 && steps_of(sim.shares[second - 1]) != 9) tries.push_back(second);
  ASSERT_GE(tries.size(), 3u);
  for (size_t i = 1; i < tries.size(); ++i) {
    const double wait = kFailMemory * static_cast<double>(1u << (i - 1));
    EXPECT_GE(static_cast<double>(tries[i] - tries[i - 1]), std::min(wait, kMaxFailMemory)) << "try " << i;
    EXPECT_LE(static_cast<double>(tries[i] - tries[i - 1]), std::min(wait, kMaxFailMemory) + 6.0) << "try " << i;
  }
  expect_settled(sim.shares, 20, machine, "between the tries");
}

// A machine that changes halfway: the share follows within a minute and a
// half (a share that missed is left alone 30 s, the refresh rate found out of
// reach as long).
TEST(RenderShare, FollowsAMachineThatChanges) {
  struct Case {
    const char* what;
    Machine before, after;
  };
  const Case cases[] = {
      {"a machine that gets quiet rises", {30.0, 120.0, 13.0}, {12.0, 42.0, 13.0}},
      {"a machine that gets busy shrinks", {12.0, 42.0, 13.0}, {30.0, 120.0, 13.0}},
      {"a machine that gets quiet enough for 60 Hz aims at it again",
       {18.0, 48.0, 3.0, 0.0, 1.0, 60.0},
       {5.0, 36.0, 3.0, 0.0, 1.0, 60.0}},
      {"a machine that gets too busy for 60 Hz aims at 30",
       {5.0, 36.0, 3.0, 0.0, 1.0, 60.0},
       {18.0, 48.0, 3.0, 0.0, 1.0, 60.0}},
  };
  for (const Case& c : cases) {
    Simulation sim(c.before);
    sim.run_until(150.0);
    expect_settled(sim.shares, 60, c.before, std::string(c.what) + ", before");
    sim.switch_to(c.after);
    sim.run_until(400.0);
    expect_settled(sim.shares, 240, c.after, std::string(c.what) + ", after");
  }
}

TEST(RenderShare, FrameBudget) {
  EXPECT_DOUBLE_EQ(frame_budget_ms(60.0), 1000.0 / 60.0);
  EXPECT_DOUBLE_EQ(frame_budget_ms(144.0), 1000.0 / 144.0);
  EXPECT_DOUBLE_EQ(frame_budget_ms(std::nullopt), 1000.0 / 30.0);
  EXPECT_DOUBLE_EQ(frame_budget_ms(0.0), 1000.0 / 30.0);
  EXPECT_DOUBLE_EQ(frame_budget_ms(std::numeric_limits<double>::quiet_NaN()), 1000.0 / 30.0);
}

TEST(RenderShare, OffscreenPixels) {
  struct Case {
    uint32_t width, height;
    float scale;
    uint32_t expected_width, expected_height;
  };
  const Case cases[] = {
      {1440, 900, 1.0f, 1440, 900}, {1440, 900, 0.5f, 720, 450}, {1440, 900, 0.25f, 360, 225},
      {2880, 1800, 0.3f, 864, 540}, {5, 3, 0.5f, 3, 2},          {1, 1, 0.05f, 1, 1},
      {1441, 901, 1.0f, 1441, 901},
  };
  for (const Case& c : cases) {
    ViewSize view;
    view.pixel_width = c.width;
    view.pixel_height = c.height;
    view.render_share = c.scale;
    const std::array<uint32_t, 2> size = offscreen_pixels(view);
    EXPECT_EQ(size[0], c.expected_width) << c.width << "x" << c.height << " at " << c.scale;
    EXPECT_EQ(size[1], c.expected_height) << c.width << "x" << c.height << " at " << c.scale;
  }
}

TEST(RenderShare, RunSettings) {
  EXPECT_TRUE(make_render_share(std::nullopt, true).adaptive);
  EXPECT_EQ(make_render_share(std::nullopt, true).share, 1.0f);
  EXPECT_FALSE(make_render_share(std::nullopt, false).adaptive);
  EXPECT_EQ(make_render_share(std::nullopt, false).share, 1.0f);
  for (bool window : {true, false}) {
    RenderShare fixed = make_render_share(0.5f, window);
    EXPECT_FALSE(fixed.adaptive);
    EXPECT_EQ(fixed.share, 0.5f);
  }
}

GpuLoad load_of(double offscreen_ms, double output_ms, uint32_t frames) {
  return GpuLoad{(offscreen_ms + output_ms) * frames, output_ms * frames, frames};
}

// Ticks at `fps` from `from` (exclusive) to `to` (inclusive), the GPU timer
// reading back each frame's figures; true when the share changed on the way.
bool frames_until(RenderShare& rs, double from, double to, double fps, double offscreen_ms, double output_ms) {
  bool changed = false;
  const int frames = static_cast<int>(std::lround((to - from) * fps));
  for (int i = 1; i <= frames; ++i) {
    rs.load.busy_ms += offscreen_ms + output_ms;
    rs.load.output_ms += output_ms;
    ++rs.load.frames;
    changed = render_share_tick(rs, i == frames ? to : from + i / fps) || changed;
  }
  return changed;
}

TEST(RenderShare, DecidesOnceASecondAndLetsAChangeSettle) {
  RenderShare rs = make_render_share(std::nullopt, true);
  EXPECT_FALSE(render_share_tick(rs, 0.0));  // starts the period
  rs.load = load_of(215.0, 13.0, 4);
  EXPECT_FALSE(render_share_tick(rs, 0.5));
  EXPECT_EQ(rs.share, 1.0f);
  EXPECT_TRUE(render_share_tick(rs, 1.0));
  EXPECT_EQ(rs.share, 0.25f);
  EXPECT_EQ(rs.load.frames, 0u);
  // The next second still reads back frames of the old size: no decision.
  rs.load = load_of(215.0, 13.0, 4);
  EXPECT_FALSE(render_share_tick(rs, 2.0));
  EXPECT_EQ(rs.share, 0.25f);
  // Then a second without figures keeps the share.
  EXPECT_FALSE(render_share_tick(rs, 3.0));
  // A second of 40 frames (25 ms each) has margin: one step up, decided at
  // its end.
  EXPECT_FALSE(frames_until(rs, 3.0, 3.99, 40.0, 3.3, 13.0));
  EXPECT_TRUE(frames_until(rs, 3.99, 4.0, 100.0, 3.3, 13.0));
  EXPECT_NEAR(rs.share, 0.3f, 1e-6);

  RenderShare fixed = make_render_share(0.5f, true);
  fixed.load = load_of(215.0, 13.0, 4);
  EXPECT_FALSE(render_share_tick(fixed, 0.0));
  EXPECT_FALSE(render_share_tick(fixed, 5.0));
  EXPECT_EQ(fixed.share, 0.5f);
}

// The frames of a second decide over the GPU time: a second of 20 frames is
// over the budget though the GPU's 20 ms fit; a period that held a pause (a
// minimised window) leaves the frames out and the GPU time decides.
TEST(RenderShare, TheFramePeriodDecides) {
  RenderShare busy = make_render_share(std::nullopt, true);
  render_share_tick(busy, 0.0);
  EXPECT_TRUE(frames_until(busy, 0.0, 1.0, 20.0, 15.0, 5.0));
  EXPECT_LT(busy.share, 1.0f);

  RenderShare paused = make_render_share(std::nullopt, true);
  paused.share = 0.5f;
  render_share_tick(paused, 0.0);
  EXPECT_FALSE(frames_until(paused, 0.0, 0.5, 30.0, 20.0, 13.0));
  EXPECT_FALSE(frames_until(paused, 0.5, 10.0, 1.0 / 9.5, 20.0, 13.0));
  EXPECT_EQ(paused.share, 0.5f);
}

// The aim: the display's refresh period, 1/30 s when unknown, and 1/30 s
// once even the floor misses the refresh rate; a new rate is aimed at afresh.
TEST(RenderShare, AimsAtTheRefreshRate) {
  RenderShare rs = make_render_share(std::nullopt, true);
  EXPECT_DOUBLE_EQ(aimed_period_ms(rs), 1000.0 / 30.0);
  set_display_refresh(rs, 60.0);
  EXPECT_DOUBLE_EQ(aimed_period_ms(rs), 1000.0 / 60.0);
  // At the floor, frames of 25 ms miss 60 a second: 30 is aimed at.
  rs.share = kRenderShareFloor;
  render_share_tick(rs, 0.0);
  frames_until(rs, 0.0, 1.0, 40.0, 5.0, 13.0);
  EXPECT_TRUE(rs.refresh_out_of_reach);
  EXPECT_DOUBLE_EQ(aimed_period_ms(rs), 1000.0 / 30.0);
  set_display_refresh(rs, 60.0);
  EXPECT_TRUE(rs.refresh_out_of_reach);
  set_display_refresh(rs, 75.0);
  EXPECT_FALSE(rs.refresh_out_of_reach);
  EXPECT_DOUBLE_EQ(aimed_period_ms(rs), 1000.0 / 75.0);
  set_display_refresh(rs, std::nullopt);
  EXPECT_DOUBLE_EQ(aimed_period_ms(rs), 1000.0 / 30.0);
  // A display slower than 30 a second out of reach keeps its own period.
  RenderShare slow = make_render_share(std::nullopt, true);
  set_display_refresh(slow, 24.0);
  slow.refresh_out_of_reach = true;
  EXPECT_DOUBLE_EQ(aimed_period_ms(slow), 1000.0 / 24.0);
}

// The output's share of the GPU time is the passes marked as drawing into the
// output, whatever their names.
TEST(RenderShare, GpuLoadSplitsOutputPasses) {
  constexpr PassTarget kOutput = PassTarget::Output;
  struct Case {
    const char* what;
    std::vector<PassTime> passes;
    double output_ms;  // per frame
  };
  const Case cases[] = {
      {"the app's output pass and the chrome pass",
       {{"scene", 10.0}, {"temporal", 2.0}, {"final", 3.0, kOutput}, {"chrome", 0.5, kOutput}},
       3.5},
      {"an output pass of another name", {{"scene", 10.0}, {"present", 3.0, kOutput}, {"final", 2.5}}, 3.0},
      {"no pass into the output", {{"scene", 10.0}, {"final", 5.5}}, 0.0},
  };
  for (const Case& c : cases) {
    GpuLoad load;
    GpuFrameTiming frame;
    frame.passes = c.passes;
    frame.busy = 15.5;
    add_gpu_load(load, frame);
    add_gpu_load(load, frame);
    EXPECT_EQ(load.frames, 2u) << c.what;
    EXPECT_DOUBLE_EQ(load.busy_ms, 31.0) << c.what;
    EXPECT_DOUBLE_EQ(load.output_ms, 2.0 * c.output_ms) << c.what;
  }
}

}  // namespace
}  // namespace kestro
