// Turns a crash of the module during a command into one error line and its
// own exit code, instead of a silent death: while a guard is in place, a fatal
// signal (Linux: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) or
// an unhandled exception (win32) prints
//   modhost: COMMAND: MODULE: the module crashed in STAGE: CAUSE
// on stderr, with the stage of ModuleStage, and ends the process with
// ModhostError::kCrash. Handlers run on an alternate stack, so a stack
// overflow is reported too.
#pragma once

#include <cstdint>
#include <string>

class CrashGuard {
 public:
  CrashGuard(const std::string& command, const std::string& module);
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

  // Called from the handler before the process ends (async-signal-safe work
  // only, such as unlinking a temporary file); null: none.
  using Cleanup = void (*)();
  static void SetCleanup(Cleanup cleanup);

  // "SIGSEGV (segmentation fault)"; null for a signal without a name here.
  static const char* SignalText(int signal);
  // "access violation (0xC0000005)"; null for a code that is no known exception.
  static const char* ExceptionText(uint32_t code);
};
