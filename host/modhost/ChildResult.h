// What a child process hands back: the task's record, or how and where the
// child ended without one.
#pragma once

#include <cstdint>
#include <string>

// What a task hands back to the parent.
struct ChildRecord {
  int32_t outcome = 0;  // the task's own result code
  std::string detail;   // one line
  std::string payload;  // any bytes
};

// How a child process ended, as its platform reports it.
struct ChildEnd {
  enum class How {
    kExited,      // code: the exit code (on win32 the exception code of a crash)
    kSignalled,   // code: the signal that ended it
    kTimedOut,    // killed by the parent after the timeout
    kStopped,     // killed by the parent on reaching a stop stage
    kNotStarted,  // the child could not be started; the result's cause says why
    kUnknown,     // no exit code to be had
  } how = How::kUnknown;
  uint32_t code = 0;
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
  // Sets `end` (and cause where it is the child's end that says it) from how
  // the child ended and whether its record arrived.
  void Settle(const ChildEnd& child, bool have_record);
};
