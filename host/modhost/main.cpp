// modhost: the command-line host. Inspects, renders, validates and times a
// module library, driving it exactly as the host application does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchCommand.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "EscapedText.h"
#include "HostError.h"
#include "InfoCommand.h"
#include "ModhostError.h"
#include "ValidateCommand.h"
#if MODHOST_HAVE_SNDFILE
#include "DemoCommand.h"
#include "RenderCommand.h"
#endif

namespace {

// Ties a command's syntax to the function that runs it. Both are function pointers, so building
// the table calls neither; main fetches the syntax to compare names and runs only the entry that
// matches.
struct Command {
  const CommandSyntax& (*syntax)();
  int (*run)(const CommandLine&);
};

// The order here is the order in the help text. Without libsndfile the render and demo entries
// drop out, and main answers those two names itself once its search has failed.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
    {&InfoCommand::Syntax, &InfoCommand::Run},
#if MODHOST_HAVE_SNDFILE
    {&RenderCommand::Syntax, &RenderCommand::Run},
#endif
    {&ValidateCommand::Syntax, &ValidateCommand::Run},
    {&BenchCommand::Syntax, &BenchCommand::Run},
#if MODHOST_HAVE_SNDFILE
    {&DemoCommand::Syntax, &DemoCommand::Run},
#endif
  };
  return commands;
}

std::string MainHelp() {
  std::string text =
      "usage: modhost COMMAND [ARGS]...\n"
      "       modhost COMMAND --help\n"
      "       modhost --version\n"
      "\n"
      "The command-line host for module libraries (shifter.so, Module.so, shifter.dll, ...):\n"
      "loads one, drives its objects exactly as the host application does, and reports.\n"
      "\n"
      "commands:\n";
  for (const Command& command : Commands()) {
    const CommandSyntax& syntax = command.syntax();
    // Summaries start in a fixed column: "render" has 6 characters and gets 10 - 6 = 4 spaces. A
    // name must not exceed 10 characters, since the subtraction is unsigned and would wrap to a
    // huge count.
    text += "  " + syntax.name + std::string(10 - syntax.name.size(), ' ') + syntax.summary + "\n";
  }
#if !MODHOST_HAVE_SNDFILE
  text += "  (render and demo need libsndfile and are not in this build)\n";
#endif
  text +=
      "\n"
      "Pin values are given and shown in volts, as the host shows them; a pin buffer holds\n"
      "volts / 10, and a WAV sample of 1.0 is 10 V.\n"
      "\n"
      "Errors are one line, \"modhost: COMMAND: THING: REASON\", and end with an exit code:\n"
      "  0  success\n"
      "  1  validate: at least one check failed\n"
      "  2  usage: unknown command or flag, missing or malformed argument\n"
      "  3  the module cannot be loaded, or the library is no module\n"
      "  4  unknown pin, or a value the pin cannot take\n"
      "  5  the input file cannot be read\n"
      "  6  an output file cannot be written\n"
      "  7  out of memory\n"
      "  8  the module crashed (the error names the signal and where)\n";
  return text;
}

// What went to standard output must have arrived (a full disk behind it is
// an error of its own): flushed and checked before the process ends.
int CheckedExit(const std::string& command, int code) {
  // std::cout goes first, as its flush hands pending text to stdout, which fflush then pushes out.
  // errno is cleared afterwards, so that a stale value is not given as the reason.
  std::cout.flush();
  errno = 0;
  // Earlier write errors count too: ferror and the stream state remember them even if this flush
  // succeeds. errno may then be 0, and the message carries no reason.
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout;
  if (!failed) return code;
  const int error = errno;
  std::cerr << CommandLine::ErrorLine(
                   command, std::string("standard output: cannot write") +
                                (error != 0 ? ": " + std::string(std::strerror(error)) : ""))
            << "\n";
  // A nonzero code wins: a validate run that ends with 1 still ends with 1, while a success turns
  // into the output error.
  return code == 0 ? ModhostError::kOutput : code;
}

// Only a pin error has a code of its own; every other kind counts as a module failure.
int ExitCode(HostError::Kind kind) {
  return kind == HostError::Kind::kPin ? ModhostError::kPin : ModhostError::kModule;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Tested before anything else, so that a child's arguments are not taken for a command.
  if (ChildProcess::IsChildInvocation(args)) return ChildProcess::Serve(args);
  if (args.empty()) {
    std::cerr << MainHelp();
    return ModhostError::kUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << MainHelp();
    return CheckedExit(args[0], 0);
  }
  if (args[0] == "--version") {
    std::cout << "modhost " MODHOST_VERSION "\n";
    return CheckedExit(args[0], 0);
  }
  const std::string name = args[0];
  for (const Command& command : Commands()) {
    const CommandSyntax& syntax = command.syntax();
    if (syntax.name != name) continue;
    try {
      // Parsed inside the try, so that an error thrown over a bad argument gets the same one-line
      // report as one from the run.
      const CommandLine line(syntax, std::vector<std::string>(args.begin() + 1, args.end()));
      if (line.WantsHelp()) {
        std::cout << CommandLine::HelpText(syntax);
        return CheckedExit(name, 0);
      }
      return CheckedExit(name, command.run(line));
    } catch (const ModhostError& e) {
      // Flushed so that results printed so far come before the error line where both streams share
      // a terminal. The exception's own code is returned, without CheckedExit.
      std::cout.flush();
      std::cerr << CommandLine::ErrorLine(name, EscapedText::Printable(e.what())) << "\n";
      return e.code();
    } catch (const HostError& e) {
      std::cout.flush();
      std::cerr << CommandLine::ErrorLine(name, EscapedText::Printable(e.what())) << "\n";
      return ExitCode(e.kind());
    } catch (const std::bad_alloc&) {
      std::cerr << CommandLine::ErrorLine(name, "out of memory") << "\n";
      return ModhostError::kOutOfMemory;
    } catch (const std::length_error&) {
      // A buffer longer than this machine's address space can hold.
      std::cerr << CommandLine::ErrorLine(name, "out of memory (the job is too large)") << "\n";
      return ModhostError::kOutOfMemory;
    }
  }
#if !MODHOST_HAVE_SNDFILE
  if (name == "render" || name == "demo") {
    std::cerr << "modhost: " << name << ": not in this build (it needs libsndfile)\n";
    return ModhostError::kUsage;
  }
#endif
  std::cerr << "modhost: " << name << ": unknown command (see modhost --help)\n";
  return ModhostError::kUsage;
}
