/*
 * Gathers a child's bytes through repeated Take calls, then Finish turns them into the settled
 * result.
 */
#include "ChildWatch.h"

#include <algorithm>

ChildWatch::ChildWatch(double timeout_seconds, const std::vector<std::string>& stop_at)
    : m_start(Clock::now()),
      m_deadline(timeout_seconds > 0.0
                     ? m_start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout_seconds))
                     : Clock::time_point::max()),
      m_stop_at(stop_at) {}

bool ChildWatch::Take(const char* data, size_t size) {
  // The buffer only grows, because the frame reader keeps its place as an offset into everything
  // received.
  m_bytes.append(data, size);
  return m_frames.Read(m_bytes, m_result) && !m_frames.HaveRecord() &&
         std::find(m_stop_at.begin(), m_stop_at.end(), m_result.stage) != m_stop_at.end();
}

ChildResult ChildWatch::Finish(const ChildEnd& end) {
  m_frames.Read(m_bytes, m_result);
  // No child ran, so the cause RunChild stored is returned without settling.
  if (end.how == ChildEnd::How::kNotStarted) return m_result;
  m_result.Settle(end, m_frames.HaveRecord());
  m_result.seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
  return m_result;
}
