/*
 * Runs a registered task in a child and turns what comes back into one result. In the parent, Run
 * looks the task up, lets RunChild feed the pipe's bytes to a ChildWatch, and has the watch settle
 * the outcome. In the child, ServeTask sends stage frames while the task runs, then one record or
 * error frame.
 */
#include "ChildProcess.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

#include "ChildFrames.h"
#include "ChildWatch.h"
#include "ModuleStage.h"

namespace {

std::map<std::string, ChildProcess::Task>& Tasks() {
  // A function-local static is built on the first call, so Register works from static initialisers
  // whatever order the units run in.
  static std::map<std::string, ChildProcess::Task> tasks;
  return tasks;
}

}  // namespace

ChildProcess::Task ChildProcess::FindTask(const std::string& name) {
  const auto it = Tasks().find(name);
  return it == Tasks().end() ? nullptr : it->second;
}

void ChildProcess::SendStage(const char* stage) {
  Send(ChildFrames::Stage(stage));
}

void ChildProcess::ServeTask(Task task, const std::vector<std::string>& args) {
  // Sent before the listener is in place, so the parent knows a stage even if the task dies before
  // reaching another.
  SendStage(ModuleStage::Current());
  ModuleStage::SetListener(&SendStage);
  try {
    Send(ChildFrames::Record(task(args)));
  } catch (const std::exception& e) {
    Send(ChildFrames::Error(std::string("the task failed: ") + e.what()));
  } catch (...) {
    Send(ChildFrames::Error("the task failed with an unknown exception"));
  }
  // A forked child leaves through _exit, which flushes no buffers, so text still held here would
  // be lost.
  std::cout.flush();
  std::cerr.flush();
}

void ChildProcess::Note(const std::string& note) {
  if (InChild()) Send(ChildFrames::Note(note));
}

bool ChildProcess::Register(const char* name, Task task) {
  Tasks()[name] = task;
  return true;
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
  TakeStandardOutput();
  ServeTask(task, std::vector<std::string>(args.begin() + 2, args.end()));
  return 0;
}

ChildResult ChildProcess::Run(const std::string& name, const std::vector<std::string>& args,
                              double timeout_seconds, const std::vector<std::string>& stop_at) {
  ChildWatch watch(timeout_seconds, stop_at);
  const Task task = FindTask(name);
  if (task == nullptr) {
    watch.Result().cause = "no task '" + name + "'";
    return watch.Result();
  }
  // Output still buffered at a fork would be copied into the child and could be printed twice.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  return watch.Finish(RunChild(name, task, args, watch));
}

uint32_t ChildProcess::WaitMilliseconds(double seconds_left) {
  if (!(seconds_left > 0.0)) return 0;
  // Rounds up, so 0.0004 s waits 1 ms instead of polling at 0; the cap stays one below 4294967295,
  // the infinite wait.
  const double ms = std::ceil(seconds_left * 1000.0);
  return ms >= 4294967294.0 ? 4294967294u : static_cast<uint32_t>(ms);
}
