// What the parent gathers from a child as it runs: the bytes it sent, read
// as frames into the result as they arrive, the deadline, and whether the
// child has reached one of the stages to stop it at.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ChildFrames.h"
#include "ChildResult.h"

class ChildWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline for a timeout of 0 or less.
  ChildWatch(double timeout_seconds, const std::vector<std::string>& stop_at);

  // Takes bytes the child sent; true when they bring it to a stop stage.
  bool Take(const char* data, size_t size);
  bool HasDeadline() const { return m_deadline != Clock::time_point::max(); }
  Clock::time_point Deadline() const { return m_deadline; }
  // Where a child that cannot be started says why.
  ChildResult& Result() { return m_result; }
  // Reads the frames left and settles the result from how the child ended.
  ChildResult Finish(const ChildEnd& end);

 private:
  const Clock::time_point m_start;
  const Clock::time_point m_deadline;
  const std::vector<std::string>& m_stop_at;
  std::string m_bytes;
  ChildFrames m_frames;
  ChildResult m_result;
};
