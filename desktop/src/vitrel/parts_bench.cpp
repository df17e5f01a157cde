// A recording rendered in parts against the same recording in one run: the
// program run as a farm would run it, one process after another, each
// process's CPU time (user and system, every thread) read from the kernel.
//   build/benchmarks --benchmark_filter=PartsAgainstOneRun
// The counters give the one run's CPU seconds, the parts' together, the
// join's, and the ratio parts / one run (the cost of each part's start-up,
// its stepping over the earlier frames and its warm-up frames); beside them
// the CPU of a run of one frame (the start-up, which each part pays again)
// and the ratio without the extra start-ups. The program is the vitrel
// beside the benchmarks, or $VITREL.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/src/base/test_files.h"

extern char** environ;

namespace {

std::string program() {
  if (const char* given = std::getenv("VITREL")) return given;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vitrel").string();
}

// The CPU seconds of one run of the program, or a negative number when it
// didn't start or failed.
double cpu_seconds_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Ten seconds at 60 fps, at a small size, in `range(0)` parts.
void PartsAgainstOneRun(benchmark::State& state) {
  const int parts = static_cast<int>(state.range(0));
  kestro::testing::TempDir dir;
  const std::string vitrel = program();
  const std::vector<std::string> options = {"--size", "160x100", "--scale", "1", "--fps", "60", "--at", "10"};
  const auto with = [&](std::vector<std::string> head) {
    head.insert(head.begin(), vitrel);
    head.insert(head.end(), options.begin(), options.end());
    return head;
  };
  double whole = 0.0, split = 0.0, join = 0.0, start = 0.0;
  for (auto _ : state) {
    const double one = cpu_seconds_of(with({"--record", dir.file("whole.mp4")}));
    std::vector<std::string> one_frame = with({"--record", dir.file("one.mp4")});
    one_frame.insert(one_frame.begin() + 1, {"--at", "0"});
    const double started = cpu_seconds_of(one_frame);
    double all = 0.0;
    for (int k = 1; k <= parts; ++k) {
      const double part = cpu_seconds_of(
          with({"--record", dir.file("clip.mp4"), "--part", std::to_string(k) + "/" + std::to_string(parts)}));
      all = part < 0.0 || all < 0.0 ? -1.0 : all + part;
    }
    const double joined = cpu_seconds_of(with({"--join", dir.file("clip.mp4")}));
    if (one < 0.0 || started < 0.0 || all < 0.0 || joined < 0.0) {
      state.SkipWithError(("a run of " + vitrel + " failed").c_str());
      return;
    }
    whole += one;
    split += all;
    join += joined;
    start += started;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_run_cpu_s"] = whole / n;
  state.counters["parts_cpu_s"] = split / n;
  state.counters["join_cpu_s"] = join / n;
  state.counters["parts_over_one_run"] = split / whole;
  state.counters["one_frame_run_cpu_s"] = start / n;
  state.counters["without_start_ups"] = (split - (parts - 1) * start) / whole;
}

BENCHMARK(PartsAgainstOneRun)->Arg(4)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
