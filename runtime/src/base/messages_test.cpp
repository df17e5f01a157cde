/*
 * Checks how message texts are filled in and where they are delivered. The first test compares
 * message_text with whole expected strings; the second installs a handler that records into a
 * Heard object, says messages both ways and then goes back to standard error, capturing that
 * stream to see which side received them. The handler is shared by the whole process, so it has to
 * be unset before the Heard object goes away.
 */
#include "runtime/src/base/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/src/base/test_messages.h"

namespace kestro {
namespace {

TEST(RuntimeMessages, TextsFillTheirPlacesInOrder) {
  const struct {
    Message id;
    std::vector<std::string_view> values;
    std::string text;
  } cases[] = {
      {Message::NoGpu, {"no adapter"}, "no GPU: no adapter"},
      {Message::NoSurface, {}, "the window has no surface"},
      {Message::FrameTooLarge, {"--size 9x9", "too big"}, "--size 9x9: too big"},
      {Message::RecordingInterrupted,
       {"SIGINT", "3 frames are", "a.partial.mp4"},
       "the recording was interrupted by SIGINT: its first 3 frames are saved in a.partial.mp4"},
      // A missing value leaves its place empty; a value with braces is not read as a place.
      {Message::RenderingFailed, {"{}"}, "{}: "},
      {Message::Rebuilding, {"left out"}, "rebuilding the GPU device, the surface and the app"},
  };
  for (const auto& c : cases) {
    // An initializer_list can't be made from a vector of any length, so each count is spelled out.
    // The default branch reads exactly three values: a case with four needs a branch of its own.
    std::string text;
    switch (c.values.size()) {
      case 0: text = message_text(c.id); break;
      case 1: text = message_text(c.id, {c.values[0]}); break;
      case 2: text = message_text(c.id, {c.values[0], c.values[1]}); break;
      default: text = message_text(c.id, {c.values[0], c.values[1], c.values[2]}); break;
    }
    EXPECT_EQ(text, c.text) << message_format(c.id);
  }
}

TEST(RuntimeMessages, AnAppsHandlerTakesThemInsteadOfStandardError) {
  Heard heard;
  const MessageSink before = set_message_handler(hear, &heard);
  // Holds only if no earlier test in the process left a handler set.
  EXPECT_EQ(before.handler, nullptr);
  ::testing::internal::CaptureStderr();
  say(Message::NoWindow, {"none here"});
  say_text(Message::RunStopped, "a text made already");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::vector<std::pair<Message, std::string>> expected = {{Message::NoWindow, "no window: none here"},
                                                                 {Message::RunStopped, "a text made already"}};
  EXPECT_EQ(heard.messages, expected);

  // A null handler restores the tagged lines on standard error.
  const MessageSink set = set_message_handler(nullptr);
  EXPECT_EQ(set.handler, &hear);
  EXPECT_EQ(set.user, &heard);
  ::testing::internal::CaptureStderr();
  say(Message::NoWindow, {"none here"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kestro] no window: none here\n");
  // Still the two from before: the last message went to standard error only.
  EXPECT_EQ(heard.messages.size(), 2u);
}

}  // namespace
}  // namespace kestro
