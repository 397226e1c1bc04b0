// The command line as a whole: every error class ends with its own exit code
// and one line naming the command, the thing and the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ModhostRun.h"

namespace {

// One row of the table: what is typed after the program name, the exit code it must end with, and
// a piece of text the output must contain.
struct ErrorCase {
  std::string args;
  int code;
  std::string says;
};

TEST(Modhost, EachErrorClassEndsWithItsExitCodeAndOneLine) {
  TempDir dir;
  // The temporary stream closes at the semicolon, so the text is on disk before the first command
  // opens it. The name ends in .wav but the content is plain text, which makes the file exist and
  // still fail as input audio with code 5.
  std::ofstream(dir / "notes.wav") << "this is no sound file\n";
  const std::string notes = dir / "notes.wav";
  const std::string out = dir / "out.wav";
  // The codes sort the mistakes: 2 for a malformed command line, 3 for a module that cannot be
  // used, 4 for a pin or its value, 5 for input audio, 6 for an output that cannot be written. So
  // `-p -t 0.01` is 2, because the flag has no value at all, while `-p Gain=loud` is 4, because
  // the form is right and only the value is wrong. The render rows are there only when
  // MODHOST_HAVE_SNDFILE is set.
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
    {"bench ./gainmodule.so -p -t 0.01", 2, "--param: needs a value PIN=VALUE before -t"},
    {"bench ./gainmodule.so -b --json", 2, "--block: needs a value BLOCK before --json"},
    {"validate ./gainmodule.so --check description --check description", 2,
     "--check: 'description' given twice"},
    {"bench ./gainmodule.so -p Gain=nan", 4, "'nan' is no finite decimal number of volts"},
    {"bench ./gainmodule.so -p Gain=-inf", 4, "'-inf' is no finite decimal number of volts"},
    {"bench ./gainmodule.so -p Gain=0x10", 4, "'0x10' is no finite decimal number of volts"},
    {"bench ./gainmodule.so -p Gain=4e39", 4, "'4e39' is no finite decimal number of volts"},
    {"bench ./gainmodule.so -p Gain=-4e39..0", 4, "'-4e39..0' is no finite decimal number"},
    {"bench ./gainmodule.so -p Gain=1...2", 4, "'1...2' has more than two dots"},
    {"bench ./gainmodule.so -p Gain=1..2..3", 4, "'1..2..3' is more than one ramp"},
    {"bench ./gainmodule.so -p Gain=1 -p gain=2", 4,
     "pin 'Gain' is given twice (Gain=1, then gain=2)"},
#if MODHOST_HAVE_SNDFILE
    {"render ./gainmodule.so", 2, "modhost: render: -o OUT.wav is required"},
    {"render ./gainmodule.so -o x.wav -r 44100.5", 2, "--rate: '44100.5' is no whole number"},
    {"render ./gainmodule.so -o --quiet", 2, "--output: needs a value OUT.wav before --quiet"},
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
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the arguments in
    // the message tell which row it was.
    EXPECT_EQ(run.code, c.code) << args << "\n" << run.output;
    EXPECT_TRUE(run.Says(c.says)) << args << "\n" << run.output;
    // The row without arguments expects the usage text instead of an error line. For the others
    // the search starts before the final line break: in "a\nb\n", of size 4, it starts at 2, finds
    // the break at 1 and leaves "b\n". With a single line rfind gives npos, npos + 1 wraps to 0,
    // and the whole output is taken.
    if (!args.empty()) {
      // The error is the last line.
      const std::string last = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
      // rfind with position 0 can match only at the very start, so this is a test for a prefix;
      // the tests below use the same idiom.
      EXPECT_EQ(last.rfind("modhost: ", 0), 0u) << args << "\n" << run.output;
    }
  }
  EXPECT_FALSE(FileExists(out));
}

#if MODHOST_HAVE_SNDFILE && !defined(__SANITIZE_ADDRESS__)
// (AddressSanitizer cannot start under a small address-space limit.)
TEST(Modhost, RunningOutOfMemoryHasItsOwnExitCode) {
  TempDir dir;
  // 64 objects with blocks of a million samples hold several GB of host
  // buffers: more than the limit, or than a 32-bit process can hold.
  const std::string command =
      "ulimit -v 500000; ./modhost render ./gainmodule.so -t 1 --block 1048576 --channels 64 -o " +
      (dir / "big.wav") + " 2>&1";
  // The limit is set in a child shell and inherited by modhost, so the test process keeps its own
  // address space. The command is wrapped in single quotes and must therefore contain none itself.
  FILE* pipe = popen(("sh -c '" + command + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[512];
  // Reads until the child closes its end. Calling pclose before that could end the child by
  // SIGPIPE and lose its exit code. The length is passed to append because the chunk has no
  // terminating zero.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit, hence the ASSERT before it is read.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 7) << output;
  // Standard error is merged into the pipe, so this also demands that nothing is printed ahead of
  // the message.
  EXPECT_EQ(output.rfind("modhost: render: out of memory", 0), 0u) << output;
  // A partly written big.wav must not stay behind after the failure.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}
#endif

// An output that is the module or the input under any spelling (a hard link,
// a symbolic link, "./") is refused before any work, and the file is kept.
TEST(Modhost, AnOutputThatIsTheModuleOrTheInputIsRefused) {
  TempDir dir;
  // hard.so shares the inode of gain.so. soft.so holds the relative target gain.so, which is
  // resolved from the folder of the link and not from the working directory. in.wav is the first
  // 100 bytes of a library, so it holds no audio, and a render that tried to decode it before
  // comparing the paths would not end with the expected code 2.
  ASSERT_EQ(std::system(("cp gainmodule.so " + (dir / "gain.so") + " && ln " + (dir / "gain.so") +
                         " " + (dir / "hard.so") + " && ln -s gain.so " + (dir / "soft.so") +
                         " && head -c 100 gainmodule.so > " + (dir / "in.wav"))
                            .c_str()),
            0);
  const std::string gain = dir / "gain.so";
  // Goes into the folder, out and in again, as in ./T/../T/gain.so for a folder T. This needs
  // Path() to be one folder name relative to the working directory.
  const std::string spelt = "./" + dir.Path() + "/../" + dir.Path() + "/gain.so";
  struct Case {
    std::string args;
    std::string names;  // the output and what it is
  };
  // The input row cuts the 7 letters of "gain.so" off spelt and puts "in.wav" in their place, so
  // the output is a roundabout spelling of the input.
  std::vector<Case> cases = {
    {"info " + gain + " --json " + (dir / "hard.so"), "hard.so: is the same file as the module"},
    {"info " + spelt + " --json " + gain, "gain.so: is the same file as the module ./"},
    {"validate " + gain + " --check description --json " + (dir / "soft.so"),
     "soft.so: is the same file as the module"},
    {"bench " + (dir / "soft.so") + " -n 1 --json " + gain,
     "gain.so: is the same file as the module"},
#if MODHOST_HAVE_SNDFILE
    {"render " + gain + " -t 0.01 -o " + (dir / "hard.so"),
     "hard.so: is the same file as the module"},
    {"render ./gainmodule.so -i " + (dir / "in.wav") + " -o " + spelt.substr(0, spelt.size() - 7) +
         "in.wav",
     "in.wav: is the same file as the input"},
#endif
  };
  for (const Case& c : cases) {
    const ModhostRun run(c.args);
    // Naming the same file twice counts as a mistake in the command line, so the code is 2 and not
    // the 6 of a failed write.
    EXPECT_EQ(run.code, 2) << c.args << "\n" << run.output;
    EXPECT_TRUE(run.Says(c.names)) << c.args << "\n" << run.output;
    // One line break in all means that no part of a report came before the refusal.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }
  // gain.so is compared with the library it was copied from, over the length of that library. The
  // hard link and the symbolic link lead to the same bytes, so one comparison covers the three
  // names.
  std::ifstream original("gainmodule.so", std::ios::binary), kept(gain, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(original), std::istreambuf_iterator<char>(),
                         std::istreambuf_iterator<char>(kept)));
  // The exact list also shows that no temporary file was left in the folder. The names are
  // expected in alphabetical order.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"gain.so", "hard.so", "in.wav", "soft.so"}));
  // Standard output and devices stay allowed.
  EXPECT_EQ(ModhostRun("info " + gain + " --json /dev/null").code, 0);
  EXPECT_EQ(ModhostRun("bench " + gain + " -n 1 -t 0.01 --json -").code, 0);
}

// A module path that is no library this build loads is one line and exit 3,
// without hanging on a FIFO or reading a device without end.
TEST(Modhost, AModuleFileThatIsNoLibraryIsRefusedUnread) {
  TempDir dir;
  // Opening a FIFO that has no writer blocks a reader, so its type has to be looked at first.
  // truncate makes a sparse file with a size of 300 MiB and hardly any disk use. win.dll is "MZ"
  // and 62 zeros, 64 bytes in all: a DOS header whose PE offset is 0, so no machine can be read
  // from it and the general answer for Windows DLLs is expected.
  ASSERT_EQ(std::system(("mkfifo " + (dir / "fifo.so") + " && truncate -s 300M " +
                         (dir / "huge.so") + " && printf 'MZ' > " + (dir / "win.dll") +
                         " && head -c 62 /dev/zero >> " + (dir / "win.dll"))
                            .c_str()),
            0);
  // The word COMMAND in the expected text is a placeholder that the loop below replaces with the
  // command being run.
  struct Case {
    std::string module;
    std::string says;
  };
  // The first bytes of an ELF object for the other x86 architecture.
  std::string elf = std::string(
                        "\x7f"
                        "ELF",
                        4) +
                    std::string(60, '\0');
#if defined(__x86_64__)
  // Byte 18 is the low byte of the 16-bit machine field in the ELF header. The rest after the
  // magic stays zero, so the machine number alone must be enough to name the architecture.
  elf[18] = 3;  // EM_386
#else
  elf[18] = 62;  // EM_X86_64
#endif
  // Inserting a std::string writes all 64 bytes, zeros included, where a char pointer would stop
  // at the first zero.
  std::ofstream(dir / "other.so", std::ios::binary) << elf;
  // The first bytes of a PE image for another machine than i386.
  const auto pe_for = [&](const std::string& name, uint16_t machine) {
    // "MZ" and 0x3A zeros reach offset 0x3C, where the four bytes 40 00 00 00 give the position of
    // the PE signature, 0x40. The signature takes four bytes, which puts the machine field at
    // 0x44. The explicit lengths keep the zero bytes inside the literals.
    std::string pe = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) +
                     std::string("PE\0\0", 4) + std::string(2, '\0') + std::string(16, '\0');
    // The field is little-endian: 0x8664 is stored as 64 at 0x44 and 86 at 0x45.
    pe[0x44] = static_cast<char>(machine & 0xFF);
    pe[0x45] = static_cast<char>(machine >> 8);
    std::ofstream(dir / name, std::ios::binary) << pe;
  };
  // The first machine has a message of its own; the second is reported by its number, 0xAA64 being
  // 43620 in decimal.
  pe_for("win64.dll", 0x8664);
  pe_for("arm64.dll", 0xAA64);
  // Where another build can load the file, the message gives the command to run instead. For the
  // 64-bit DLLs there is no such build, so their texts only say why the file is refused.
  const std::vector<Case> cases = {
    {dir / "fifo.so", "fifo.so: not a regular file"},
    {"/dev/zero", "/dev/zero: not a regular file"},
    {dir.Path(), dir.Path() + ": not a regular file"},
    {dir / "huge.so", "huge.so: too large for a module library"},
#if defined(__x86_64__)
    {dir / "other.so",
     "other.so: an ELF shared object for i386, and this modhost is built for "
     "x86-64: run `build/linux32/modhost COMMAND " +
         (dir / "other.so") + "` instead"},
#else
    {dir / "other.so",
     "other.so: an ELF shared object for x86-64, and this modhost is built "
     "for i386: run `build/linux64/modhost COMMAND " +
         (dir / "other.so") + "` instead"},
#endif
    {dir / "win.dll",
     "win.dll: a Windows DLL (PE), not a Linux shared object: run `wine "
     "build/win32/modhost.exe COMMAND " +
         (dir / "win.dll") + "` instead"},
    {dir / "win64.dll",
     "win64.dll: a 64-bit Windows DLL (PE x86-64); the host application and modhost load "
     "only 32-bit DLLs"},
    {dir / "arm64.dll",
     "arm64.dll: a Windows DLL for another processor (machine 43620); no build of modhost "
     "loads it"},
  };
  // Each command gets each file, since each must refuse it in the same words. The options keep a
  // run short should a file be accepted after all.
  std::vector<std::pair<std::string, std::string>> commands = {
      {"info", ""}, {"validate", " --timeout 2"}, {"bench", " -n 1 -t 0.01"}};
#if MODHOST_HAVE_SNDFILE
  commands.push_back({"render", " -t 0.01 -o " + (dir / "out.wav")});
#endif
  for (const Case& c : cases) {
    for (const auto& [command, options] : commands) {
      const ModhostRun run(command + " " + c.module + options);
      // Works on a copy because the row serves the other commands too. For bench the text becomes
      // "modhost bench" followed by the path; rows without the placeholder stay as they are.
      std::string says = c.says;
      const size_t at = says.find("COMMAND");
      if (at != std::string::npos) says.replace(at, 7, command);
      EXPECT_EQ(run.code, 3) << command << " " << c.module << "\n" << run.output;
      EXPECT_EQ(run.output.rfind("modhost: " + command + ": ", 0), 0u) << run.output;
      EXPECT_TRUE(run.Says(says)) << command << " " << c.module << "\n" << run.output;
      EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
  }
}

TEST(Modhost, SpacesAroundAValueGoAtBothEnds) {
  // The single quotes are for the shell: they keep the spaces and hand the pair to modhost as one
  // argument. The last value is a ramp from 1 to 2 with spaces around its dots.
  for (const char* value : {"'Gain=2 '", "'Gain= 2'", "'Gain= 2 '", "'Gain=1 .. 2'"}) {
    const ModhostRun run(std::string("bench ./gainmodule.so -t 0.01 -n 1 -p ") + value);
    EXPECT_EQ(run.code, 0) << value << "\n" << run.output;
  }
}

// With --json -, standard output carries the JSON alone; the report goes to stderr.
TEST(Modhost, JsonOnStandardOutputIsAllThatGoesThere) {
  const std::string commands[] = {
      "info ./gainmodule.so --json -",
      "bench ./gainmodule.so -t 0.01 -n 1 --json -",
      "validate ./gainmodule.so --check description --json -",
  };
  for (const std::string& command : commands) {
    // With true as the third argument the two streams are kept apart, in run.output and
    // run.errors.
    const ModhostRun run(command, "", true);
    EXPECT_EQ(run.code, 0) << command << "\n" << run.output << run.errors;
    // A report line printed ahead of the object would break this prefix, and one printed after it
    // would break the ending checked next.
    EXPECT_EQ(run.output.rfind("{\n  \"module\": ", 0), 0u) << command << "\n" << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 2), "}\n") << command << "\n" << run.output;
    // Equal numbers of opening and closing braces are a rough sign of a complete object without a
    // parser. Braces inside strings are counted as well.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '{'),
              std::count(run.output.begin(), run.output.end(), '}'))
        << run.output;
    // The report has to be moved to standard error, not dropped.
    EXPECT_FALSE(run.errors.empty()) << command;
  }
}

// Standard output that takes nothing (a full disk) fails the command with one line.
TEST(Modhost, AWriteErrorOnStandardOutputIsExitSix) {
  std::vector<std::string> commands = {"info ./gainmodule.so",
                                       "validate ./gainmodule.so --check description",
                                       "bench ./gainmodule.so -t 0.01 -n 1",
                                       "--help",
                                       "info --help",
                                       "--version"};
#if MODHOST_HAVE_SNDFILE
  commands.push_back("render ./gainmodule.so -t 0.01 -o -");
#endif
  for (const std::string& command : commands) {
    // Each write to /dev/full fails with "no space left". A short text sits in a buffer until it
    // is flushed, so a command that ignored the result of its last flush would exit with 0 here.
    const ModhostRun run(command + " > /dev/full", "", true);
    EXPECT_EQ(run.code, 6) << command << "\n" << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.errors.rfind("modhost: ", 0), 0u) << run.errors;
  }
}

#if MODHOST_HAVE_SNDFILE
TEST(Modhost, AFileThatCannotGrowIsNamedOnce) {
  TempDir dir;
  const std::string out = dir / "big.wav";
  // A file size limit stands in for a full disk: writes past 8 KiB fail.
  const ModhostRun device("render ./gainmodule.so -t 0.01 -o /dev/full");
  // The whole output is compared, so the path and the reason may appear once only and nothing may
  // surround them.
  EXPECT_EQ(device.output, "modhost: render: /dev/full: cannot write: No space left on device\n");
  // By default the signal XFSZ kills a process that writes past the limit. The empty trap makes
  // the shell ignore it, modhost inherits that, and the write returns an error it can report.
  const auto [code, output] = Shell(
      "sh -c 'trap \"\" XFSZ; ulimit -f 8; ./modhost render "
      "./gainmodule.so -t 1 -o " +
      out + "'");
  EXPECT_EQ(code, 6) << output;
  EXPECT_EQ(output, "modhost: render: " + out + ": cannot write: File too large\n");
  // The part of big.wav written before the limit has to be removed.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}
#endif

// Paths with control characters are printed escaped, in every line.
TEST(Modhost, PathsArePrintedWithTheirControlCharactersEscaped) {
  TempDir dir;
  // The name holds a real escape byte followed by [2J, the terminal sequence that clears the
  // screen. The commands quote it because the shell would treat the bracket as a pattern.
  const std::string module = dir / "\x1b[2Jgain.so";
  ASSERT_EQ(std::system(("cp gainmodule.so '" + module + "'").c_str()), 0);
  std::vector<std::string> commands = {
      "info '" + module + "'",
      "validate '" + module + "' --check description --check pin-table",
      "bench '" + module + "' -t 0.01 -n 1",
  };
#if MODHOST_HAVE_SNDFILE
  commands.push_back("render '" + module + "' -t 0.01 -o '" + (dir / "\x1b[2Jx.wav") + "'");
  // Here only the output path carries the sequence, so its escaped form cannot come from the
  // module path.
  commands.push_back("render ./gainmodule.so -t 0.01 -o '" + (dir / "\x1b[2Jx.wav") + "'");
#endif
  for (const std::string& command : commands) {
    const ModhostRun run(command);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << command << "\n" << run.output;
    // Finding the escaped form rules out that the raw byte is missing merely because the path was
    // not printed.
    EXPECT_TRUE(run.Says("\\e[2J")) << command << "\n" << run.output;
  }
}

TEST(Modhost, NanInfAndHexPinValuesAreTakenWhenAskedFor) {
  // nan and hexadecimal numbers are refused with code 4 without this flag. 0x1p1 is 1 times 2 to
  // the power 1, so the ramp ends at 2.
  const ModhostRun run("bench ./gainmodule.so -t 0.01 -n 1 --allow-nonfinite -p Gain=nan..0x1p1");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.Says("Gain=nan..0x1p1")) << run.output;
}

TEST(Modhost, TextFromAModuleIsPrintedWithItsControlCharactersEscaped) {
  // The hostile module's id, name, help and labels carry escape sequences and
  // line breaks that would clear the screen or forge a line of our output.
  std::vector<std::string> commands = {
      "info ./gain_control_text.so",
      "validate ./gain_control_text.so --check description --check pin-table",
      "bench ./gain_control_text.so -t 0.01 -n 1 -p 1=2",
      "bench ./gain_control_text.so -t 0.01 -n 1 -p Volume=2",
  };
#if MODHOST_HAVE_SNDFILE
  TempDir dir;
  commands.push_back("render ./gain_control_text.so -t 0.01 -o " + (dir / "out.wav"));
#endif
  // Exit codes are not compared here, since `-p Volume=2` names a pin the module does not have and
  // is meant to fail: error texts must be escaped too.
  for (const std::string& command : commands) {
    const ModhostRun run(command);
    for (char c : {'\x1b', '\r', '\x07'}) {
      EXPECT_EQ(run.output.find(c), std::string::npos) << command << "\n" << run.output;
    }
    // Byte 0x9b is the one-byte form of escape and bracket in 8-bit terminal encodings.
    EXPECT_EQ(run.output.find("\x9b"), std::string::npos) << command;
    EXPECT_EQ(run.output.find("\nPASS  forged"), std::string::npos) << command << "\n"
                                                                    << run.output;
  }
  const ModhostRun info("info ./gain_control_text.so");
  // The expected texts show the forms: \e for escape, \x07 for the bell, \r and \n for line
  // breaks, each as visible characters on a single line.
  EXPECT_TRUE(info.Says("id         Test_Gain\\e]0;title\\x07\n")) << info.output;
  EXPECT_TRUE(info.Says("name       Gain\\nPASS  forged-check\n")) << info.output;
  EXPECT_TRUE(info.Says(" In\\e[2J ")) << info.output;
  EXPECT_TRUE(info.Says(" Gain\\r\\nPASS  forged ")) << info.output;
  const ModhostRun unknown("bench ./gain_control_text.so -p Volume=2");
  EXPECT_TRUE(unknown.Says("(pins: In\\e[2J, Gain\\r\\nPASS  forged, Out)")) << unknown.output;
}

#if MODHOST_HAVE_SNDFILE && MODHOST_TEST_SHIFTER && MODHOST_TEST_MODULE
// The README's commands as a newcomer types them, files in a fresh folder.
TEST(Modhost, TheReadmeExamplesRunWithoutWarnings) {
  std::ifstream file(MODHOST_README);
  ASSERT_TRUE(file.good()) << MODHOST_README;
  TempDir dir;
  std::vector<std::string> commands;
  bool in_section = false, in_block = false;
  for (std::string line; std::getline(file, line);) {
    // A level-two heading switches the section on or off. A "###" heading does not match "## ", so
    // subsections stay inside.
    if (line.rfind("## ", 0) == 0) in_section = line.find("(`modhost`)") != std::string::npos;
    if (!in_section) continue;
    if (line.rfind("```", 0) == 0) {
      in_block = !in_block;
      continue;
    }
    // The 8 below is the length of "modhost ". The text ends before " #", so `modhost info a.so #
    // note` gives `info a.so`. Without a remark find returns npos, and npos - 8 is still large
    // enough for substr to run to the end of the line.
    if (!in_block || line.rfind("modhost ", 0) != 0) continue;
    // Each file name the example gives goes into the fresh folder.
    std::istringstream words(line.substr(8, line.find(" #") - 8));
    std::string command;
    for (std::string word; words >> word;) {
      const auto ends = [&word](const std::string& tail) {
        return word.size() > tail.size() &&
               word.compare(word.size() - tail.size(), tail.size(), tail) == 0;
      };
      if (word == "[DIR]") word = dir / "demo";
      // Only bare names are moved; a word with a slash is left alone. The same name gets the same
      // path in every command, so a later example can read what an earlier one wrote.
      if ((ends(".wav") || ends(".json")) && word.find('/') == std::string::npos) word = dir / word;
      command += (command.empty() ? "" : " ") + word;
    }
    commands.push_back(command);
  }
  // Without this floor, a changed heading or code fence in the README would leave the list empty
  // and the test would pass without running anything.
  ASSERT_GE(commands.size(), 5u);
  for (const std::string& command : commands) {
    const ModhostRun run(command);
    EXPECT_EQ(run.code, 0) << command << "\n" << run.output;
    EXPECT_FALSE(run.Says("warning")) << command << "\n" << run.output;
  }
}
#endif

TEST(Modhost, EveryCommandAnswersHelp) {
  const ModhostRun main("--help");
  EXPECT_EQ(main.code, 0);
  std::vector<std::string> commands = {"info", "validate", "bench"};
#if MODHOST_HAVE_SNDFILE
  commands.push_back("render");
  commands.push_back("demo");
#endif
  for (const std::string& command : commands) {
    // The spaces on both sides make this match the command's own entry in the list and not a word
    // within a sentence.
    EXPECT_TRUE(main.Says("  " + command + " ")) << command;
    const ModhostRun help(command + " --help");
    EXPECT_EQ(help.code, 0) << command;
    EXPECT_TRUE(help.Says("usage: modhost " + command)) << help.output;
  }
}

}  // namespace
