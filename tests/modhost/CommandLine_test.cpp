/*
 * Checks how a list of words becomes flags, values and positionals under a CommandSyntax, and how
 * bad input is refused. The first three tests run tables against one made-up command: constructing
 * a CommandLine does the parsing and throws ModhostError for words it cannot accept, while a value
 * is checked as a number, and against its range, only when Number is called. The last test leaves
 * that command aside and compares the flag tables of the real commands with one another.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchCommand.h"
#include "InfoCommand.h"
#include "ModhostError.h"
#include "ValidateCommand.h"
#if MODHOST_HAVE_SNDFILE
#include "DemoCommand.h"
#include "RenderCommand.h"
#endif

namespace {

// Exactly one positional is taken: the tests refuse both none and two. The flags cover the
// different kinds: param may be repeated, quiet has an empty value name and so takes no value, and
// gain has 0 for its short name and is reached by its long form only. The static object keeps the
// returned reference valid for the whole run.
const CommandSyntax& Syntax() {
  static const CommandSyntax syntax{"try",
                                    "MODULE [options]",
                                    "A command for the tests.",
                                    "",
                                    1,
                                    1,
                                    {
                                        {"output", 'o', "OUT", "where"},
                                        {"param", 'p', "PIN=VALUE", "a pin", true},
                                        {"quiet", 'q', "", "say nothing"},
                                        {"gain", 0, "X", "a number"},
                                    }};
  return syntax;
}

// Splits at white space and knows no quoting, so a table row cannot hold an empty argument or one
// with a space in it.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(CommandLine, ReadsFlagsValuesAndPositionals) {
  const struct {
    const char* args;
    // Empty where the row does not give the flag: Value then returns an empty string instead of
    // throwing.
    const char* output;
    std::vector<std::string> params;
    bool quiet;
    const char* module;
  } kCases[] = {
      {"m.so -o a.wav", "a.wav", {}, false, "m.so"},
      {"-o a.wav m.so", "a.wav", {}, false, "m.so"},
      {"m.so -oa.wav", "a.wav", {}, false, "m.so"},
      {"m.so --output=a.wav -q", "a.wav", {}, true, "m.so"},
      {"m.so --output=-x.wav", "-x.wav", {}, false, "m.so"},  // a dashed value, inline
      {"m.so -p A=1 -p B=2", "", {"A=1", "B=2"}, false, "m.so"},
      {"m.so --gain -3", "", {}, false, "m.so"},  // a negative number is a value
      {"-q -- -m.so", "", {}, true, "-m.so"},     // after --, a positional
  };
  for (const auto& c : kCases) {
    const CommandLine line(Syntax(), Words(c.args));
    EXPECT_EQ(line.Value("output"), c.output) << c.args;
    EXPECT_EQ(line.Values("param"), c.params) << c.args;
    EXPECT_EQ(line.Has("quiet"), c.quiet) << c.args;
    EXPECT_EQ(line.Positional().front(), c.module) << c.args;
  }
  // The result must be -3, not the fallback 0, which shows that the word after --gain was taken as
  // its value.
  EXPECT_EQ(CommandLine(Syntax(), Words("m.so --gain -3")).Number("gain", 0, -10, 10), -3.0);
}

TEST(CommandLine, RefusesWhatItCannotReadNamingTheFlag) {
  const struct {
    const char* args;
    const char* says;
  } kCases[] = {
      {"m.so -o", "--output: needs a value OUT"},
      {"m.so -o -q", "--output: needs a value OUT before -q"},  // never swallows a flag
      {"m.so -o --quiet", "--output: needs a value OUT before --quiet"},
      {"m.so -p --gain=1", "--param: needs a value PIN=VALUE before --gain=1"},
      {"m.so -o a -o b", "--output: given more than once"},
      {"m.so -p A=1 -p A=1", "--param: 'A=1' given twice"},
      {"m.so -q=1", "--quiet: takes no value"},
      {"m.so --loud", "--loud: unknown flag (see modhost try --help)"},
      {"m.so n.so", "n.so: unexpected argument"},
      {"-q", "missing argument (usage: modhost try MODULE [options])"},
  };
  for (const auto& c : kCases) {
    try {
      const CommandLine line(Syntax(), Words(c.args));
      // Reached only if the constructor accepted the words; without it a row that wrongly parses
      // would pass unnoticed.
      ADD_FAILURE() << c.args << " was read";
    } catch (const ModhostError& e) {
      EXPECT_EQ(e.code(), ModhostError::kUsage) << c.args;
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.args << ": " << e.what();
    }
  }
}

TEST(CommandLine, NumbersAreCheckedAgainstTheirRange) {
  const struct {
    const char* value;
    const char* says;  // empty: accepted
  } kCases[] = {
      {"2.5", ""},
      {"1e1", ""},
      {"11", "--gain: 11 is outside -10 to 10"},
      {"nan", "--gain: 'nan' is no number"},
      {"inf", "--gain: 'inf' is no number"},
      {"2x", "--gain: '2x' is no number"},
  };
  for (const auto& c : kCases) {
    // Built outside the try: words like "nan" and "2x" must get through parsing as plain text, and
    // only Number may refuse them.
    const CommandLine line(Syntax(), {"m.so", "--gain", c.value});
    try {
      line.Number("gain", 0, -10, 10);
      EXPECT_STREQ(c.says, "") << c.value;
    } catch (const ModhostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // Needed beside the search above, because an empty string is found in every message: a
      // refused "2.5" would otherwise pass.
      EXPECT_STRNE(c.says, "") << c.value;
    }
  }
}

// A short flag means the same in every command that has it.
TEST(CommandLine, EachShortFlagHasOneMeaningAcrossCommands) {
  std::vector<const CommandSyntax*> commands = {&InfoCommand::Syntax(), &ValidateCommand::Syntax(),
                                                &BenchCommand::Syntax()};
#if MODHOST_HAVE_SNDFILE
  commands.push_back(&RenderCommand::Syntax());
  commands.push_back(&DemoCommand::Syntax());
#endif
  std::map<char, std::string> meaning;
  for (const CommandSyntax* command : commands) {
    for (const FlagSyntax& flag : command->options) {
      // Flags without a short form all carry 0 and would otherwise clash under that one key.
      if (flag.short_name == 0) continue;
      // emplace leaves an existing entry alone, so the first command to use a letter fixes its
      // meaning. If 'o' was stored as output and a later command used it for another name, the
      // comparison below would fail and name that command.
      const auto [it, fresh] = meaning.emplace(flag.short_name, flag.name);
      EXPECT_EQ(it->second, flag.name) << "-" << flag.short_name << " in " << command->name;
    }
  }
  // Every command that prints progress as it goes can be quietened.
  for (const CommandSyntax* command : commands) {
    // Commands are picked by name, so a new one that prints progress has to be added here to be
    // checked.
    if (command->name != "render" && command->name != "validate") continue;
    bool quiet = false;
    for (const FlagSyntax& flag : command->options) quiet = quiet || flag.short_name == 'q';
    EXPECT_TRUE(quiet) << command->name;
  }
}

}  // namespace
