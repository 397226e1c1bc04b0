// The command line as a whole: every error class ends with its own exit code
// and one line naming the command, the thing and the reason.
#include <gtest/gtest.h>

#include <fstream>

#include "ModhostRun.h"

namespace {

struct ErrorCase {
  std::string args;
  int code;
  std::string says;
};

TEST(Modhost, EachErrorClassEndsWithItsExitCodeAndOneLine) {
  TempDir dir;
  std::ofstream(dir / "notes.wav") << "this is no sound file\n";
  const std::string notes = dir / "notes.wav";
  const std::string out = dir / "out.wav";
  const std::vector<ErrorCase> cases = {
    {"", 2, "usage: modhost COMMAND"},
    {"frobnicate", 2, "modhost: frobnicate: unknown command"},
    {"info", 2, "modhost: info: missing argument"},
    {"info ./gainmodule.so extra", 2, "modhost: info: extra: unexpected argument"},
    {"validate ./gainmodule.so --level 4", 2, "modhost: validate: --level: 4 is outside 1 to 3"},
    {"validate ./gainmodule.so --check nonsense", 2, "'nonsense' is no check"},
    {"bench ./gainmodule.so --bogus", 2, "modhost: bench: --bogus: unknown flag"},
    {"info ./nothing.so", 3, "modhost: info: ./nothing.so: no such file"},
    {"info ./notamodule.so", 3, "not a module: it does not export getModuleProperties"},
    {"validate ./refusingmodule.so", 3, "not a module: makeModule refused"},
    {"bench ./gainmodule.so -p Pitch=1", 4,
     "modhost: bench: unknown pin 'Pitch' (pins: In, Gain, Out)"},
    {"bench ./gainmodule.so -p Gain=loud", 4, "pin 'Gain': 'loud' is no value in volts"},
    {"bench ./gainmodule.so -p Out=1", 4, "pin 'Out' is an output"},
    {"bench ./gainmodule.so -p 7=1", 4, "unknown pin '7'"},
#if MODHOST_HAVE_SNDFILE
    {"render ./gainmodule.so", 2, "modhost: render: -o OUT.wav is required"},
    {"render ./gainmodule.so -o x.wav --bits 12", 2, "--bits: 12 is none of 16, 24, 32"},
    {"render ./gainmodule.so -o x.wav --signal square", 2, "--signal: 'square' is none of"},
    {"render ./gainmodule.so -o x.wav -p Gain", 2, "expected PIN=VALUE"},
    {"render ./gainmodule.so -o x.wav -p In=1", 4, "'In' carries the input audio"},
#if MODHOST_TEST_SHIFTER
    {"render ./shifter.so -o x.wav -p System=E", 4,
     "pin 'System': 'E' is no item (items: Bypass, A, B, C, D)"},
    {"render ./shifter.so -o x.wav -p Midi_to_CV=On", 4, "pin 'Midi_to_CV' is ambiguous"},
#endif
    {"render ./gainmodule.so -i ./missing.wav -o x.wav", 5, "modhost: render: ./missing.wav: "},
    {"render ./gainmodule.so -o x.wav -i " + notes, 5, "modhost: render: " + notes + ": "},
    {"render ./gainmodule.so -t 0.1 -o ./no/such/folder/x.wav", 6,
     "modhost: render: ./no/such/folder/x.wav: "},
#endif
    {"validate ./gainmodule.so --check description --json ./no/such/folder/r.json", 6,
     "modhost: validate: ./no/such/folder/r.json: "},
  };
  for (const ErrorCase& c : cases) {
    const std::string& args = c.args;
    const ModhostRun run(args);
    EXPECT_EQ(run.code, c.code) << args << "\n" << run.output;
    EXPECT_TRUE(run.Says(c.says)) << args << "\n" << run.output;
    if (!args.empty()) {
      // The error is the last line.
      const std::string last = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
      EXPECT_EQ(last.rfind("modhost: ", 0), 0u) << args << "\n" << run.output;
    }
  }
  EXPECT_FALSE(FileExists(out));
}

TEST(Modhost, EveryCommandAnswersHelp) {
  const ModhostRun main("--help");
  EXPECT_EQ(main.code, 0);
  std::vector<std::string> commands = {"info", "validate", "bench"};
#if MODHOST_HAVE_SNDFILE
  commands.push_back("render");
  commands.push_back("demo");
#endif
  for (const std::string& command : commands) {
    EXPECT_TRUE(main.Says("  " + command + " ")) << command;
    const ModhostRun help(command + " --help");
    EXPECT_EQ(help.code, 0) << command;
    EXPECT_TRUE(help.Says("usage: modhost " + command)) << help.output;
  }
}

}  // namespace
