/*
 * Runs open_url with PATH under the test's control, first with a shell script standing in for the
 * opener, then with no opener to be found. The script writes what it received to a file, and the
 * test polls for that file because open_url returns without waiting for the child.
 */
#include "runtime/src/platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestro::platform {
namespace {

// PATH pointed at a directory of our own for the test's lifetime.
struct PathOverride {
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit PathOverride(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  ~PathOverride() { setenv("PATH", saved.c_str(), 1); }
};

std::string read_when_written(const std::filesystem::path& path) {
  // Waits at most 200 x 20 ms, about 4 s; a file that never appears reads as an empty string and
  // fails the comparison.
  for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OpenUrl, StartsTheOpenerWithTheUrlAsItsOnlyArgument) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestro-opener-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path record = dir / "arguments";
  {
    // Records its argument count, then each argument on its own line.
    std::ofstream script(dir / kUrlOpener);
    // The rename makes the record appear only once complete, so the poll can't read half of it. mv
    // needs its full path because PATH holds just the test's directory.
    script << "#!/bin/sh\n{ echo $#; for a in \"$@\"; do echo \"$a\"; done; } > " << record << ".part\n/bin/mv "
           << record << ".part " << record << "\n";
  }
  chmod((dir / kUrlOpener).c_str(), 0755);
  PathOverride path(dir.string());
  for (const std::string url : {"mailto:studio@vitrel.example", "https://a.example/?q=$(touch pwned) x;y|z&w"}) {
    SCOPED_TRACE(url);
    // Without this the second round would read the first round's record.
    std::filesystem::remove(record);
    ASSERT_TRUE(open_url(url));
    EXPECT_EQ(read_when_written(record), "1\n" + url + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  std::filesystem::remove_all(dir);
}

TEST(OpenUrl, AMissingOpenerSaysWhy) {
  PathOverride path("/nonexistent-kestro-path");
  Status opened = open_url("https://a.example/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory");
}

}  // namespace
}  // namespace kestro::platform
