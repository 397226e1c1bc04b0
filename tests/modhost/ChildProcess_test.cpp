// ChildProcess: a task's record comes back whole; a crash, an abort, a hang
// that ignores its signals, an exception and an early exit each come back as
// what they are, with the stage the task had reached.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "CrashGuard.h"
#include "ModhostError.h"
#include "ModuleStage.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#endif

namespace {

// Written through to crash: no memory lies there, and it is not null, which the
// undefined-behaviour sanitizer would report before the crash could happen.
int* volatile g_nowhere = reinterpret_cast<int*>(64);

ChildRecord Echo(const std::vector<std::string>& args) {
  ChildRecord record;
  record.outcome = static_cast<int32_t>(args.size());
  for (const std::string& arg : args) record.detail += "[" + arg + "]";
  record.payload = std::string("bytes\0\x01\xFF", 8);
  // What a module prints must not disturb the record.
  std::printf("printed by the task\n");
  std::cout << "and through cout" << std::endl;
  return record;
}

ChildRecord Crash(const std::vector<std::string>&) {
  ModuleStage::Set("process");
  *g_nowhere = 1;
  return {};
}

ChildRecord Abort(const std::vector<std::string>&) {
  ModuleStage::Set("close");
  std::abort();
}

// Hangs in a way no signal the child receives can end: SIGALRM and SIGTERM
// ignored and blocked.
ChildRecord Hang(const std::vector<std::string>&) {
  ModuleStage::Set("process");
#if !defined(_WIN32)
  std::signal(SIGALRM, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGALRM);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  alarm(1);
#endif
  for (;;) {
#if defined(_WIN32)
    Sleep(10);
#else
    usleep(10000);
#endif
  }
}

ChildRecord Throw(const std::vector<std::string>&) {
  ModuleStage::Set("open");
  throw std::runtime_error("no such pin");
}

ChildRecord Exit(const std::vector<std::string>&) {
  ModuleStage::Set("describe");
  std::exit(3);
}

// A crash under a guard, as info and render run: the guard's line and exit code.
ChildRecord GuardedCrash(const std::vector<std::string>&) {
  const CrashGuard guard("info", "faulty.so");
  ModuleStage::Set("describe");
  *g_nowhere = 1;
  return {};
}

#if !defined(_WIN32)
// Writes its process id to the file named by its argument, then hangs.
ChildRecord ReportAndHang(const std::vector<std::string>& args) {
  std::ofstream(args.at(0)) << getpid() << "\n";
  for (;;) usleep(10000);
}
#endif

const bool kRegistered =
    ChildProcess::Register("echo", &Echo) && ChildProcess::Register("crash", &Crash) &&
    ChildProcess::Register("abort", &Abort) && ChildProcess::Register("hang", &Hang) &&
    ChildProcess::Register("throw", &Throw) && ChildProcess::Register("exit", &Exit) &&
    ChildProcess::Register("guarded-crash", &GuardedCrash)
#if !defined(_WIN32)
    && ChildProcess::Register("report-and-hang", &ReportAndHang)
#endif
    ;

TEST(ChildProcess, ATaskRecordComesBackWholeWithItsArguments) {
  ASSERT_TRUE(kRegistered);
  const std::vector<std::string> args = {"plain", "with space", "quote\"d", "back\\slash\\", ""};
  const ChildResult result = ChildProcess::Run("echo", args);
  ASSERT_EQ(result.end, ChildResult::End::kFinished) << result.Describe(20);
  EXPECT_EQ(result.record.outcome, 5);
  EXPECT_EQ(result.record.detail, "[plain][with space][quote\"d][back\\slash\\][]");
  EXPECT_EQ(result.record.payload, std::string("bytes\0\x01\xFF", 8));
}

TEST(ChildProcess, EachWayOfEndingIsReportedWithItsStage) {
  struct Case {
    const char* task;
    ChildResult::End end;
    const char* stage;
    const char* says;  // in Describe
    double timeout = 20.0;
  };
  const Case cases[] = {
#if defined(_WIN32)
    {"crash", ChildResult::End::kCrashed, "process", "crashed in process: access violation"},
    {"abort", ChildResult::End::kCrashed, "close", "crashed in close: abort"},
#else
    {"crash", ChildResult::End::kCrashed, "process", "crashed in process: SIGSEGV"},
    {"abort", ChildResult::End::kCrashed, "close", "crashed in close: SIGABRT"},
#endif
    {"hang", ChildResult::End::kTimedOut, "process", "did not finish within 1.5 s (in process)",
     1.5},
    {"throw", ChildResult::End::kFailed, "open", "the task failed: no such pin (in open)"},
    {"exit", ChildResult::End::kFailed, "describe", "exit code 3 and no result (in describe)"},
    {"guarded-crash", ChildResult::End::kFailed, "describe", "exit code 8 and no result"},
  };
  static_assert(ModhostError::kCrash == 8, "the guarded crash's exit code");
  for (const Case& c : cases) {
    const ChildResult result = ChildProcess::Run(c.task, {}, c.timeout);
    const std::string described = result.Describe(c.timeout);
    EXPECT_EQ(result.end, c.end) << c.task << ": " << described;
    EXPECT_EQ(result.stage, c.stage) << c.task;
    EXPECT_NE(described.find(c.says), std::string::npos) << c.task << ": " << described;
  }
}

TEST(ChildProcess, AChildIsStoppedAsSoonAsItReachesAStopStage) {
  // Without the stop the hang would run into the ten-minute timeout.
  const ChildResult stopped = ChildProcess::Run("hang", {}, 600.0, {"open", "process"});
  EXPECT_EQ(stopped.end, ChildResult::End::kStopped) << stopped.Describe(600.0);
  EXPECT_EQ(stopped.stage, "process");
  EXPECT_EQ(stopped.Describe(600.0), "stopped on reaching process");
  // Stages other than the stop stages run on.
  const ChildResult crashed = ChildProcess::Run("abort", {}, 600.0, {"process"});
  EXPECT_EQ(crashed.end, ChildResult::End::kCrashed) << crashed.Describe(600.0);
  const ChildResult finished = ChildProcess::Run("echo", {"a"}, 600.0, {"close", "process"});
  EXPECT_EQ(finished.end, ChildResult::End::kFinished) << finished.Describe(600.0);
}

TEST(ChildProcess, AnUnknownTaskIsRefusedWithoutAChild) {
  const ChildResult result = ChildProcess::Run("no-such-task", {});
  EXPECT_EQ(result.end, ChildResult::End::kFailed);
  EXPECT_EQ(result.cause, "no task 'no-such-task'");
}

#if !defined(_WIN32)
// Polls for at most ten seconds; the machine may be busy.
bool Eventually(const std::function<bool()>& condition) {
  for (int k = 0; k < 1000; ++k) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z' ||
         line[close + 2] == 'X';
}

TEST(ChildProcess, TheChildDiesWithItsParent) {
  const std::string pid_file = "child-process-test-" + std::to_string(getpid()) + ".pid";
  std::remove(pid_file.c_str());
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ChildProcess::Run("report-and-hang", {pid_file}, 600.0);
    _exit(0);
  }
  pid_t child = 0;
  EXPECT_TRUE(Eventually([&] {
    std::ifstream in(pid_file);
    return static_cast<bool>(in >> child);
  }));
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  std::remove(pid_file.c_str());
  ASSERT_GT(child, 0);
  EXPECT_TRUE(Eventually([&] { return Gone(child); }))
      << "child " << child << " outlived its parent";
  if (!Gone(child)) kill(child, SIGKILL);
}
#endif

TEST(ChildProcess, AWaitPastItsDeadlineIsNoWaitAndNoWaitIsEndless) {
  const std::pair<double, uint32_t> cases[] = {
      {-0.001, 0u}, {-5e9, 0u}, {0.0, 0u}, {0.0004, 1u}, {2.0, 2000u}, {1e12, 4294967294u},
  };
  for (const auto& [left, ms] : cases) EXPECT_EQ(ChildProcess::WaitMilliseconds(left), ms) << left;
}

}  // namespace
