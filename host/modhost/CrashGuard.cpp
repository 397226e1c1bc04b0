/*
 * Reports a fatal signal or unhandled exception as one line on standard error, then ends the
 * process with the crash exit code. The first live CrashGuard installs the process-wide handlers
 * and the last one to go puts the previous ones back. A handler turns the code into text, and
 * WriteErrorLine joins it to the prefix prepared by the constructor and the current module stage,
 * then runs the registered cleanup. Since the handlers run in a process that may be badly damaged,
 * they work with fixed buffers and constant strings and avoid the heap and stdio.
 */
#include "CrashGuard.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "ModhostError.h"
#include "ModuleStage.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The start of the error line, built when the guard is set up, so that the
// handler only copies constant bytes.
char g_prefix[1024];
// Atomic because a handler may read it at any moment, even while SetCleanup is storing.
std::atomic<CrashGuard::Cleanup> g_cleanup{nullptr};
std::atomic<int> g_guards{0};

// Adds text to a string already terminated in line. The test keeps one byte for the terminator, so
// text that is too long is cut, not written past the end.
void Append(char* line, size_t size, const char* text) {
  size_t n = std::strlen(line);
  while (*text != '\0' && n + 1 < size) line[n++] = *text++;
  line[n] = '\0';
}

void WriteErrorLine(const char* cause) {
  // The prefix fills at most 1023 characters, which leaves 376 for the stage, the cause and the
  // newline.
  char line[1400];
  line[0] = '\0';
  Append(line, sizeof line, g_prefix);
  Append(line, sizeof line, "the module crashed in ");
  Append(line, sizeof line, ModuleStage::Current());
  Append(line, sizeof line, ": ");
  Append(line, sizeof line, cause);
  Append(line, sizeof line, "\n");
#if defined(_WIN32)
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written,
            nullptr);
#else
  ssize_t ignored = write(2, line, std::strlen(line));
  (void)ignored;
#endif
  // The cleanup runs after the line is written, so the report is already out if the cleanup itself
  // crashes.
  const CrashGuard::Cleanup cleanup = g_cleanup.load();
  if (cleanup != nullptr) cleanup();
}

[[noreturn]] void EndProcess() {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), ModhostError::kCrash);
#endif
  // _Exit skips atexit handlers and static destructors, which could touch state the crash has
  // damaged.
  std::_Exit(ModhostError::kCrash);
}

#if defined(_WIN32)

LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
void (*g_previous_abort)(int) = SIG_DFL;

LONG WINAPI OnException(EXCEPTION_POINTERS* info) {
  const uint32_t code = info->ExceptionRecord->ExceptionCode;
  const char* text = CrashGuard::ExceptionText(code);
  char unknown[48] = "exception 0x";
  if (text == nullptr) {
    char digits[9];
    // Formats the code by hand, highest four bits first: for 0xE06D7363 the shift of 28 gives 'E'
    // and the last shift, 0, gives '3'.
    for (int k = 0; k < 8; ++k) digits[k] = "0123456789ABCDEF"[(code >> (28 - 4 * k)) & 0xF];
    digits[8] = '\0';
    Append(unknown, sizeof unknown, digits);
    text = unknown;
  }
  WriteErrorLine(text);
  EndProcess();
}

// abort() raises SIGABRT and doesn't pass through the exception filter, so it needs its own
// handler. The constant must keep its case in ExceptionText, because Append can't take a null
// text.
void OnAbort(int) {
  WriteErrorLine(CrashGuard::ExceptionText(0x40000015u));
  EndProcess();
}

#else

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Entry k holds the former action of kSignals[k]; the constructor and destructor rely on the same
// order.
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
// After a stack overflow the normal stack has no room left for a handler, so OnSignal runs on
// these 64 KiB.
alignas(16) char g_alternate_stack[1 << 16];
stack_t g_previous_stack;

void OnSignal(int signal) {
  const char* text = CrashGuard::SignalText(signal);
  WriteErrorLine(text != nullptr ? text : "a fatal signal");
  EndProcess();
}

#endif

}  // namespace

CrashGuard::CrashGuard(const std::string& command, const std::string& module) {
  g_prefix[0] = '\0';
  Append(g_prefix, sizeof g_prefix, "modhost: ");
  Append(g_prefix, sizeof g_prefix, command.c_str());
  Append(g_prefix, sizeof g_prefix, ": ");
  Append(g_prefix, sizeof g_prefix, module.c_str());
  Append(g_prefix, sizeof g_prefix, ": ");
  // fetch_add returns the old count, so only the first guard goes on to install. The prefix is set
  // before this, so a nested guard still puts its own command and module into the report.
  if (g_guards.fetch_add(1) > 0) return;
#if defined(_WIN32)
  // Suppresses the system's error dialogs, which would leave the process waiting for someone to
  // close them.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  g_previous_filter = SetUnhandledExceptionFilter(&OnException);
  g_previous_abort = std::signal(SIGABRT, &OnAbort);
#else
  stack_t stack;
  stack.ss_sp = g_alternate_stack;
  stack.ss_size = sizeof g_alternate_stack;
  stack.ss_flags = 0;
  // The alternate stack belongs to the calling thread, so the first guard's construction and the
  // last one's destruction should happen on the same thread.
  sigaltstack(&stack, &g_previous_stack);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &OnSignal;
  // SA_RESETHAND restores the default action on entry and SA_NODEFER leaves the signal unblocked,
  // so the same fault inside the handler kills the process instead of looping.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (size_t k = 0; k < sizeof kSignals / sizeof kSignals[0]; ++k) {
    sigaction(kSignals[k], &action, &g_previous[k]);
  }
#endif
}

CrashGuard::~CrashGuard() {
  // fetch_sub returns the old count: 1 means this was the last guard, and anything higher leaves
  // the handlers in place.
  if (g_guards.fetch_sub(1) > 1) return;
#if defined(_WIN32)
  SetUnhandledExceptionFilter(g_previous_filter);
  std::signal(SIGABRT, g_previous_abort);
#else
  for (size_t k = 0; k < sizeof kSignals / sizeof kSignals[0]; ++k) {
    sigaction(kSignals[k], &g_previous[k], nullptr);
  }
  // Released after the handlers are restored, so OnSignal is never installed without its stack.
  sigaltstack(&g_previous_stack, nullptr);
#endif
}

// The function is called from inside a signal handler, so it must keep to calls allowed there;
// nullptr removes it.
void CrashGuard::SetCleanup(Cleanup cleanup) {
  g_cleanup.store(cleanup);
}

// Covers more signals than kSignals installs handlers for, including SIGKILL, which no handler can
// catch. Unknown numbers give nullptr, as does every number on win32, so the caller must supply
// its own wording.
const char* CrashGuard::SignalText(int signal) {
#if defined(_WIN32)
  (void)signal;
  return nullptr;
#else
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (aborted, a failed assertion?)";
    case SIGTRAP:
      return "SIGTRAP (trap)";
    case SIGSYS:
      return "SIGSYS (bad system call)";
    case SIGKILL:
      return "SIGKILL (killed)";
    case SIGTERM:
      return "SIGTERM (terminated)";
    case SIGALRM:
      return "SIGALRM (alarm clock)";
    case SIGXCPU:
      return "SIGXCPU (CPU time limit)";
    case SIGPIPE:
      return "SIGPIPE (broken pipe)";
    default:
      return nullptr;
  }
#endif
}

// Returns string literals, which a handler can use without allocating. For a code not listed it
// returns nullptr, and OnException then prints the bare hex number.
const char* CrashGuard::ExceptionText(uint32_t code) {
  switch (code) {
    case 0xC0000005u:
      return "access violation (0xC0000005)";
    case 0xC0000006u:
      return "page fault in a mapped file (0xC0000006)";
    case 0xC000001Du:
      return "illegal instruction (0xC000001D)";
    case 0xC0000096u:
      return "privileged instruction (0xC0000096)";
    case 0xC0000094u:
      return "integer division by zero (0xC0000094)";
    case 0xC0000095u:
      return "integer overflow (0xC0000095)";
    case 0xC000008Cu:
      return "array bounds exceeded (0xC000008C)";
    case 0xC000008Eu:
      return "floating-point division by zero (0xC000008E)";
    case 0xC0000090u:
      return "invalid floating-point operation (0xC0000090)";
    case 0xC0000091u:
      return "floating-point overflow (0xC0000091)";
    case 0xC00000FDu:
      return "stack overflow (0xC00000FD)";
    case 0xC0000374u:
      return "heap corruption (0xC0000374)";
    case 0xC0000409u:
      return "fast fail, stack buffer overrun (0xC0000409)";
    case 0x80000003u:
      return "breakpoint (0x80000003)";
    case 0x40000015u:
      return "abort, a failed assertion? (0x40000015)";
    default:
      return nullptr;
  }
}
