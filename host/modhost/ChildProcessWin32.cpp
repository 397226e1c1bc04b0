// ChildProcess on win32: the child is this executable started again as
//   modhost --child-task NAME ARGS...
// in a job object that kills it when the parent's handle closes.
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ChildWatch.h"

namespace {

using Clock = ChildWatch::Clock;

// The child's end of the pipe.
HANDLE g_report = INVALID_HANDLE_VALUE;

// The exit code a win32 child ends with when the module aborts.
constexpr uint32_t kAbortCode = 0x40000015u;

// One argument as the C runtime's command-line parser reads it back.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

LONG WINAPI EndOnException(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void EndOnAbort(int) {
  TerminateProcess(GetCurrentProcess(), kAbortCode);
}

// Starts `command` suspended with standard output into `write_end` and
// standard error shared with this process; false when it cannot.
bool StartSuspended(const char* self, const std::string& command, HANDLE write_end,
                    PROCESS_INFORMATION& process) {
  HANDLE error_copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                  &error_copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = write_end;
  startup.hStdError = error_copy;
  std::memset(&process, 0, sizeof process);
  std::vector<char> command_line(command.begin(), command.end());
  command_line.push_back('\0');
  const BOOL started = CreateProcessA(self, command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  if (error_copy != nullptr) CloseHandle(error_copy);
  return started != 0;
}

// A job that kills the child when its last handle closes, the parent's death
// included; null when there is none.
HANDLE JobFor(HANDLE process) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    std::memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job, process);
  }
  return job;
}

// Reads what the started child sends on a thread of its own while waiting
// for it to end, killing it on a stop stage or at the deadline. Closes the
// child's handle and its job (null when there is none).
ChildEnd Watch(HANDLE child, HANDLE job, HANDLE read_end, ChildWatch& watch) {
  bool stopped = false;
  std::thread reader([&watch, &stopped, read_end, child] {
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0) {
      if (watch.Take(chunk, n) && !stopped) {
        stopped = true;
        TerminateProcess(child, 1);
      }
    }
  });
  DWORD wait_ms = INFINITE;
  if (watch.HasDeadline()) {
    wait_ms = ChildProcess::WaitMilliseconds(
        std::chrono::duration<double>(watch.Deadline() - Clock::now()).count());
  }
  bool timed_out = false;
  if (WaitForSingleObject(child, wait_ms) == WAIT_TIMEOUT) {
    timed_out = true;
    TerminateProcess(child, 1);
    WaitForSingleObject(child, INFINITE);
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(child, &exit_code);
  CloseHandle(child);
  if (job != nullptr) CloseHandle(job);
  reader.join();
  if (stopped) return {ChildEnd::How::kStopped, 0};
  if (timed_out) return {ChildEnd::How::kTimedOut, 0};
  return {ChildEnd::How::kExited, static_cast<uint32_t>(exit_code)};
}

}  // namespace

void ChildProcess::Send(const std::string& frame) {
  size_t done = 0;
  while (done < frame.size()) {
    DWORD n = 0;
    if (!WriteFile(g_report, frame.data() + done, static_cast<DWORD>(frame.size() - done), &n,
                   nullptr) ||
        n == 0) {
      return;
    }
    done += static_cast<size_t>(n);
  }
}

bool ChildProcess::InChild() {
  return g_report != INVALID_HANDLE_VALUE;
}

void ChildProcess::TakeStandardOutput() {
  // A private copy: re-pointing descriptor 1 below closes the original handle.
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                  &g_report, 0, FALSE, DUPLICATE_SAME_ACCESS);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  std::fflush(stdout);
  _dup2(_fileno(stderr), _fileno(stdout));
  // A crash ends the process at once with the exception code: no dialog, no debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&EndOnException);
  std::signal(SIGABRT, &EndOnAbort);
}

ChildEnd ChildProcess::RunChild(const std::string& name, Task, const std::vector<std::string>& args,
                                ChildWatch& watch) {
  char self[MAX_PATH * 4];
  const DWORD self_length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (self_length == 0 || self_length >= sizeof self) {
    watch.Result().cause = "cannot find this program's own path";
    return {ChildEnd::How::kNotStarted, 0};
  }
  std::string command = Quote(self) + " " + kFlag + " " + Quote(name);
  for (const std::string& arg : args) command += " " + Quote(arg);

  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    watch.Result().cause = "cannot create a pipe";
    return {ChildEnd::How::kNotStarted, 0};
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process;
  const bool started = StartSuspended(self, command, write_end, process);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    watch.Result().cause =
        "cannot start a child process (error " + std::to_string(GetLastError()) + ")";
    return {ChildEnd::How::kNotStarted, 0};
  }
  HANDLE job = JobFor(process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  const ChildEnd end = Watch(process.hProcess, job, read_end, watch);
  CloseHandle(read_end);
  return end;
}
