#include "ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>

#include "CrashGuard.h"
#include "ModuleStage.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <thread>
#else
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Frames on the pipe: one type byte, a 32-bit little-endian length, the bytes.
constexpr char kStageFrame = 'S';
constexpr char kRecordFrame = 'R';
constexpr char kErrorFrame = 'X';
constexpr char kNoteFrame = 'N';

std::map<std::string, ChildProcess::Task>& Tasks() {
  static std::map<std::string, ChildProcess::Task> tasks;
  return tasks;
}

void PutWord(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

uint32_t GetWord(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + k])) << (8 * k);
  return v;
}

std::string Frame(char type, const std::string& body) {
  std::string frame(1, type);
  PutWord(frame, static_cast<uint32_t>(body.size()));
  return frame + body;
}

// The child's end of the pipe.
#if defined(_WIN32)
HANDLE g_report = INVALID_HANDLE_VALUE;
#else
int g_report = -1;
#endif

void Send(const std::string& frame) {
  size_t done = 0;
  while (done < frame.size()) {
#if defined(_WIN32)
    DWORD n = 0;
    if (!WriteFile(g_report, frame.data() + done, static_cast<DWORD>(frame.size() - done), &n,
                   nullptr) ||
        n == 0) {
      return;
    }
#else
    const ssize_t n = write(g_report, frame.data() + done, frame.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
#endif
    done += static_cast<size_t>(n);
  }
}

void SendStage(const char* stage) {
  Send(Frame(kStageFrame, stage));
}

// In the child: runs the task and sends its record (or why there is none).
void ServeTask(ChildProcess::Task task, const std::vector<std::string>& args) {
  SendStage(ModuleStage::Current());
  ModuleStage::SetListener(&SendStage);
  try {
    const ChildRecord record = task(args);
    std::string body;
    PutWord(body, static_cast<uint32_t>(record.outcome));
    PutWord(body, static_cast<uint32_t>(record.detail.size()));
    body += record.detail;
    body += record.payload;
    Send(Frame(kRecordFrame, body));
  } catch (const std::exception& e) {
    Send(Frame(kErrorFrame, std::string("the task failed: ") + e.what()));
  } catch (...) {
    Send(Frame(kErrorFrame, "the task failed with an unknown exception"));
  }
  std::cout.flush();
  std::cerr.flush();
}

// Reads the frames the child sent into the result, from `at` on; `at` ends
// at the first frame not complete yet.
void Decode(const std::string& bytes, ChildResult& result, bool& have_record, size_t& at) {
  while (at + 5 <= bytes.size()) {
    const char type = bytes[at];
    const uint32_t length = GetWord(bytes, at + 1);
    if (at + 5 + length > bytes.size()) break;
    const std::string body = bytes.substr(at + 5, length);
    at += 5 + length;
    if (type == kStageFrame) {
      result.stage = body;
    } else if (type == kNoteFrame) {
      result.note = body;
    } else if (type == kErrorFrame) {
      result.cause = body;
    } else if (type == kRecordFrame && body.size() >= 8) {
      const uint32_t detail_size = GetWord(body, 4);
      if (8 + static_cast<size_t>(detail_size) > body.size()) continue;
      result.record.outcome = static_cast<int32_t>(GetWord(body, 0));
      result.record.detail = body.substr(8, detail_size);
      result.record.payload = body.substr(8 + detail_size);
      have_record = true;
    }
  }
}

// Reads the frames that arrived; true when the child reached a stop stage.
bool Reached(const std::string& bytes, ChildResult& result, bool& have_record, size_t& at,
             const std::vector<std::string>& stop_at) {
  const size_t before = at;
  Decode(bytes, result, have_record, at);
  return at != before && !have_record &&
         std::find(stop_at.begin(), stop_at.end(), result.stage) != stop_at.end();
}

ChildProcess::Task FindTask(const std::string& name) {
  const auto it = Tasks().find(name);
  return it == Tasks().end() ? nullptr : it->second;
}

#if defined(_WIN32)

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

#endif

}  // namespace

void ChildProcess::Note(const std::string& note) {
#if defined(_WIN32)
  if (g_report == INVALID_HANDLE_VALUE) return;
#else
  if (g_report < 0) return;
#endif
  Send(Frame(kNoteFrame, note));
}

bool ChildProcess::Register(const char* name, Task task) {
  Tasks()[name] = task;
  return true;
}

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

int ChildProcess::Serve(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::cerr << "modhost: " << kFlag << ": no task named\n";
    return 2;
  }
  const Task task = FindTask(args[1]);
  if (task == nullptr) {
    std::cerr << "modhost: " << kFlag << ": no task '" << args[1] << "'\n";
    return 2;
  }
  // The report goes where standard output went; anything the module prints
  // goes to standard error instead, so it cannot corrupt the frames.
#if defined(_WIN32)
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
#else
  std::fflush(stdout);
  g_report = dup(1);
  dup2(2, 1);
#endif
  ServeTask(task, std::vector<std::string>(args.begin() + 2, args.end()));
  return 0;
}

ChildResult ChildProcess::Run(const std::string& name, const std::vector<std::string>& args,
                              double timeout_seconds, const std::vector<std::string>& stop_at) {
  ChildResult result;
  const auto start = Clock::now();
  const auto deadline = timeout_seconds > 0.0
                            ? start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(timeout_seconds))
                            : Clock::time_point::max();
  const Task task = FindTask(name);
  if (task == nullptr) {
    result.cause = "no task '" + name + "'";
    return result;
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::string bytes;
  bool timed_out = false;
  bool stopped = false;
  bool have_record = false;
  size_t decoded = 0;

#if defined(_WIN32)
  char self[MAX_PATH * 4];
  const DWORD self_length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (self_length == 0 || self_length >= sizeof self) {
    result.cause = "cannot find this program's own path";
    return result;
  }
  std::string command = Quote(self) + " " + kFlag + " " + Quote(name);
  for (const std::string& arg : args) command += " " + Quote(arg);

  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    result.cause = "cannot create a pipe";
    return result;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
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
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  std::vector<char> command_line(command.begin(), command.end());
  command_line.push_back('\0');
  const BOOL started = CreateProcessA(self, command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  if (error_copy != nullptr) CloseHandle(error_copy);
  if (!started) {
    CloseHandle(read_end);
    result.cause = "cannot start a child process (error " + std::to_string(GetLastError()) + ")";
    return result;
  }
  // The job kills the child when its last handle closes, the parent's death included.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    std::memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job, process.hProcess);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  HANDLE child = process.hProcess;
  std::thread reader([&, read_end, child] {
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0) {
      bytes.append(chunk, n);
      if (!stopped && Reached(bytes, result, have_record, decoded, stop_at)) {
        stopped = true;
        TerminateProcess(child, 1);
      }
    }
  });
  DWORD wait_ms = INFINITE;
  if (deadline != Clock::time_point::max()) {
    wait_ms = ChildProcess::WaitMilliseconds(
        std::chrono::duration<double>(deadline - Clock::now()).count());
  }
  if (WaitForSingleObject(process.hProcess, wait_ms) == WAIT_TIMEOUT) {
    timed_out = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  if (job != nullptr) CloseHandle(job);
  reader.join();
  CloseHandle(read_end);

  Decode(bytes, result, have_record, decoded);
  if (stopped) {
    result.end = ChildResult::End::kStopped;
  } else if (timed_out) {
    result.end = ChildResult::End::kTimedOut;
  } else if (have_record && exit_code == 0) {
    result.end = ChildResult::End::kFinished;
  } else if (CrashGuard::ExceptionText(exit_code) != nullptr || exit_code >= 0xC0000000u) {
    result.end = ChildResult::End::kCrashed;
    const char* text = CrashGuard::ExceptionText(exit_code);
    char code[32];
    std::snprintf(code, sizeof code, "exception 0x%08lX", static_cast<unsigned long>(exit_code));
    result.cause = text != nullptr ? text : code;
  } else if (result.cause.empty()) {
    result.cause =
        "the child process ended with exit code " + std::to_string(exit_code) + " and no result";
  }
#else
  int fds[2];
  if (pipe(fds) != 0) {
    result.cause = std::string("cannot create a pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    result.cause = std::string("cannot start a child process: ") + std::strerror(errno);
    return result;
  }
  if (child == 0) {
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the parent died before the line above
    // The parent may guard its own calls; in the child a crash must end it.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      std::signal(sig, SIG_DFL);
    }
    g_report = fds[1];
    ServeTask(task, args);
    _exit(0);
  }
  close(fds[1]);
  char chunk[4096];
  for (;;) {
    int wait_ms = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30)));
    }
    pollfd poll_fd = {fds[0], POLLIN, 0};
    const int ready = poll(&poll_fd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timed_out = true;
      break;
    }
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    if (Reached(bytes, result, have_record, decoded, stop_at)) {
      stopped = true;
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  for (;;) {
    if (timed_out || stopped) kill(child, SIGKILL);
    const pid_t done = waitpid(child, &status, timed_out || stopped ? 0 : WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0 && Clock::now() >= deadline) {
      timed_out = true;
      continue;
    }
    if (done == 0) usleep(1000);
  }
  Decode(bytes, result, have_record, decoded);
  if (stopped) {
    result.end = ChildResult::End::kStopped;
  } else if (timed_out) {
    result.end = ChildResult::End::kTimedOut;
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* text = CrashGuard::SignalText(sig);
    result.end = ChildResult::End::kCrashed;
    result.cause = text != nullptr ? text : "signal " + std::to_string(sig);
  } else if (have_record && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.end = ChildResult::End::kFinished;
  } else if (result.cause.empty()) {
    result.cause = "the child process ended with exit code " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " and no result";
  }
#endif
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

uint32_t ChildProcess::WaitMilliseconds(double seconds_left) {
  if (!(seconds_left > 0.0)) return 0;
  const double ms = std::ceil(seconds_left * 1000.0);
  return ms >= 4294967294.0 ? 4294967294u : static_cast<uint32_t>(ms);
}
