/*
 * Tests the option table together with a small app's rows: reading into two separate records, the
 * merged order of groups, and the layout of the usage text and the manual. Most cases start from
 * toy(), which wraps the two toy rows as an app would. The tests that list every row rebuild the
 * expected text from the row itself, so a new row is covered without a change to them.
 */
#include "runtime/src/cli/option_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace kestro {
namespace {

// A small app's part of the command line: one option with a value, one flag.
struct Toy {
  // Differs from the 2.5 used below, so a value that wasn't read shows up.
  double speed = 1.0;
  bool loud = false;
};

// The rows name no group and are still expected under the app's. The help of `--speed` has two
// lines to exercise the indent of the second.
const Option<Toy> kToyRows[] = {
    {.name = "--speed",
     .value = "V",
     .help = "how fast it goes,\nin turns a second (default 1)",
     .manual = "How fast it goes.\nDefault: 1.",
     .read =
         [](Args args, std::string_view name, Toy& t) {
           // Keeps the default when nothing can be read, as read_value does for the runtime's
           // rows.
           if (auto v = find_real(args, name)) t.speed = *v;
         }},
    {.name = "--loud",
     .help = "play loudly",
     .manual = "Play loudly.",
     .read = [](Args args, std::string_view name, Toy& t) { t.loud = find_flag(args, name); }},
};

// The second member ends in '\n' because help_text adds none after it.
AppCommandLine toy() { return {"toy", "Turns a toy.\n", "Toy", option_texts(std::span<const Option<Toy>>(kToyRows))}; }

// getline gives no empty line after a final '\n', unlike the splitter behind help_text. The test
// for empty manual lines depends on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OptionTable, TheAppsRowsAreReadIntoItsRecord) {
  const std::vector<std::string> args = {"toy", "--speed", "2.5", "--loud"};
  Toy t;
  read_options(std::span<const Option<Toy>>(kToyRows), args, t);
  EXPECT_EQ(t.speed, 2.5);
  EXPECT_TRUE(t.loud);
  // The runtime's parser leaves them alone, and they leave it alone.
  const RunOptions o = parse_run_options(args, std::nullopt);
  // The arguments hold no `--fps`, so the default must survive the unknown `--speed` and its
  // value.
  EXPECT_EQ(o.fps, 60.0);
  Toy untouched;
  // The other way round: an option of the runtime must leave both toy fields at their defaults.
  read_options(std::span<const Option<Toy>>(kToyRows), std::vector<std::string>{"toy", "--fps", "30"}, untouched);
  EXPECT_EQ(untouched.speed, 1.0);
  EXPECT_FALSE(untouched.loud);
}

TEST(OptionTable, NamesAreUniqueAndTheAppsGroupFollowsTheWindows) {
  const std::vector<OptionText> all = all_options(toy());
  std::set<std::string_view> names;
  // insert reports false in `second` for a name already seen, and the message then gives the
  // duplicate.
  for (const OptionText& o : all) EXPECT_TRUE(names.insert(o.name).second) << o.name;
  // The groups in their order, the app's after the window's.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].group, all[i].group) << all[i].name;
  // The 2 stands for the toy's rows. A lost row has to stop the test here, before the lookups by
  // index below.
  ASSERT_EQ(all.size(), run_option_table().size() + 2);
  // Ends as the index of the first row after the window's, where the app's must begin.
  size_t window = 0;
  while (all[window].group == OptionGroup::Window) ++window;
  EXPECT_EQ(all[window].name, "--speed");
  EXPECT_EQ(all[window + 1].name, "--loud");
}

TEST(OptionTable, RowsWithoutAReaderAreTheOnesReadElsewhere) {
  std::set<std::string_view> unread;
  for (const Option<RunOptions>& row : run_option_table())
    if (!row.read) unread.insert(row.name);
  // A new row without a reader fails here until its name is added, so a forgotten reader can't go
  // unnoticed.
  EXPECT_EQ(unread, (std::set<std::string_view>{"--capture", "--record", "--at", "--bench", "--frames", "KESTRO_STATS",
                                                "--help", "--version"}));
}

TEST(OptionTable, PressIsAFlagAnywhere) {
  for (const auto& [args, pressed] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"vitrel"}, false},
           {{"vitrel", "--capture", "a.png", "--press"}, true},
           {{"vitrel", "--press", "--orbit"}, true},
           {{"vitrel", "--Press", "--press=1"}, false},
       }) {
    // Names match whole and with their case: neither `--Press` nor `--press=1` sets the flag.
    EXPECT_EQ(parse_run_options(args, std::nullopt).press, pressed) << args.back();
  }
}

// Every row of the table, the runtime's and the app's, is in the usage text and
// in the manual page: the options in its OPTIONS section, the environment's in
// their own entries.
TEST(OptionTable, HelpAndManualListEveryRow) {
  const AppCommandLine app = toy();
  const std::string help = help_text(app);
  const std::string options = manual_options(app);
  const std::string environment = manual_environment(app);
  for (const OptionText& o : all_options(app)) {
    // Rebuilds the left part of the line as help_text does, before padding.
    std::string column = "  ";
    if (!o.short_name.empty()) column += std::string(o.short_name) + ", ";
    column += std::string(o.name);
    if (!o.value.empty()) column += " " + std::string(o.value);
    // The line break in front and the space behind pin the whole left part, so a longer name with
    // the same beginning can't match.
    EXPECT_NE(help.find("\n" + column + " "), std::string::npos) << o.name;
    std::string tag = o.value.empty() ? ".B " + roff_minus(o.name) + "\n"
                                      : ".BI " + roff_minus(o.name) + " \" " + roff_minus(o.value) + "\"\n";
    // Replaces the tag chosen above, since a short name changes the macro as well as the text.
    if (!o.short_name.empty()) tag = ".BR " + roff_minus(o.short_name) + " \", \" " + roff_minus(o.name) + "\n";
    const std::string entry = ".TP\n" + tag + std::string(o.manual) + "\n";
    if (o.group == OptionGroup::Environment) {
      EXPECT_NE(environment.find(entry), std::string::npos) << o.name;
      // Searches for the tag alone, so even an entry with different text would be caught.
      EXPECT_EQ(options.find(tag), std::string::npos) << o.name;
    } else {
      EXPECT_NE(options.find(entry), std::string::npos) << o.name;
    }
  }
}

TEST(OptionTable, HelpLinesStartInOneColumn) {
  const std::string help = help_text(toy());
  // The inner find gives the end of the first line and the outer one the end of the second; adding
  // 1 keeps that '\n' in the comparison.
  EXPECT_EQ(help.substr(0, help.find('\n', help.find('\n') + 1) + 1), "Usage: toy [OPTION]...\nTurns a toy.\n");
  // Running on into the next heading also proves that nothing follows `--loud` in the app's group.
  EXPECT_NE(help.find("\nToy:\n"
                      "  --speed V             how fast it goes,\n"
                      "                        in turns a second (default 1)\n"
                      "  --loud                play loudly\n"
                      "\n"
                      "Headless capture:\n"),
            std::string::npos);
  for (const std::string& line : lines_of(help)) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line.starts_with("  ")) {
      // Fatal on failure, because the lines below index the character at 24.
      ASSERT_GT(line.size(), 24u) << line;
      // A blank at 23 and text at 24 fix the column exactly. A name and placeholder too long for
      // it would move the text to 25 or beyond and fail here.
      EXPECT_EQ(line[23], ' ') << line;
      EXPECT_NE(line[24], ' ') << line;
    }
  }
  EXPECT_EQ(help.back(), '\n');
}

TEST(OptionTable, ManualSectionsAndTagsAreRoff) {
  const std::string options = manual_options(toy());
  // `--fullscreen` is the first row of the first group, so this also fixes where the text begins.
  EXPECT_TRUE(options.starts_with(".SS Window\n.TP\n.B \\-\\-fullscreen\n")) << options.substr(0, 80);
  EXPECT_NE(options.find(".SS Toy\n.TP\n.BI \\-\\-speed \" V\"\nHow fast it goes.\nDefault: 1.\n"), std::string::npos);
  EXPECT_NE(options.find(".SS Comparison (with \\-\\-capture)\n"), std::string::npos);
  EXPECT_NE(options.find(".SS Information\n"), std::string::npos);
  // The environment's rows belong to manual_environment, so not even their heading may appear.
  EXPECT_EQ(options.find("Environment"), std::string::npos);
  // No bare hyphen starts an option name, and no line is empty (roff reads an
  // empty line as a blank line of output).
  for (const std::string& line : lines_of(options)) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.find(" --"), std::string::npos) << line;
  }
  // The hyphen inside the name is escaped too, not just the leading pair.
  EXPECT_EQ(roff_minus("--render-scale"), "\\-\\-render\\-scale");
}

}  // namespace
}  // namespace kestro
