/*
 * Turns a K/N spec into a frame range and a file name, and describes the run behind a part so that
 * parts of different runs can be told apart. The input files' digests go into the canonical text,
 * the text is hashed into the fingerprint, and both are stored as tags with the range, size, rate
 * and container. Reading reverses each step, so writer and reader must change together:
 * part_file_path with part_of_file_name, part_tags with read_part_tags. When two fingerprints
 * differ, the canonical texts can be compared line by line to say why. The functions share
 * constants but no mutable state.
 */
#include "runtime/src/headless/parts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/src/base/siphash.h"
#include "runtime/src/format/escape.h"

namespace kestro {
namespace {

// A plain decimal count: digits only, at most `most`.
std::optional<uint32_t> plain_count(std::string_view text, uint32_t most) {
  // Nine digits reach at most 999,999,999, which fits in 32 bits, so the loop needs no overflow
  // check. Leading zeros pass, so "003" reads as 3; signs and spaces don't.
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > most) return std::nullopt;
  return value;
}

// Pads to three digits and never cuts: 3 gives "003", 1000 would give "1000". With N at most
// kMostParts the names of one recording's parts have equal length and sort in part order.
std::string three_digits(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%03u", value);
  return text;
}

// Seventeen significant digits are enough for a double to come back bit for bit when
// read_part_tags parses the text.
std::string exact_real(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The rows that only name outputs or say how to split or join the run: the
// same frames whatever their values.
bool left_out_of_fingerprint(std::string_view name) {
  // Names must match whole. An option absent from this list changes the fingerprint whenever it is
  // given, so a new one that can't alter the frames belongs here. --frames can be left out because
  // run_canonical_text writes the frame count itself.
  for (std::string_view left : {"--record", "--capture", "--part", "--join", "--compare", "--tolerance", "--json",
                                "--bench", "--frames", "--warmup", "--stats", "--help", "--version"})
    if (name == left) return true;
  return false;
}

// The keys are fixed so that separate processes get the same digest for the same bytes. Changing
// either one changes every fingerprint, and parts already rendered would no longer match a new
// run.
constexpr uint64_t kFingerprintKey0 = 0x6b657374726f2d70ull;  // "kestro-p"
constexpr uint64_t kFingerprintKey1 = 0x6172742d72756e73ull;  // "art-runs"

// These names are stored in part files: after a rename, read_part_tags would report the tag
// missing in files written before it.
constexpr const char* kFingerprintTag = "KESTRO_FINGERPRINT";
constexpr const char* kOptionsTag = "KESTRO_OPTIONS";
constexpr const char* kPartTag = "KESTRO_PART";
constexpr const char* kFirstFrameTag = "KESTRO_FIRST_FRAME";
constexpr const char* kFramesTag = "KESTRO_FRAMES";
constexpr const char* kSizeTag = "KESTRO_SIZE";
constexpr const char* kFpsTag = "KESTRO_FPS";
constexpr const char* kContainerTag = "KESTRO_CONTAINER";

// The whole text must be the number: "12x", "+5", " 5" and a value past 2^64 - 1 all give nothing.
std::optional<uint64_t> parse_u64(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<PartSpec> parse_part(std::string_view text) {
  const std::string shown = "--part " + std::string(text);
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Failure{shown + ": not K/N (part K of N)"};
  // The bound here is looser than kMostParts on purpose of the message: "1/1000" gets as far as
  // the range check and is told N's limits, while "1/2000000" is only told the form. A second
  // slash stays in N's text and fails as a non-digit.
  const std::optional<uint32_t> k = plain_count(text.substr(0, slash), 1'000'000);
  const std::optional<uint32_t> n = plain_count(text.substr(slash + 1), 1'000'000);
  if (!k || !n) return Failure{shown + ": not K/N (part K of N, two whole numbers)"};
  if (*n < 1 || *n > kMostParts) return Failure{shown + ": N must be from 1 to " + std::to_string(kMostParts)};
  if (*k < 1 || *k > *n) return Failure{shown + ": K must be from 1 to N"};
  return PartSpec{*k, *n};
}

// Each end is computed by the same formula as the next part's start, so the ranges meet without
// gap or overlap. Ten frames in three parts have the bounds 0, 3, 6 and 10, giving counts of 3, 3
// and 4. With fewer frames than parts some are empty: two frames in three parts give 0, 1 and 1.
// It needs 1 <= K <= N, as parse_part ensures; N = 0 would divide by zero.
FrameRange part_range(uint64_t frames, PartSpec part) {
  // (K - 1) F and K F in 128 bits: F may be up to 2^64 - 1.
  const auto at = [&](uint64_t k) {
    // The quotient fits in 64 bits again because k is at most n.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(k) * frames / part.n);
  };
  const uint64_t first = at(part.k - 1);
  return {first, at(part.k) - first};
}

std::string part_file_path(const std::string& out, PartSpec part) {
  return out + ".part-" + three_digits(part.k) + "-of-" + three_digits(part.n) + ".mkv";
}

// Only the form is checked, not the range: a name ending in ".part-9-of-8.mkv" gives 9/8, so a
// caller has to judge K and N itself.
std::optional<PartSpec> part_of_file_name(std::string_view out_name, std::string_view file_name) {
  const std::string prefix = std::string(out_name) + ".part-";
  constexpr std::string_view kSuffix = ".mkv";
  // Demands at least one character between prefix and suffix, which also keeps the length computed
  // below from wrapping round.
  if (file_name.size() <= prefix.size() + kSuffix.size() || !file_name.starts_with(prefix) ||
      !file_name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view middle = file_name.substr(prefix.size(), file_name.size() - prefix.size() - kSuffix.size());
  const size_t of = middle.find("-of-");
  if (of == std::string_view::npos) return std::nullopt;
  const std::optional<uint32_t> k = plain_count(middle.substr(0, of), 1'000'000);
  const std::optional<uint32_t> n = plain_count(middle.substr(of + 4), 1'000'000);
  if (!k || !n) return std::nullopt;
  return PartSpec{*k, *n};
}

namespace {

// The canonical text's lines that say what a file holds, and how a person is
// told they differ.
constexpr std::pair<std::string_view, std::string_view> kContentLines[] = {
    {"script-bytes", "the --script file's contents differ"},
    {"track-bytes", "the track's contents differ"},
};

std::string hex_digest(uint64_t digest) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  return text;
}

}  // namespace

// An empty file is no failure: it gives the digest of no bytes.
Result<uint64_t> file_bytes_digest(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return Failure{escaped(path) + " doesn't open: " + std::strerror(errno)};
  SipHasher13 hasher(kFingerprintKey0, kFingerprintKey1);
  std::array<char, 65536> chunk;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), file)) hasher.write(chunk.data(), n);
  // A count of zero ends the loop at the file's end and on a read error alike, so the stream is
  // asked which it was. errno is saved before fclose, which may overwrite it.
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return Failure{escaped(path) + " doesn't read: " + std::strerror(error)};
  return hasher.finish();
}

// Walking the option tables instead of `args` makes the order on the command line irrelevant.
// Values are compared as text, so "--at=1" and "--at=1.0" make different runs, and so does
// spelling out a default that the other run leaves unsaid.
std::string run_canonical_text(const AppConfig& config, Args args, uint64_t frames, uint32_t pixel_width,
                               uint32_t pixel_height, const RunInputDigests& inputs) {
  AppCommandLine app;
  app.options = config.options;
  std::string text;
  for (const OptionText& row : all_options(app)) {
    if (row.group == OptionGroup::Environment || left_out_of_fingerprint(row.name)) continue;
    // A row without a value text is a flag: its line is the bare name.
    if (row.value.empty()) {
      if (find_flag(args, row.name)) text += std::string(row.name) + "\n";
    } else if (std::optional<std::string> value = find_text(args, row.name)) {
      text += std::string(row.name) + "=" + *value + "\n";
    }
  }
  // The count passed in is written whether or not --frames was given, so a run that names it and
  // one that arrives at the same number otherwise agree.
  text += "frames=" + std::to_string(frames) + "\n";
  text += "pixels=" + std::to_string(pixel_width) + "x" + std::to_string(pixel_height) + "\n";
  if (inputs.script) text += std::string(kContentLines[0].first) + "=" + hex_digest(*inputs.script) + "\n";
  if (inputs.track) text += std::string(kContentLines[1].first) + "=" + hex_digest(*inputs.track) + "\n";
  if (!config.version.empty()) text += "version=" + config.version + "\n";
  return text;
}

std::string run_fingerprint(const std::string& canonical_text) {
  return hex_digest(siphash13(kFingerprintKey0, kFingerprintKey1, canonical_text.data(), canonical_text.size()));
}

namespace {

// A newline at the very end adds no empty line after it, and a last line without a newline is
// still kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The option a line gives: "--at" of "--at=4", the whole line for a flag.
std::string option_name(const std::string& line) { return line.substr(0, line.find('=')); }

}  // namespace

// Works in two passes: the part's lines against the join's, then the join's against the part's for
// options only the join has. A part with "--at=1" and "--orbit" against a join with "--at=2" and
// "--yaw=1" gives "--at=1 where the join has --at=2; --orbit, which the join lacks; the join's
// --yaw=1". The order of lines doesn't count. The result is empty when no line differs, or when
// only a digest line is on one side.
std::string options_difference(const std::string& part, const std::string& join) {
  const std::vector<std::string> ours = lines_of(part);
  const std::vector<std::string> theirs = lines_of(join);
  const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // The line of `lines` that gives the same option as `line`.
  const auto same_option = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return option_name(l) == option_name(line); });
  };
  // The row of kContentLines for the option `line` gives.
  const auto content_row = [](const std::string& line) {
    return std::find_if(std::begin(kContentLines), std::end(kContentLines),
                        [&](const auto& row) { return row.first == option_name(line); });
  };
  std::vector<std::string> said;
  for (const std::string& line : ours) {
    if (has(theirs, line)) continue;
    const auto other = same_option(theirs, line);
    // A file's contents: said in words when both name one; the option's own
    // line tells a file given on one side only.
    if (const auto content = content_row(line); content != std::end(kContentLines)) {
      if (other != theirs.end()) said.push_back(std::string(content->second));
      continue;
    }
    said.push_back(other != theirs.end() ? line + " where the join has " + *other : line + ", which the join lacks");
  }
  for (const std::string& line : theirs) {
    if (has(ours, line)) continue;
    // An option both sides give with different values was already told in the first pass, so only
    // names the part lacks are added.
    if (same_option(ours, line) == ours.end() && content_row(line) == std::end(kContentLines))
      said.push_back("the join's " + line);
  }
  std::string text;
  for (const std::string& s : said) text += (text.empty() ? "" : "; ") + s;
  return text;
}

// K/N is written unpadded, as "3/8", in the form parse_part accepts. The order of the pairs
// doesn't matter to read_part_tags, which looks them up by name.
std::vector<std::pair<std::string, std::string>> part_tags(const PartTags& t) {
  return {
      {kFingerprintTag, t.fingerprint},
      {kOptionsTag, t.options},
      {kPartTag, std::to_string(t.part.k) + "/" + std::to_string(t.part.n)},
      {kFirstFrameTag, std::to_string(t.range.first)},
      {kFramesTag, std::to_string(t.range.count)},
      {kSizeTag, std::to_string(t.width) + "x" + std::to_string(t.height)},
      {kFpsTag, exact_real(t.fps)},
      {kContainerTag, t.container == VideoContainer::Mp4 ? "mp4" : "webm"},
  };
}

Result<PartTags> read_part_tags(const std::vector<std::pair<std::string, std::string>>& tags) {
  // Letter case in tag names is ignored, and the first match wins if a name occurs twice.
  const auto find = [&](const char* key) -> std::optional<std::string> {
    for (const auto& [name, value] : tags)
      if (equals_ignoring_case(name, key)) return value;
    return std::nullopt;
  };
  PartTags t;
  const auto missing = [](const char* key) {
    return Failure{std::string("its tag ") + key + " is missing or malformed"};
  };
  const std::optional<std::string> fingerprint = find(kFingerprintTag);
  if (!fingerprint || fingerprint->empty()) return missing(kFingerprintTag);
  t.fingerprint = *fingerprint;
  // The one optional tag: without it the parts can still be compared by fingerprint, only the
  // explanation of a difference suffers.
  t.options = find(kOptionsTag).value_or("");
  const std::optional<std::string> part = find(kPartTag);
  if (!part) return missing(kPartTag);
  // parse_part also enforces 1 <= K <= N here. Its own message speaks of the --part option, so it
  // is replaced by one naming the tag.
  auto spec = parse_part(*part);
  if (!spec) return missing(kPartTag);
  t.part = spec.value();
  const std::optional<std::string> first = find(kFirstFrameTag);
  const std::optional<uint64_t> first_value = first ? parse_u64(*first) : std::nullopt;
  if (!first_value) return missing(kFirstFrameTag);
  const std::optional<std::string> count = find(kFramesTag);
  const std::optional<uint64_t> count_value = count ? parse_u64(*count) : std::nullopt;
  if (!count_value) return missing(kFramesTag);
  t.range = {*first_value, *count_value};
  const std::optional<std::string> size = find(kSizeTag);
  // A missing tag and a text without "x" both end as npos, which leaves width and height empty and
  // fails below. "1920x1080" splits at 4 into 1920 and 1080.
  const size_t x = size ? size->find('x') : std::string::npos;
  const std::optional<uint64_t> width = x != std::string::npos ? parse_u64(size->substr(0, x)) : std::nullopt;
  const std::optional<uint64_t> height = x != std::string::npos ? parse_u64(size->substr(x + 1)) : std::nullopt;
  // The sizes are parsed as 64 bits, so one too large for 32 is refused here instead of being cut
  // by the casts.
  if (!width || !height || *width > UINT32_MAX || *height > UINT32_MAX) return missing(kSizeTag);
  t.width = static_cast<uint32_t>(*width);
  t.height = static_cast<uint32_t>(*height);
  const std::optional<std::string> fps = find(kFpsTag);
  if (!fps || fps->empty()) return missing(kFpsTag);
  char* end = nullptr;
  t.fps = std::strtod(fps->c_str(), &end);
  // Trailing text such as "60fps" stops the parse early and is refused. The negated comparison
  // refuses NaN along with zero and negative rates.
  if (end != fps->c_str() + fps->size() || !(t.fps > 0.0)) return missing(kFpsTag);
  const std::optional<std::string> container = find(kContainerTag);
  if (container && *container == "mp4") {
    t.container = VideoContainer::Mp4;
  } else if (container && *container == "webm") {
    t.container = VideoContainer::Webm;
  } else {
    // An unknown container is refused, not taken for the default Mp4.
    return missing(kContainerTag);
  }
  return t;
}

}  // namespace kestro
