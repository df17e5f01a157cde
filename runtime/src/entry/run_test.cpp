#include "runtime/src/entry/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/src/base/messages.h"
#include "runtime/src/base/test_files.h"

namespace kestro {
namespace {

struct Heard {
  std::vector<std::pair<Message, std::string>> messages;
};

void hear(void* user, Message id, std::string_view text) {
  static_cast<Heard*>(user)->messages.emplace_back(id, std::string(text));
}

// Headless runs that stop before anything renders return their status to the
// caller, which can run again; their line goes to the app's handler.
TEST(Run, AHeadlessRunThatStopsReturnsItsStatusAndTellsTheHandler) {
  testing::TempDir dir;
  const std::string picture = dir.file("out.txt");
  const std::string video = dir.file("out.avi");
  const struct {
    std::vector<std::string> args;
    Message id;
    std::string text;
  } cases[] = {
      {{"--capture", picture},
       Message::OutputUnwritable,
       "the capture didn't save: " + picture +
           ": the extension .txt names no picture format this program writes (.png, .jpg, .jpeg, .jfif or .webp)"},
      {{"--record", video},
       Message::OutputUnwritable,
       "the recording can't be saved: " + video +
           ": the extension .avi names no video format this program writes (.mp4 or .webm)"},
  };
  Heard heard;
  const MessageSink before = set_message_handler(hear, &heard);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"app", "--size", "32x20", "--scale", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunOptions options = parse_run_options(args, std::nullopt);
    ASSERT_FALSE(is_window(options)) << c.args[0];
    ::testing::internal::CaptureStderr();
    // Twice in the same process: the first run did not end it.
    const int first = run(AppConfig{}, options);
    const int second = run(AppConfig{}, options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.args[0];
    EXPECT_EQ(first, 1) << c.args[0];
    EXPECT_EQ(second, 1) << c.args[0];
    const std::vector<std::pair<Message, std::string>> expected = {{c.id, c.text}, {c.id, c.text}};
    EXPECT_EQ(heard.messages, expected) << c.args[0];
    heard.messages.clear();
  }
  set_message_handler(before.handler, before.user);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

}  // namespace
}  // namespace kestro
