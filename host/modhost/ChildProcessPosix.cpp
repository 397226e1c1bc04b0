// ChildProcess on Linux: the child is a fork that calls the task directly, and
// dies with its parent through prctl(PR_SET_PDEATHSIG).
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ChildProcess.h"
#include "ChildWatch.h"

namespace {

using Clock = ChildWatch::Clock;

// The child's end of the pipe.
int g_report = -1;

// In the forked child: never returns.
[[noreturn]] void BeChild(int report, pid_t parent, ChildProcess::Task task,
                          const std::vector<std::string>& args,
                          void (*serve)(ChildProcess::Task, const std::vector<std::string>&)) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);  // the parent died before the line above
  // The parent may guard its own calls; in the child a crash must end it.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    std::signal(sig, SIG_DFL);
  }
  g_report = report;
  serve(task, args);
  _exit(0);
}

// Reads what the child sends until it closes the pipe, reaches a stop stage
// (kStopped) or the deadline passes (kTimedOut); kExited otherwise.
ChildEnd::How ReadChild(int from, ChildWatch& watch) {
  char chunk[4096];
  for (;;) {
    int wait_ms = -1;
    if (watch.HasDeadline()) {
      const uint32_t left = ChildProcess::WaitMilliseconds(
          std::chrono::duration<double>(watch.Deadline() - Clock::now()).count());
      wait_ms = static_cast<int>(std::min<uint32_t>(left, 1u << 30));
    }
    pollfd poll_fd = {from, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ChildEnd::How::kTimedOut;
    const ssize_t n = read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ChildEnd::How::kExited;
    if (watch.Take(chunk, static_cast<size_t>(n))) return ChildEnd::How::kStopped;
  }
}

// Waits for the child to end, killing it when the parent is done with it,
// and says how it ended.
ChildEnd Reap(pid_t child, ChildEnd::How how, const ChildWatch& watch) {
  int status = 0;
  for (;;) {
    const bool kill_it = how != ChildEnd::How::kExited;
    if (kill_it) kill(child, SIGKILL);
    const pid_t done = waitpid(child, &status, kill_it ? 0 : WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0 && Clock::now() >= watch.Deadline()) {
      how = ChildEnd::How::kTimedOut;
      continue;
    }
    if (done == 0) usleep(1000);
  }
  if (how != ChildEnd::How::kExited) return {how, 0};
  if (WIFSIGNALED(status))
    return {ChildEnd::How::kSignalled, static_cast<uint32_t>(WTERMSIG(status))};
  if (WIFEXITED(status))
    return {ChildEnd::How::kExited, static_cast<uint32_t>(WEXITSTATUS(status))};
  return {ChildEnd::How::kUnknown, 0};
}

}  // namespace

void ChildProcess::Send(const std::string& frame) {
  size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = write(g_report, frame.data() + done, frame.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool ChildProcess::InChild() {
  return g_report >= 0;
}

void ChildProcess::TakeStandardOutput() {
  std::fflush(stdout);
  g_report = dup(1);
  dup2(2, 1);
}

ChildEnd ChildProcess::RunChild(const std::string&, Task task, const std::vector<std::string>& args,
                                ChildWatch& watch) {
  int fds[2];
  if (pipe(fds) != 0) {
    watch.Result().cause = std::string("cannot create a pipe: ") + std::strerror(errno);
    return {ChildEnd::How::kNotStarted, 0};
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    watch.Result().cause = std::string("cannot start a child process: ") + std::strerror(errno);
    return {ChildEnd::How::kNotStarted, 0};
  }
  if (child == 0) {
    close(fds[0]);
    BeChild(fds[1], parent, task, args, &ServeTask);
  }
  close(fds[1]);
  const ChildEnd::How how = ReadChild(fds[0], watch);
  close(fds[0]);
  return Reap(child, how, watch);
}
