/*
 * Checks both outcomes of KESTRO_ASSERT: a true condition never evaluates the text, a false one
 * ends the process.
 */
#include "runtime/src/base/check.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro {
namespace {

TEST(Check, AHoldingConditionLeavesTheTextUnbuilt) {
  int built = 0;
  auto text = [&] {
    ++built;
    return std::string("never");
  };
  KESTRO_ASSERT(built == 0, text());
  EXPECT_EQ(built, 0);
}

TEST(CheckDeathTest, AFailedConditionPrintsTheTextAndWhereThenAborts) {
  const int index = 7;
  // 7 < 2 fails in a child process, so the abort spares the test run.
  EXPECT_DEATH(KESTRO_ASSERT(index < 2, "internal error: index " + std::to_string(index)),
               "^\\[kestro\\] internal error: index 7 \\(at .*check_test\\.cpp:[0-9]+\\)\n$");
}

}  // namespace
}  // namespace kestro
