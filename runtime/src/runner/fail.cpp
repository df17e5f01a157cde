/*
 * Says the message, flushes standard error, then leaves through std::exit, which still runs atexit
 * handlers.
 */
#include "runtime/src/runner/fail.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/src/base/messages.h"

namespace kestro {

void fail_and_exit(Message id, const std::string& text) {
  say_text(id, text);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace kestro
