#include "ValidateCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "EscapedText.h"
#include "HostBehaviour.h"
#include "ModhostError.h"
#include "ModuleLibrary.h"
#include "ModuleValidator.h"
#include "OutputFile.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const char* OutcomeName(CheckResult::Outcome outcome) {
  switch (outcome) {
    case CheckResult::Outcome::kPass:
      return "pass";
    case CheckResult::Outcome::kFail:
      return "fail";
    case CheckResult::Outcome::kSkip:
      return "skip";
  }
  return "";
}

#if !defined(_WIN32)
// Runs a check in a child process, so that a module that crashes or fails an
// assertion fails that check and the battery goes on.
CheckResult RunIsolated(ModuleValidator& validator, const std::string& name, int level) {
  int fds[2];
  if (pipe(fds) != 0) return validator.Run(name);
  std::cout.flush();
  std::cerr.flush();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return validator.Run(name);
  }
  if (child == 0) {
    close(fds[0]);
    alarm(static_cast<unsigned>(120 * level));
    // Each run's host ahead of the result, so that a crash can name it.
    validator.SetRunListener([fd = fds[1]](const std::string& host) {
      const std::string marker = "\x01" + host + "\x02";
      ssize_t ignored = write(fd, marker.data(), marker.size());
      (void)ignored;
    });
    const CheckResult result = validator.Run(name);
    const std::string message =
        std::string(1, static_cast<char>('0' + static_cast<int>(result.outcome))) + result.detail;
    ssize_t ignored = write(fds[1], message.data(), message.size());
    (void)ignored;
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char chunk[512];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) message.append(chunk, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::string host;
  while (!message.empty() && message[0] == '\x01') {
    const size_t end = message.find('\x02');
    if (end == std::string::npos) break;
    host = message.substr(1, end - 1);
    message.erase(0, end + 1);
  }
  const std::string on_host = host.empty() ? "" : " (host: " + host + ")";
  CheckResult result;
  result.name = name;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !message.empty()) {
    result.outcome = static_cast<CheckResult::Outcome>(message[0] - '0');
    result.detail = message.substr(1);
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    result.outcome = CheckResult::Outcome::kFail;
    result.detail = (sig == SIGALRM ? "did not finish in time (the module hangs?)"
                                    : std::string("the module crashed: signal ") +
                                          std::to_string(sig) + " (" + strsignal(sig) + ")") +
                    on_host;
  } else {
    result.outcome = CheckResult::Outcome::kFail;
    result.detail =
        "the check's process ended with status " + std::to_string(WEXITSTATUS(status)) + on_host;
  }
  return result;
}
#endif

}  // namespace

const CommandSyntax& ValidateCommand::Syntax() {
  static const std::string description = [] {
    std::string text =
        "Drives fresh objects of the module through every check below and prints one line\n"
        "per check. Everything random comes from the --seed value, printed first, so that a "
        "failure\n"
        "repeats with --seed. Exit status 0 only when every check passes (a check skipped\n"
        "because this build cannot make it, such as no-allocation on win32, does not fail).\n"
        "On Linux each check runs in a child process: a module that crashes or fails an\n"
        "assertion fails that check and the rest still run.\n"
        "Each check's objects run under a seeded mix of host behaviours (each a choice the\n"
        "host contract leaves to a host), named in a failing line; --host names them instead.\n"
        "\nhost behaviours (join several with +; polite: none):\n";
    for (const HostBehaviour& b : HostBehaviour::All()) {
      text += "  " + std::string(b.name) + std::string(24 - std::string(b.name).size(), ' ') +
              b.summary + "\n";
    }
    text += "\nchecks:\n";
    for (const std::string& name : ModuleValidator::CheckNames()) {
      text += "  " + name + std::string(24 - name.size(), ' ') +
              ModuleValidator::CheckSummary(name) + "\n";
    }
    text.pop_back();
    return text;
  }();
  static const CommandSyntax syntax{
      "validate",
      "MODULE [--seed N] [--level 1..3] [--json FILE] [--check NAME]...",
      "Run the conformance and stress battery; exit 0 only if every check passes.",
      description,
      1,
      1,
      {
          {"seed", 's', "N", "seed of every random choice (default: from the clock)"},
          {"level", 'l', "1..3", "1 quick, 2 default, 3 thorough: how many cases each check walks"},
          {"json", 0, "FILE",
           "also write the results as JSON to FILE (- for stdout; the report then goes to stderr)"},
          {"check", 'c', "NAME", "run only this check", true},
          {"in-process", 0, "", "run the checks in this process (no child per check)"},
          {"host", 0, "NAMES",
           "run every check under these host behaviours (a+b+...) instead of a seeded mix"},
      }};
  return syntax;
}

int ValidateCommand::Run(const CommandLine& args) {
  const std::string path = args.Positional()[0];
  const int level = static_cast<int>(args.Integer("level", 2, 1, 3));
  const uint64_t default_seed =
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
      1000000007ull;
  const uint64_t seed = static_cast<uint64_t>(
      args.Integer("seed", static_cast<long long>(default_seed), 0, 1LL << 53));
  std::vector<std::string> names = args.Values("check");
  const std::vector<std::string> all = ModuleValidator::CheckNames();
  for (const std::string& name : names) {
    if (std::find(all.begin(), all.end(), name) == all.end()) {
      throw ModhostError(ModhostError::kUsage,
                         "--check: '" + name + "' is no check (see modhost validate --help)");
    }
  }
  if (names.empty()) names = all;
  HostOptions host;
  if (args.Has("host") && !HostBehaviour::Apply(args.Value("host"), host)) {
    throw ModhostError(
        ModhostError::kUsage,
        "--host: '" + args.Value("host") + "' is no host behaviour (see modhost validate --help)");
  }

  ModuleLibrary library(path);
  const ModuleProperties properties = library.Describe();
  ModuleValidator validator(library, seed, level);
  if (args.Has("host")) validator.SetHost(args.Value("host"));
  // With the JSON on standard output, the report goes to stderr.
  std::ostream& out = args.Value("json") == "-" ? std::cerr : std::cout;
  out << "validate " << path << " (" << EscapedText::Printable(properties.name) << "), level "
      << level << ", seed " << seed << "\n";
  out.flush();

  std::vector<CheckResult> results;
  size_t passed = 0, failed = 0, skipped = 0;
  for (const std::string& name : names) {
#if defined(_WIN32)
    const CheckResult result = validator.Run(name);
#else
    const CheckResult result =
        args.Has("in-process") ? validator.Run(name) : RunIsolated(validator, name, level);
#endif
    const char* shown = result.outcome == CheckResult::Outcome::kPass   ? "PASS"
                        : result.outcome == CheckResult::Outcome::kFail ? "FAIL"
                                                                        : "SKIP";
    char line[64];
    std::snprintf(line, sizeof line, "%s  %-22s %6.2fs  ", shown, name.c_str(), result.seconds);
    out << line << EscapedText::Printable(result.detail) << "\n";
    out.flush();
    passed += result.outcome == CheckResult::Outcome::kPass;
    failed += result.outcome == CheckResult::Outcome::kFail;
    skipped += result.outcome == CheckResult::Outcome::kSkip;
    results.push_back(result);
  }
  out << passed << " passed, " << failed << " failed, " << skipped << " skipped";
  if (failed > 0)
    out << "; repeat with: modhost validate " << path << " --seed " << seed << " --level " << level;
  out << "\n";

  if (args.Has("json")) {
    std::ostringstream json;
    json << "{\n  \"module\": " << EscapedText::Json(path)
         << ",\n  \"id\": " << EscapedText::Json(properties.id)
         << ",\n  \"name\": " << EscapedText::Json(properties.name) << ",\n  \"seed\": " << seed
         << ",\n  \"level\": " << level << ",\n  \"passed\": " << (failed == 0 ? "true" : "false")
         << ",\n  \"checks\": [\n";
    for (size_t i = 0; i < results.size(); ++i) {
      const CheckResult& r = results[i];
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
      json << "    {\"name\": " << EscapedText::Json(r.name) << ", \"result\": \""
           << OutcomeName(r.outcome) << "\", \"seconds\": " << seconds
           << ", \"detail\": " << EscapedText::Json(r.detail) << "}"
           << (i + 1 < results.size() ? "," : "") << "\n";
    }
    json << "  ]\n}\n";
    OutputFile::WriteText(args.Value("json"), json.str());
  }
  return failed == 0 ? 0 : ModhostError::kCheckFailed;
}
