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

#include "ChildResult.h"

class ChildWatch;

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

 private:
  static Task FindTask(const std::string& name);
  // In the child: runs the task and sends its record (or why there is none).
  static void ServeTask(Task task, const std::vector<std::string>& args);
  static void SendStage(const char* stage);

  // Each platform's part (ChildProcessPosix.cpp, ChildProcessWin32.cpp).
  // In a child: writes one frame to the parent.
  static void Send(const std::string& frame);
  // Whether this process is a child with a pipe to its parent.
  static bool InChild();
  // In a child started as this program: the report goes where standard
  // output went, standard output to standard error, and a crash ends the
  // process at once.
  static void TakeStandardOutput();
  // Starts task `name` in a child, hands what it sends to `watch`, ends it on
  // a stop stage or at the deadline, and says how it ended.
  static ChildEnd RunChild(const std::string& name, Task task, const std::vector<std::string>& args,
                           ChildWatch& watch);
};
