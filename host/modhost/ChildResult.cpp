/*
 * Classes how a child's run ended and puts it into words. Settle runs once the child has ended and
 * sets end and cause; Describe builds its line from those and the last stage reached.
 */
#include "ChildResult.h"

#include <cstdio>

#include "CrashGuard.h"

std::string ChildResult::Describe(double timeout_seconds) const {
  const std::string where = stage.empty() ? "start" : stage;
  switch (end) {
    case End::kFinished:
      return record.detail;
    case End::kCrashed:
      return "the module crashed in " + where + ": " + cause;
    case End::kStopped:
      return "stopped on reaching " + where;
    case End::kTimedOut: {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", timeout_seconds);
      return std::string("the module did not finish within ") + limit + " s (in " + where + ")";
    }
    case End::kFailed:
      break;
  }
  return cause + " (in " + where + ")";
}

void ChildResult::Settle(const ChildEnd& child, bool have_record) {
  using How = ChildEnd::How;
  // A win32 process that crashed ends with the exception's code.
  const char* exception = CrashGuard::ExceptionText(child.code);
  // Codes from 0xC0000000 up have the error severity of Windows status codes, so one without a
  // known text still counts as a crash and is shown in hex.
  const bool excepted = exception != nullptr || child.code >= 0xC0000000u;
  if (child.how == How::kStopped) {
    end = End::kStopped;
  } else if (child.how == How::kTimedOut) {
    end = End::kTimedOut;
  } else if (child.how == How::kSignalled) {
    const char* text = CrashGuard::SignalText(static_cast<int>(child.code));
    end = End::kCrashed;
    cause = text != nullptr ? text : "signal " + std::to_string(child.code);
  } else if (child.how == How::kExited && have_record && child.code == 0) {
    // A record counts only with exit code 0: a child that sends one and then dies of a signal is
    // crashed, not finished.
    end = End::kFinished;
  } else if (child.how == How::kExited && excepted) {
    char code[32];
    std::snprintf(code, sizeof code, "exception 0x%08lX", static_cast<unsigned long>(child.code));
    end = End::kCrashed;
    cause = exception != nullptr ? exception : code;
  } else if (cause.empty()) {
    // Reached only when no cause was set before, so a reason already given is kept; end stays at
    // its default, kFailed.
    const std::string code = child.how == How::kExited ? std::to_string(child.code) : "-1";
    cause = "the child process ended with exit code " + code + " and no result";
  }
}
