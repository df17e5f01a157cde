/*
 * Runs the entry point in ways that must fail early and checks the text made for --help and
 * --version. The first two tests install a Heard as the message handler, call run twice, put the
 * old handler back and compare what was heard with the returned status. They need nothing on
 * standard error, because the messages belong to the handler. The last test builds its text
 * straight from an AppConfig and starts no run.
 */
#include "runtime/src/entry/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/src/base/messages.h"
#include "runtime/src/base/test_files.h"
#include "runtime/src/base/test_messages.h"

namespace kestro {
namespace {

// Headless runs that stop before anything renders return their status to the
// caller, which can run again; their line goes to the app's handler.
TEST(Run, AHeadlessRunThatStopsReturnsItsStatusAndTellsTheHandler) {
  testing::TempDir dir;
  // The extension is what makes the run stop: .txt is no picture format and .avi no video format
  // that can be written, so each case ends with status 1.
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
  // Collects each message with its text in order; hear receives its address as the user pointer,
  // so it must outlive the handler's use.
  Heard heard;
  const MessageSink before = set_message_handler(hear, &heard);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"app", "--size", "32x20", "--scale", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunOptions options = parse_run_options(args, std::nullopt);
    // A window run here would open a window instead of failing on the output name, so the test
    // stops first.
    ASSERT_NE(run_kind(options), RunKind::Window) << c.args[0];
    ::testing::internal::CaptureStderr();
    // Twice in the same process: the first run did not end it.
    const int first = run(AppConfig{}, options);
    const int second = run(AppConfig{}, options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.args[0];
    EXPECT_EQ(first, 1) << c.args[0];
    EXPECT_EQ(second, 1) << c.args[0];
    // Two runs with the same options must give the same message twice, one for each run and no
    // others.
    const std::vector<std::pair<Message, std::string>> expected = {{c.id, c.text}, {c.id, c.text}};
    EXPECT_EQ(heard.messages, expected) << c.args[0];
    // Emptied after each case so that the next comparison sees only its own two messages.
    heard.messages.clear();
  }
  set_message_handler(before.handler, before.user);
  // A refused output must leave nothing behind, not even an empty or partly written file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// A window run whose window system doesn't start returns status 1 after its
// message, and can be run again.
TEST(Run, AWindowRunThatCantStartReturnsItsStatusAndTellsTheHandler) {
  const char* set = std::getenv("SDL_VIDEODRIVER");
  // Copied into a string because the setenv that follows may invalidate the pointer getenv
  // returned. An absent value is kept apart from an empty one, so the variable can be unset again
  // afterwards.
  const std::optional<std::string> driver = set ? std::optional<std::string>(set) : std::nullopt;
  ::setenv("SDL_VIDEODRIVER", "kestro-test-none", 1);
  Heard heard;
  const MessageSink before = set_message_handler(hear, &heard);
  const std::vector<std::string> args = {"app"};
  const RunOptions options = parse_run_options(args, std::nullopt);
  ASSERT_EQ(run_kind(options), RunKind::Window);
  ::testing::internal::CaptureStderr();
  const int first = run(AppConfig{}, options);
  const int second = run(AppConfig{}, options);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  set_message_handler(before.handler, before.user);
  if (driver) {
    ::setenv("SDL_VIDEODRIVER", driver->c_str(), 1);
  } else {
    ::unsetenv("SDL_VIDEODRIVER");
  }
  // The results are checked only after the handler and the variable are back, so the ASSERT below
  // can end the test without leaving either changed.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  ASSERT_EQ(heard.messages.size(), 2u);
  for (const auto& [id, text] : heard.messages) {
    EXPECT_EQ(id, Message::NoWindowSystem);
    EXPECT_TRUE(text.starts_with("no window: the video driver 'kestro-test-none' (SDL_VIDEODRIVER) doesn't start"))
        << text;
  }
}

// What --help and --version print comes from the app's declaration: its name,
// what it does, and its own rows under its heading beside the runtime's.
TEST(Run, HelpAndVersionComeFromTheAppsDeclaration) {
  AppConfig config;
  config.program = "hello";
  config.about = "Shows a card.\n";
  config.options_heading = "Card";
  config.options = {{.name = "--tint", .value = "COLOR", .help = "the card's colour (default amber)"}};
  const std::string help = help_text(app_command_line(config));
  EXPECT_TRUE(help.starts_with("Usage: hello [OPTION]...\nShows a card.\n")) << help;
  EXPECT_NE(help.find("\nCard:\n  --tint COLOR          the card's colour (default amber)\n"), std::string::npos)
      << help;
  EXPECT_NE(help.find("  --capture PATH"), std::string::npos) << help;
  EXPECT_NE(help.find("  -h, --help"), std::string::npos) << help;
  // The manual's text writes each hyphen of an option name as \-, so the search is for \-\-tint
  // and not for --tint.
  EXPECT_NE(manual_options(app_command_line(config)).find("\\-\\-tint"), std::string::npos);

  const struct {
    std::string program, version, expected;
  } cases[] = {
      {"hello", "", "hello\n"},
      {"vitrel", "0.1.0", "vitrel 0.1.0\n"},
  };
  // Only the program and the version change between rows. An empty version must add no space after
  // the name.
  for (const auto& c : cases) {
    config.program = c.program;
    config.version = c.version;
    EXPECT_EQ(version_text(config), c.expected);
  }
}

}  // namespace
}  // namespace kestro
