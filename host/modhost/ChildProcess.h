// Runs one piece of work that calls module code in a child process, so that
// a module that crashes, fails an assertion or hangs cannot take the caller
// down with it.
//
// A piece of work is a task registered by name: a function of string
// arguments returning a small record. On Linux the child is a fork that calls
// the task directly; on win32 it is this executable started again as
//   modhost --child-task NAME ARGS...
// whose main hands the arguments to Serve. Either way the child sends the
// stages it reaches (ModuleStage) and finally the record through a pipe.
//
// The parent keeps the watchdog: after the timeout it kills the child
// (SIGKILL, TerminateProcess), whatever the child does with its signals. The
// child dies with the parent (PR_SET_PDEATHSIG on Linux; a job object that
// kills its processes when closed on win32).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a task hands back to the parent.
struct ChildRecord {
  int32_t outcome = 0;  // the task's own result code
  std::string detail;   // one line
  std::string payload;  // any bytes
};

struct ChildResult {
  enum class End {
    kFinished,  // the task returned; record holds its result
    kCrashed,   // a fatal signal or exception; cause names it
    kTimedOut,  // killed by the parent after the timeout
    kStopped,   // killed by the parent on reaching one of the stop stages
    kFailed,    // no result for another reason (exception, exit code, no task); cause says
  } end = End::kFailed;
  ChildRecord record;
  std::string stage;  // the last stage the child reached
  std::string cause;  // "SIGSEGV (invalid memory access)", "access violation (0xC0000005)", ...
  std::string note;   // the last ChildProcess::Note the child sent, or empty
  double seconds = 0.0;

  // One line for a result that is not kFinished: "the module crashed in
  // process: SIGSEGV (...)", "the module did not finish within 20 s (in
  // process)", "stopped on reaching process".
  std::string Describe(double timeout_seconds) const;
};

class ChildProcess {
 public:
  using Task = ChildRecord (*)(const std::vector<std::string>& args);
  static constexpr double kDefaultTimeout = 20.0;
  // The hidden first argument of a child invocation of modhost.
  static constexpr const char* kFlag = "--child-task";

  // Registers a task (from a static initialiser of a unit that is linked in);
  // returns true, for use as the initialiser's value.
  static bool Register(const char* name, Task task);
  // Runs task `name` with `args` in a child; waits at most timeout_seconds.
  // The child is killed as soon as it reports one of `stop_at` (stages where
  // the module is known to hang, so that the time is not spent again).
  static ChildResult Run(const std::string& name, const std::vector<std::string>& args,
                         double timeout_seconds = kDefaultTimeout,
                         const std::vector<std::string>& stop_at = {});
  // In a child: sends a line of context that the parent keeps with the
  // result (the last one counts), such as the host a check runs under when
  // it crashes. Does nothing outside a child.
  static void Note(const std::string& note);
  // For main: args = {kFlag, NAME, ARGS...}; runs the task, reports to the
  // parent and returns the process's exit code.
  static int Serve(const std::vector<std::string>& args);
  // How long to wait for a deadline `seconds_left` away, in the milliseconds
  // a wait call takes: 0 once it has passed, and never the "infinite" value.
  static uint32_t WaitMilliseconds(double seconds_left);
  static bool IsChildInvocation(const std::vector<std::string>& args) {
    return !args.empty() && args[0] == kFlag;
  }
};
