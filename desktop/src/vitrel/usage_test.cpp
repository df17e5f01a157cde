#include "desktop/src/vitrel/usage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace vitrel {
namespace {

TEST(Usage, HelpAndVersionAreFlagsAnywhereAndTheFirstDecides) {
  struct Case {
    std::vector<std::string> args;
    std::optional<InfoRequest> request;
  };
  const Case cases[] = {
      {{"vitrel"}, std::nullopt},
      {{"vitrel", "--help"}, InfoRequest::Help},
      {{"vitrel", "--version"}, InfoRequest::Version},
      {{"vitrel", "--capture", "out.png", "--help"}, InfoRequest::Help},
      // Even as another option's value: nothing runs.
      {{"vitrel", "--capture", "--help"}, InfoRequest::Help},
      {{"vitrel", "--version", "--help"}, InfoRequest::Version},
      {{"vitrel", "--help", "--version"}, InfoRequest::Help},
      // Whole, case-sensitive matches only.
      {{"vitrel", "--HELP", "-h", "--help=1", "--versions", "help"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(info_request(c.args), c.request) << c.args.back();
  }
}

TEST(Usage, NamesEveryOptionOnLinesThatFitATerminal) {
  const std::string text = usage_text();
  for (const char* option :
       {"--fullscreen", "--present", "--latency",   "--stats", "--reduced-motion", "--clean",      "--yaw",
        "--form",       "--palette", "--capture",   "--at",    "--size",           "--scale",      "--fps",
        "--move",       "--orbit",   "--pointer",   "--press", "--bench",          "--frames",     "--warmup",
        "--json",       "--compare", "--tolerance", "--help",  "--version",        "KESTRO_STATS", "--listen",
        "--record"}) {
    EXPECT_NE(text.find(std::string("  ") + option), std::string::npos) << option;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(version_text("0.1.0"), "vitrel 0.1.0\n");
}

}  // namespace
}  // namespace vitrel
