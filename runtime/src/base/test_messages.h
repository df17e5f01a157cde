// Messages for tests: a handler that keeps every message it is given, with
// its id, instead of printing it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/src/base/messages.h"

namespace kestro {

struct Heard {
  std::vector<std::pair<Message, std::string>> messages;
};

// The handler: `user` is the Heard that keeps them.
inline void hear(void* user, Message id, std::string_view text) {
  static_cast<Heard*>(user)->messages.emplace_back(id, std::string(text));
}

}  // namespace kestro
