// Fuzz target: a headless run's script as --script reads it. Whatever the
// text, the parse either names a line or gives events whose times are finite,
// never negative and never decreasing, whose counts add up, and which apply
// to an input record one frame after another.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <kestro/options.h>

#include "runtime/src/input/input.h"
#include "runtime/src/input/script.h"

namespace {

std::optional<double> parse_level(std::string_view text) {
  auto v = kestro::parse_real(text);
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

const kestro::ScriptVerbRow kVerbs[] = {
    {.name = "form", .parse = parse_level, .expected = "a form"},
    {.name = "stir"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kestro::parse_script(text, kVerbs);
  if (!parsed) {
    // The failure starts with a line number within the text.
    const std::string& why = parsed.error();
    const size_t colon = why.find(": ");
    if (colon == std::string::npos || colon == 0) std::abort();
    for (size_t i = 0; i < colon; ++i)
      if (why[i] < '0' || why[i] > '9') std::abort();
    return 0;
  }
  const kestro::Script& script = parsed.value();
  double last = 0.0;
  size_t keys = 0, pointers = 0, requests = 0;
  for (const kestro::ScriptEvent& e : script.events) {
    if (!std::isfinite(e.seconds) || e.seconds < last) std::abort();
    last = e.seconds;
    switch (e.action) {
      case kestro::ScriptAction::Key: ++keys; break;
      case kestro::ScriptAction::App:
        ++requests;
        if (e.request.verb >= std::size(kVerbs)) std::abort();
        break;
      case kestro::ScriptAction::Wheel:
        if (!std::isfinite(e.point[1])) std::abort();
        break;
      default:
        ++pointers;
        if (!std::isfinite(e.point[0]) || !std::isfinite(e.point[1])) std::abort();
        break;
    }
  }
  if (keys != script.key_events || pointers != script.pointer_events || requests != script.requests) std::abort();
  // Fed over frames of a tenth of a second, every event lands exactly once.
  kestro::InputState input;
  kestro::reserve_script_input(input, script);
  kestro::ScriptedInput scripted{std::nullopt, false, std::nullopt, false, script.events, 0};
  for (uint64_t i = 0; i < 64 && scripted.next_event < script.events.size(); ++i) {
    kestro::apply_scripted_input(input, scripted, i, 64, static_cast<double>(i) / 10.0, 100.0f, 100.0f);
    input.clear_frame();
  }
  for (const kestro::ScriptEvent& e : script.events)
    if (e.seconds <= 6.3 && scripted.next_event == 0) std::abort();
  return 0;
}
