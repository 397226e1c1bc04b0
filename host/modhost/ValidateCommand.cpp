/*
 * Scans a module once, runs the chosen checks on it in order, and reports each result as a line
 * and, if asked, as JSON. DescribeTask and CheckTask do the work that runs module code; by default
 * they run in a child process, reached by a registered name and a list of strings, and FromChild
 * turns the way the child ended into a result. With --in-process the same two functions are called
 * directly. A failed scan skips the checks that need the module, and HungStages carries stages
 * that timed out from one check to the next.
 */
#include "ValidateCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <tuple>
#include <utility>

#include "ChildProcess.h"
#include "DllAllocationCounter.h"
#include "EscapedText.h"
#include "FileIdentity.h"
#include "HostBehaviour.h"
#include "HostError.h"
#include "LibraryImage.h"
#include "ModhostError.h"
#include "ModuleFile.h"
#include "ModuleLibrary.h"
#include "OutputFile.h"
#include "validate/CheckRegistry.h"
#include "validate/ModuleValidator.h"

namespace {

// The words used in the JSON; the printed report has its own in capitals. The last return is for a
// number outside the enum, which a cast from a child's record could give.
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

// The describe task's outcome for a module that describes itself but makes a
// block that is no object: the scan fails, as for a crash.
constexpr int32_t kBrokenObject = 100;

// What the describe task hands back: 0 and "id\0name", kBrokenObject and
// why, or 1 + the kind of the host library's error and its message.
ChildRecord DescribeTask(const std::vector<std::string>& args) {
  ChildRecord record;
  try {
    const ModuleLibrary library(args.at(0));
    const ModuleProperties properties = library.Describe();
    { HostedModule scanned(library); }
    // std::string keeps the NUL as an ordinary character, so the payload holds both texts;
    // ValidateCommand::ScanIdentity splits them again.
    record.payload = std::string(properties.id) + '\0' + properties.name;
  } catch (const HostError& error) {
    // A broken object is told from other errors only by this phrase in the message, so the text
    // thrown has to go on containing kBadBlock.
    const bool broken =
        std::string(error.what()).find(HostedModule::kBadBlock) != std::string::npos;
    // The 1 keeps 0 free for success: kind 0 travels as 1, and Scan takes the 1 off again. A kind
    // numbered 99 would collide with kBrokenObject.
    record.outcome = broken ? kBrokenObject : 1 + static_cast<int32_t>(error.kind());
    record.detail = error.what();
  }
  return record;
}

// One check: {path, seed, level, name}; the outcome and detail of the result.
ChildRecord CheckTask(const std::vector<std::string>& args) {
  // The positions match check_args in RunCheck; change both together. Numbers travel as decimal
  // text.
  const std::string& path = args.at(0);
  const uint64_t seed = std::stoull(args.at(1));
  const int level = std::stoi(args.at(2));
  const std::string& name = args.at(3);
  CheckResult result;
  // These checks are given the path, and no library is loaded for them here.
  if (CheckRegistry::TakesLibraryFile(name)) {
    result = CheckRegistry::RunOnFile(name, path, seed, level);
  } else {
    // The order of these locals matters: the counter and the validator both use the library and,
    // being declared after it, are destroyed before it.
    const ModuleLibrary library(path);
    // On win32 the DLL's own allocations are seen through its import table,
    // for as long as it stays loaded.
    const DllAllocationCounter counter(
        DllAllocationCounter::ModuleOf(library.Symbol("makeModule")));
    ModuleValidator validator(library, seed, level);
    // The host is an optional fifth argument; when it is missing or empty the validator keeps its
    // seeded mix.
    if (args.size() > 4 && !args[4].empty()) validator.SetHost(args[4]);
    // Each run's host goes to the parent ahead of the result, so that a crash
    // or a hang can name it.
    validator.SetRunListener([](const std::string& host) { ChildProcess::Note(host); });
    result = CheckRegistry::Run(name, validator);
  }
  ChildRecord record;
  // Only outcome and detail travel back. The caller fills in the name and the time.
  record.outcome = static_cast<int32_t>(result.outcome);
  record.detail = result.detail;
  return record;
}

// Registered during static initialisation. The names have to match those given to
// ChildProcess::Run in Scan and RunInChild.
const bool kTasks = ChildProcess::Register("describe", &DescribeTask) &&
                    ChildProcess::Register("check", &CheckTask);

CheckResult FromChild(const std::string& name, const ChildResult& child, double timeout) {
  CheckResult result;
  result.name = name;
  result.seconds = child.seconds;
  if (child.end == ChildResult::End::kFinished) {
    // Right for a check, whose record holds a CheckResult outcome. The describe task numbers its
    // outcomes differently, so Scan overwrites this value.
    result.outcome = static_cast<CheckResult::Outcome>(child.record.outcome);
    result.detail = child.record.detail;
  } else {
    // Any end other than a finished task is a failure, a child stopped at a known hang included.
    result.outcome = CheckResult::Outcome::kFail;
    result.detail = child.Describe(timeout);
#if defined(__SANITIZE_THREAD__)
    // The sanitizer ends a process on its first report (halt_on_error) with
    // exit code 66 (the tsan leg's TSAN_OPTIONS).
    if (child.end == ChildResult::End::kFailed &&
        child.cause.find("exit code 66 ") != std::string::npos) {
      result.detail =
          "ThreadSanitizer reported a data race (its report is above) in " + child.stage;
    }
#endif
  }
  return result;
}

// The run's settings, read and checked before the module file is touched.
struct ValidateOptions {
  std::string path;
  int level = 2;
  uint64_t seed = 0;
  // In seconds, for the scan and for each check separately; not used with in_process.
  double timeout = 0.0;
  bool in_process = false;
  bool quiet = false;
  std::string host;                // --host as given, empty for a seeded mix
  std::vector<std::string> names;  // the checks to run, in order
};

ValidateOptions ReadOptions(const CommandLine& args) {
  ValidateOptions o;
  o.path = args.Positional()[0];
  // Done before anything is written, so that --json cannot name the module itself.
  FileIdentity::RefuseOverwrite(args.Value("json"), {{"the module", o.path}});
  o.level = static_cast<int>(args.Integer("level", 2, 1, 3));
  // The remainder keeps the default between 0 and 1000000006, short enough to retype and inside
  // the range --seed accepts. A clock count of 2000000015, for example, gives seed 1.
  const uint64_t default_seed =
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
      1000000007ull;
  o.seed = static_cast<uint64_t>(
      args.Integer("seed", static_cast<long long>(default_seed), 0, 1LL << 53));
  // The default depends on the level, so the level has to be read first: level 3 gets three times
  // the usual limit. The longest allowed is 86400 seconds, one day.
  o.timeout = static_cast<double>(args.Integer(
      "timeout", static_cast<long long>(ChildProcess::kDefaultTimeout) * (o.level == 3 ? 3 : 1), 1,
      24 * 3600));
  o.in_process = args.Has("in-process");
  o.quiet = args.Has("quiet");
  // Order and repeats are kept, so a check named twice runs twice. One unknown name refuses the
  // whole command before any check has run.
  o.names = args.Values("check");
  const std::vector<std::string> all = CheckRegistry::Names();
  for (const std::string& name : o.names) {
    if (std::find(all.begin(), all.end(), name) == all.end()) {
      throw ModhostError(ModhostError::kUsage,
                         "--check: '" + name + "' is no check (see modhost validate --help)");
    }
  }
  if (o.names.empty()) o.names = all;
  // Filled only to test the text. What is passed on to the checks is the string itself, in o.host.
  HostOptions host;
  if (args.Has("host") && !HostBehaviour::Apply(args.Value("host"), host)) {
    throw ModhostError(
        ModhostError::kUsage,
        "--host: '" + args.Value("host") + "' is no host behaviour (see modhost validate --help)");
  }
  o.host = args.Value("host");
  return o;
}

// What the scan found: a passing result with the module's id and name, or
// the failure that stops the checks that need the module.
struct ScanOutcome {
  CheckResult result;
  // The id and the name stay empty when the scan fails.
  std::string id;
  std::string name;
};

// The scan: load, describe, one object made and closed, unload.
ScanOutcome Scan(const ValidateOptions& o) {
  ScanOutcome scan;
  // The outcome is not set on the good path, so a scan passes by the default outcome of
  // CheckResult, which Run and ResultsJson then read as "described".
  scan.result.name = "scan";
  ChildResult child;
  if (o.in_process) {
    // Presented as a finished child so that the code below serves both ways. A crash in the module
    // here ends validate itself.
    child.end = ChildResult::End::kFinished;
    child.record = DescribeTask({o.path});
  } else {
    child = ChildProcess::Run("describe", {o.path}, o.timeout);
  }
  // Undoes the 1 + kind of DescribeTask. For outcomes 0 and 100 the value is no real kind, and the
  // tests below keep it from being used then.
  const auto kind = static_cast<HostError::Kind>(child.record.outcome - 1);
  if (child.end == ChildResult::End::kFinished &&
      (child.record.outcome == kBrokenObject ||
       (child.record.outcome != 0 && kind == HostError::Kind::kLoad))) {
    // A library file that will not load (the win32 loader reports a crash
    // in a static constructor so), or an object block that is no object,
    // fails the scan.
    scan.result = FromChild("scan", child, o.timeout);
    // Replaces the outcome FromChild cast from the describe task's own numbering; the detail it
    // copied stays.
    scan.result.outcome = CheckResult::Outcome::kFail;
  } else if (child.end == ChildResult::End::kFinished) {
    // Other errors of the host library are no verdict on the module: they leave as an exception,
    // and no check runs.
    if (child.record.outcome != 0) throw HostError(kind, child.record.detail);
    std::tie(scan.id, scan.name) = ValidateCommand::ScanIdentity(child.record.payload);
  } else {
    // The child crashed, hung or otherwise did not finish, which counts as a failed scan.
    scan.result = FromChild("scan", child, o.timeout);
  }
  return scan;
}

// Stages where the module hung in an earlier check, and that check.
struct HungStages {
  // Runs parallel to `in`: the hang at stages[k] was seen in check in[k], so the two always grow
  // together.
  std::vector<std::string> stages;
  std::vector<std::string> in;
};

// One check in this process, timed.
CheckResult RunInProcess(const std::string& name, const std::vector<std::string>& check_args) {
  // A steady clock, since the wall clock may be set while a check runs. The time includes loading
  // and unloading the library, which happen inside CheckTask.
  const auto start = std::chrono::steady_clock::now();
  const ChildRecord record = CheckTask(check_args);
  // Pass only supplies a result holding the detail; the real outcome replaces it on the next line.
  CheckResult result = CheckResult::Pass(record.detail);
  result.outcome = static_cast<CheckResult::Outcome>(record.outcome);
  result.name = name;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// One check in a child, stopped where the module hung before; a hang is kept
// in `hung`.
CheckResult RunInChild(const std::string& name, const std::vector<std::string>& check_args,
                       double timeout, HungStages& hung) {
  // The child gets the stages that hung before, and is stopped on reaching one instead of using up
  // the timeout again.
  const ChildResult child = ChildProcess::Run("check", check_args, timeout, hung.stages);
  CheckResult result = FromChild(name, child, timeout);
  // A timeout at "start" is not remembered, so it stops no later check.
  if (child.end == ChildResult::End::kTimedOut && child.stage != "start") {
    hung.stages.push_back(child.stage);
    hung.in.push_back(name);
  } else if (child.end == ChildResult::End::kStopped) {
    // A stopped child has to name a stage from the list it was given, or k would lie past the end.
    // With stages open and process, a stop at process gives k = 1 and names the check in in[1].
    const size_t k = static_cast<size_t>(
        std::find(hung.stages.begin(), hung.stages.end(), child.stage) - hung.stages.begin());
    result.detail += ", where the module hung in check '" + hung.in[k] + "'";
  }
  // The note is what the run listener in CheckTask sent ahead, which is how the host is known
  // although no record came back.
  if (child.end != ChildResult::End::kFinished && !child.note.empty()) {
    result.detail += " (host: " + child.note + ")";
  }
  return result;
}

CheckResult RunCheck(const std::string& name, const ValidateOptions& o, bool described,
                     HungStages& hung) {
  // Comes before the test of `described`, so these checks run even when the scan failed. They run
  // in this process, whatever the options say.
  if (CheckRegistry::ReadsFileOnly(name)) {
    return CheckRegistry::RunOnFile(name, o.path, o.seed, o.level);
  }
  // A skip does not count as a failure, but the failed scan is already in the report, so the
  // command still fails.
  if (!described) {
    CheckResult result = CheckResult::Skip("not run: the module could not be scanned");
    result.name = name;
    return result;
  }
  // The order CheckTask reads by index. An empty host is passed too and means the seeded mix.
  const std::vector<std::string> check_args = {o.path, std::to_string(o.seed),
                                               std::to_string(o.level), name, o.host};
  return o.in_process ? RunInProcess(name, check_args)
                      : RunInChild(name, check_args, o.timeout, hung);
}

// The lines of the report as the checks end, and their count.
struct CheckReport {
  CheckReport(std::ostream& out, bool quiet) : out(out), quiet(quiet) {}

  // `quiet` holds back only the printed line: the counts and the stored results, and with them the
  // JSON, take in every check.
  void Add(const CheckResult& result) {
    const char* shown = result.outcome == CheckResult::Outcome::kPass   ? "PASS"
                        : result.outcome == CheckResult::Outcome::kFail ? "FAIL"
                                                                        : "SKIP";
    // A name of up to 22 characters with a time under 1000 seconds takes 38 characters. Longer
    // text is cut at 63 by snprintf and does not overrun.
    char line[64];
    std::snprintf(line, sizeof line, "%s  %-22s %6.2fs  ", shown, result.name.c_str(),
                  result.seconds);
    if (!quiet || result.outcome == CheckResult::Outcome::kFail) {
      out << line << EscapedText::Printable(result.detail) << "\n";
      // Shows the line before the next check starts, which may take until its timeout.
      out.flush();
    }
    // Each comparison adds 0 or 1, so exactly one of the three counts grows for a known outcome.
    passed += result.outcome == CheckResult::Outcome::kPass;
    failed += result.outcome == CheckResult::Outcome::kFail;
    skipped += result.outcome == CheckResult::Outcome::kSkip;
    results.push_back(result);
  }

  // A reference, so the stream has to outlive the report; Run passes std::cout or std::cerr.
  std::ostream& out;
  const bool quiet;
  std::vector<CheckResult> results;
  size_t passed = 0, failed = 0, skipped = 0;
};

std::string ResultsJson(const ValidateOptions& o, const ScanOutcome& scan,
                        const CheckReport& report) {
  // Without a passing scan the id and the name are written as null rather than as empty strings.
  // "passed" looks at failures alone, so skipped checks leave it true.
  const bool described = scan.result.outcome == CheckResult::Outcome::kPass;
  std::ostringstream json;
  json << "{\n  \"module\": " << EscapedText::Json(o.path)
       << ",\n  \"id\": " << (described ? EscapedText::Json(scan.id) : "null")
       << ",\n  \"name\": " << (described ? EscapedText::Json(scan.name) : "null")
       << ",\n  \"seed\": " << o.seed << ",\n  \"level\": " << o.level
       << ",\n  \"passed\": " << (report.failed == 0 ? "true" : "false") << ",\n  \"checks\": [\n";
  const std::vector<CheckResult>& results = report.results;
  for (size_t i = 0; i < results.size(); ++i) {
    const CheckResult& r = results[i];
    char seconds[32];
    // Fixed to three decimals: 1.23456 becomes 1.235, and a very short time does not turn into
    // exponent notation.
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    json << "    {\"name\": " << EscapedText::Json(r.name) << ", \"result\": \""
         << OutcomeName(r.outcome) << "\", \"seconds\": " << seconds
         << ", \"detail\": " << EscapedText::Json(r.detail) << "}"
         << (i + 1 < results.size() ? "," : "") << "\n";
  }
  json << "  ]\n}\n";
  return json.str();
}

}  // namespace

std::pair<std::string, std::string> ValidateCommand::ScanIdentity(const std::string& payload) {
  // Splits at the first NUL: "gain\0Gain" gives the id gain and the name Gain.
  const size_t split = payload.find('\0');
  if (split == std::string::npos) return {payload, ""};
  return {payload.substr(0, split), payload.substr(split + 1)};
}

const CommandSyntax& ValidateCommand::Syntax() {
  // Built once, on the first call, and before `syntax`, which uses it. The lists come from the
  // registries, so a new check or host behaviour shows up in the help by itself.
  static const std::string description = [] {
    std::string text =
        "Drives fresh objects of the module through every check below and prints one line\n"
        "per check. Everything random comes from the --seed value, printed first, so that a "
        "failure\n"
        "repeats with --seed. Exit status 0 only when every check passes (a check skipped\n"
        "because this build or this CPU cannot make it does not fail).\n"
        "No code of the module runs in validate's own process: the library is loaded,\n"
        "described and driven in a child process for the scan and for each check, so a\n"
        "module that crashes, fails an assertion or hangs fails that check (named with\n"
        "where it happened) and the rest still run. A child that takes longer than\n"
        "--timeout is killed; once the module has hung at one stage (load, describe,\n"
        "open, process, close, ...), later checks are stopped when they reach it.\n"
        "Each check's objects run under the polite host, then under a seeded mix of host\n"
        "behaviours (each a choice the host contract leaves to a host), named in a failing\n"
        "line; --host names them instead.\n"
        "\nhost behaviours (join several with +; polite: none):\n";
    // Names are padded to 24 columns: one of 5 characters gets 19 spaces. A name longer than 24
    // would wrap the unsigned difference to a huge count, and std::string would throw.
    for (const HostBehaviour& b : HostBehaviour::All()) {
      text += "  " + std::string(b.name) + std::string(24 - std::string(b.name).size(), ' ') +
              b.summary + "\n";
    }
    text += "\nchecks:\n";
    for (const std::string& name : CheckRegistry::Names()) {
      text +=
          "  " + name + std::string(24 - name.size(), ' ') + CheckRegistry::Summary(name) + "\n";
    }
    // Drops the newline after the last line of the list.
    text.pop_back();
    return text;
  }();
  // The 20 and 60 seconds in the timeout text are written by hand and have to follow
  // kDefaultTimeout and the factor in ReadOptions.
  static const CommandSyntax syntax{
      "validate",
      "MODULE [--seed N] [--level 1..3] [--timeout SECONDS] [--json FILE] [--check NAME]...",
      "Run the conformance and stress battery; exit 0 only if every check passes.",
      description,
      1,
      1,
      {
          {"seed", 's', "N", "seed of every random choice (default: from the clock)"},
          {"level", 'l', "1..3", "1 quick, 2 default, 3 thorough: how many cases each check walks"},
          {"timeout", 0, "SECONDS",
           "longest time one check (or the scan) may take, then it is killed (default: 20 at "
           "levels 1 and 2, 60 at level 3)"},
          {"json", 0, "FILE",
           "also write the results as JSON to FILE (- for stdout; the report then goes to stderr)"},
          {"check", 0, "NAME", "run only this check", true},
          {"quiet", 'q', "", "print only failing checks and the summary line"},
          {"in-process", 0, "",
           "run the module in this process (no child process, no timeout; for a debugger)"},
          {"host", 0, "NAMES",
           "run every check under these host behaviours (a+b+...) instead of a seeded mix"},
      }};
  return syntax;
}

int ValidateCommand::Run(const CommandLine& args) {
  const ValidateOptions options = ReadOptions(args);
  // The file is read first, without running any of its code: no such file,
  // or one that is no shared library, is refused here.
  ModuleFile::Check(options.path, "validate");
  // What it returns is not kept; the call is made for the error it raises on an unsuitable file.
  LibraryImage::Read(options.path);
  const ScanOutcome scan = Scan(options);
  const bool described = scan.result.outcome == CheckResult::Outcome::kPass;

  // With the JSON on standard output, the report goes to stderr.
  std::ostream& out = args.Value("json") == "-" ? std::cerr : std::cout;
  // Printed after the scan, because it shows the name found there, and flushed before the first
  // check, so the seed is on screen if a check brings the process down.
  out << "validate " << EscapedText::Printable(options.path);
  if (described) out << " (" << EscapedText::Printable(scan.name) << ")";
  out << ", level " << options.level << ", seed " << options.seed << "\n";
  out.flush();

  CheckReport report(out, options.quiet);
  // The scan gets a line and a count only when it failed; a passing one shows just as the name in
  // the heading.
  if (!described) report.Add(scan.result);
  // Lives across the whole loop, so a hang in one check shortens the later ones.
  HungStages hung;
  for (const std::string& name : options.names) {
    report.Add(RunCheck(name, options, described, hung));
  }
  out << report.passed << " passed, " << report.failed << " failed, " << report.skipped
      << " skipped";
  if (report.failed > 0)
    out << "; repeat with: modhost validate " << EscapedText::Printable(options.path) << " --seed "
        << options.seed << " --level " << options.level;
  out << "\n";

  if (args.Has("json")) {
    OutputFile::WriteText(args.Value("json"), ResultsJson(options, scan, report));
  }
  // Failures alone decide the exit status; skipped checks still give 0.
  return report.failed == 0 ? 0 : ModhostError::kCheckFailed;
}
