// The frames a child sends its parent through the pipe: one type byte, a
// 32-bit little-endian length, the bytes. A stage frame names the stage the
// child reached, a note frame a line of context, an error frame why the task
// gave no record, and a record frame the task's record.
#pragma once

#include <cstddef>
#include <string>

#include "ChildResult.h"

class ChildFrames {
 public:
  static std::string Stage(const std::string& stage);
  static std::string Note(const std::string& note);
  static std::string Error(const std::string& why);
  static std::string Record(const ChildRecord& record);

  // Reads the complete frames in `bytes` after those read before into
  // `result`; true when it read any. `bytes` holds all the child sent so far.
  bool Read(const std::string& bytes, ChildResult& result);
  bool HaveRecord() const { return m_have_record; }

 private:
  size_t m_at = 0;  // where the first frame not read yet starts
  bool m_have_record = false;
};
