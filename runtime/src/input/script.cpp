/*
 * Reads the text scripts that drive a headless run and replays their events into an InputState.
 * read_script loads the file and parse_script goes through it line by line; each line is cut into
 * words and parse_event turns them into one event or an error, to which the line number and then
 * the path are added on the way out. Times may not go backwards, which lets the events be applied
 * in order later. apply_script_event sends most events through InputState's handlers, and the
 * counts kept in Script let reserve_script_input size the buffers ahead.
 */
#include "runtime/src/input/script.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <kestro/options.h>

#include "runtime/src/base/siphash.h"
#include "runtime/src/format/escape.h"
#include "runtime/src/format/format.h"

namespace kestro {
namespace {

// The key values a script names, in NamedKey's order.
constexpr std::string_view kKeyNames[] = {
    "Alt",     "Control", "Shift", "Meta",     "Enter",  "Tab",       "Space",  "ArrowDown", "ArrowLeft", "ArrowRight",
    "ArrowUp", "End",     "Home",  "PageDown", "PageUp", "Backspace", "Delete", "Escape",    "F1",        "F2",
    "F3",      "F4",      "F5",    "F6",       "F7",     "F8",        "F9",     "F10",       "F11",       "F12",
};
// parse_key casts an index in this table to NamedKey. The check catches a missing or extra entry,
// but not two entries in the wrong order.
static_assert(std::size(kKeyNames) == static_cast<size_t>(NamedKey::F12) + 1);

// Counting '\r' as blank lets files with CRLF line ends read the same; '\n' never gets here, since
// parse_script splits on it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The line's words, up to a word starting with '#'; at most kMostWords, the
// count saying how many there were.
constexpr size_t kMostWords = 5;
// The words are views into the script's text and are valid only while it is. count can exceed
// kMostWords, so it must be checked before it is used as an index.
struct Words {
  std::array<std::string_view, kMostWords> word{};
  size_t count = 0;
};

Words split_words(std::string_view line) {
  Words words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    // '#' starts a comment only at the start of a word: "a#b" is one word, while "key #" leaves
    // the verb without an argument.
    if (i == line.size() || line[i] == '#') break;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (words.count < kMostWords) words.word[words.count] = line.substr(start, i - start);
    ++words.count;
  }
  return words;
}

std::string quoted(std::string_view text) { return "'" + escaped(text) + "'"; }

// The length of the UTF-8 sequence `text` starts with, when it is one whole
// code point (not a surrogate, not beyond U+10FFFF, in its shortest form).
size_t code_point_length(std::string_view text) {
  // 0 means empty, cut short or malformed. Bytes after the first code point are not looked at; the
  // caller compares the length for that.
  if (text.empty()) return 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  size_t n = 0;
  uint32_t c = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms, and leads above F4
  // because they lie beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF)
    n = 2, c = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF)
    n = 3, c = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4)
    n = 4, c = lead & 0x07;
  else
    return 0;
  if (text.size() < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 0x03 and gives (0x03 << 6) | 0x29 =
    // 0xE9.
    c = (c << 6) | (byte(k) & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 would be an overlong zero, ED A0 80 the
  // surrogate U+D800.
  if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return 0;
  return n;
}

// A key value in any case, or one printable character.
std::optional<Key> parse_key(std::string_view name) {
  for (size_t k = 0; k < std::size(kKeyNames); ++k)
    if (equals_ignoring_case(name, kKeyNames[k])) return Key::named(static_cast<NamedKey>(k));
  // The name must not be empty: 0 would equal 0 here and name[0] would read past the end.
  // split_words yields no empty words, and parse_event checks that the argument is there first.
  if (code_point_length(name) != name.size()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(name[0]);
  // The limit is 0x21, not 0x20, so a blank is refused as a character; the space key is written
  // Space.
  if (lead < 0x21 || lead == 0x7F) return std::nullopt;
  // U+0080..U+009F encode as C2 80..C2 9F.
  if (lead == 0xC2 && static_cast<unsigned char>(name[1]) <= 0x9F) return std::nullopt;
  return Key::character(name);
}

std::optional<float> parse_coordinate(std::string_view text) {
  auto value = parse_real_f32(text);
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

// The built-in verbs are spelled out here and tested one by one in parse_event, so a new one has
// to be added in both places.
std::string verb_list(std::span<const ScriptVerbRow> app_verbs) {
  std::string list = "key, pointer, press, release, wheel";
  for (const ScriptVerbRow& row : app_verbs) list += ", " + std::string(row.name);
  return list;
}

// The count of arguments a verb takes, against what the line gave.
std::optional<std::string> arguments_wrong(std::string_view verb, size_t given, size_t wanted, std::string_view what) {
  // The text in what is used only when some argument is wanted, so verbs without any may pass an
  // empty one.
  if (given == wanted) return std::nullopt;
  if (wanted == 0) return std::string(verb) + " takes nothing after it";
  return std::string(verb) + " takes " + std::string(what);
}

// One line's event, or why it doesn't read.
Result<ScriptEvent> parse_event(const Words& words, double earliest, std::span<const ScriptVerbRow> app_verbs) {
  // Needs at least one word, which parse_script ensures by skipping lines without any.
  ScriptEvent event;
  const std::string_view time = words.word[0];
  const auto seconds = parse_real(time);
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0)
    return Failure{quoted(time) + " is not a time in seconds (a number at or after 0)"};
  // Equal times are fine: such events keep their order in the file.
  if (*seconds < earliest) {
    std::string text = "the time " + quoted(time) + " comes before the previous event's ";
    append_plain(text, earliest);
    return Failure{text};
  }
  event.seconds = *seconds;
  if (words.count < 2) return Failure{"no verb after the time"};
  const std::string_view verb = words.word[1];
  // Can't wrap around, since the check above guarantees two words. Any argument is read only once
  // arguments_wrong has accepted the count.
  const size_t given = words.count - 2;
  const std::string_view first = given > 0 ? words.word[2] : std::string_view();
  if (verb == "key") {
    if (auto wrong = arguments_wrong(verb, given, 1, "one key name")) return Failure{*wrong};
    auto key = parse_key(first);
    if (!key) return Failure{quoted(first) + " is not a key (a key value such as ArrowUp or Space, or one character)"};
    event.action = ScriptAction::Key;
    event.key = *key;
    return event;
  }
  if (verb == "pointer") {
    if (auto wrong = arguments_wrong(verb, given, 2, "X and Y in logical pixels")) return Failure{*wrong};
    const auto x = parse_coordinate(first);
    const auto y = parse_coordinate(words.word[3]);
    if (!x) return Failure{quoted(first) + " is not a finite number"};
    if (!y) return Failure{quoted(words.word[3]) + " is not a finite number"};
    event.action = ScriptAction::Pointer;
    event.point = {*x, *y};
    return event;
  }
  if (verb == "press" || verb == "release") {
    if (auto wrong = arguments_wrong(verb, given, 0, "")) return Failure{*wrong};
    event.action = verb == "press" ? ScriptAction::Press : ScriptAction::Release;
    return event;
  }
  if (verb == "wheel") {
    if (auto wrong = arguments_wrong(verb, given, 1, "DY in pixels")) return Failure{*wrong};
    const auto dy = parse_coordinate(first);
    if (!dy) return Failure{quoted(first) + " is not a finite number"};
    event.action = ScriptAction::Wheel;
    // Only the vertical delta can be scripted; the horizontal one stays 0.
    event.point = {0.0f, *dy};
    return event;
  }
  // The built-in verbs were tried first, so an application verb of the same name would never be
  // reached.
  for (size_t k = 0; k < app_verbs.size(); ++k) {
    const ScriptVerbRow& row = app_verbs[k];
    if (verb != row.name) continue;
    event.action = ScriptAction::App;
    // The request carries the row's index, so whoever handles it must use the same table in the
    // same order.
    event.request.verb = static_cast<uint32_t>(k);
    // A row without a parser is a verb without an argument; its request keeps the default value.
    if (!row.parse) {
      if (auto wrong = arguments_wrong(verb, given, 0, "")) return Failure{*wrong};
      return event;
    }
    if (auto wrong = arguments_wrong(verb, given, 1, row.expected)) return Failure{*wrong};
    const auto value = row.parse(first);
    if (!value) return Failure{quoted(first) + " is not " + std::string(row.expected)};
    event.request.value = *value;
    return event;
  }
  return Failure{quoted(verb) + " is not a verb (" + verb_list(app_verbs) + ")"};
}

}  // namespace

Result<Script> parse_script(std::string_view text, std::span<const ScriptVerbRow> app_verbs) {
  Script script;
  size_t number = 0;
  double earliest = 0.0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so errors give the line number an editor
    // shows.
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a line end; then everything left is removed and the loop stops.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const Words words = split_words(line);
    if (words.count == 0) continue;
    // No verb uses all five words, so a line with one argument too many still gets its verb's own
    // message: "1 pointer 1 2 3" is told that pointer takes X and Y. Only longer lines end here.
    if (words.count > kMostWords) return Failure{std::to_string(number) + ": too many words"};
    auto event = parse_event(words, earliest, app_verbs);
    if (!event) return Failure{std::to_string(number) + ": " + event.error()};
    earliest = event.value().seconds;
    // These counts size the buffers in reserve_script_input. Wheel events have none, because they
    // only add to a sum.
    switch (event.value().action) {
      case ScriptAction::Key: ++script.key_events; break;
      case ScriptAction::App: ++script.requests; break;
      case ScriptAction::Wheel: break;
      default: ++script.pointer_events; break;
    }
    script.events.push_back(std::move(event.value()));
  }
  return script;
}

namespace {
constexpr uint64_t kScriptDigestKey0 = 0x6b657374726f2d73ull;  // "kestro-s"
constexpr uint64_t kScriptDigestKey1 = 0x6372697074732d31ull;  // "cripts-1"
}  // namespace

Result<Script> read_script(const std::string& path, std::span<const ScriptVerbRow> app_verbs) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return Failure{escaped(path) + ": doesn't open: " + std::strerror(errno)};
  std::string text;
  char chunk[65536];
  bool too_large = false;
  while (size_t n = std::fread(chunk, 1, sizeof chunk, file)) {
    // Tested before appending, so text never grows past the limit; a file of exactly that size is
    // accepted.
    if (text.size() + n > kMostScriptBytes) {
      too_large = true;
      break;
    }
    text.append(chunk, n);
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(file);
  if (too_large) return Failure{escaped(path) + ": holds more than 16 MiB: not a script"};
  if (failed) return Failure{escaped(path) + ": doesn't read: " + std::strerror(error)};
  auto script = parse_script(text, app_verbs);
  if (!script) return Failure{escaped(path) + ":" + script.error()};
  // Taken over the raw bytes, so even a changed comment or blank gives a different digest.
  script.value().bytes_digest = siphash13(kScriptDigestKey0, kScriptDigestKey1, text.data(), text.size());
  return script;
}

void apply_script_event(InputState& input, const ScriptEvent& event, double t) {
  switch (event.action) {
    case ScriptAction::Key: {
      // Space is a named key but still types a character, so its text has to be supplied here;
      // other named keys type nothing.
      const bool space = event.key.kind == KeyKind::Named && event.key.code == static_cast<uint32_t>(NamedKey::Space);
      const std::string_view produced = event.key.kind == KeyKind::Character ? std::string_view(event.key.text)
                                        : space                              ? std::string_view(" ")
                                                                             : std::string_view();
      // Press and release come in one step: the key is in both pressed_keys and released_keys for
      // this frame but is not held afterwards.
      input.key(t, event.key, true, false, produced);
      input.key(t, event.key, false, false, {});
      return;
    }
    case ScriptAction::Pointer: input.pointer_move(t, event.point[0], event.point[1]); return;
    // Goes through the normal button path, so a scripted press and release can make a click under
    // the same distance rule as a real one.
    case ScriptAction::Press: input.button(t, MouseButton::Left, true); return;
    case ScriptAction::Release: input.button(t, MouseButton::Left, false); return;
    // The web's sign: positive scrolls down, which InputState::wheel takes
    // from the window's opposite sign.
    case ScriptAction::Wheel: input.wheel(t, 0.0f, -event.point[1], true, 1.0f); return;
    case ScriptAction::App: input.requests.push_back(event.request); return;
  }
}

void reserve_script_input(InputState& input, const Script& script) {
  // Sized for the worst case, in which every event of the script falls into one frame, so that
  // replaying needn't reallocate.
  input.pressed_keys.reserve(input.pressed_keys.size() + script.key_events);
  input.released_keys.reserve(input.released_keys.size() + script.key_events);
  input.held_keys.reserve(input.held_keys.size() + script.key_events);
  // The 2 extra are for apply_scripted_input itself, which can add a Move and, on frame 0, a
  // Press.
  input.pointer_events.reserve(input.pointer_events.size() + script.pointer_events + 2);
  input.requests.reserve(input.requests.size() + script.requests);
  // A key types at most one code point, which takes up to 4 bytes in UTF-8.
  input.typed_text.reserve(input.typed_text.size() + 4 * script.key_events);
}

}  // namespace kestro
