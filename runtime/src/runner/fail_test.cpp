/*
 * Checks, in a child process, that fail_and_exit prints exactly the tagged line and exits with 1.
 */
#include "runtime/src/runner/fail.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(FailDeathTest, PrintsTheTaggedLineAndEndsWithStatusOne) {
  EXPECT_EXIT(fail_and_exit(Message::NoWindow, "no window: none here"), testing::ExitedWithCode(1),
              "^\\[kestro\\] no window: none here\n$");
}

}  // namespace
}  // namespace kestro
