// The runtime's side of its messages: saying one.
#pragma once

#include <initializer_list>
#include <string_view>

#include <kestro/log.h>

namespace kestro {

// Says the message: message_text(id, values) to the handler.
void say(Message id, std::initializer_list<std::string_view> values = {});

// Says a message whose text is made already (by message_text, or a text that
// is its value whole).
void say_text(Message id, std::string_view text);

}  // namespace kestro
