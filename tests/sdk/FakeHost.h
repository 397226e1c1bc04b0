// A host callback for tests that records every call and answers from fields
// the test sets. One FakeHost at a time: the callback reaches the newest.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SEHostRecords.h"
#include "SEModule_base.h"

class FakeHost {
 public:
  // What a host could read of the object while it handles HC_PROCESS_CHANGED:
  // the block's process entry and the bound routine that opcode 13 names.
  struct ProcessNotice {
    SEProcessEntry entry;
    SEBoundRoutine binding;
  };
  struct Call {
    void* block;
    int32_t opcode;
    int32_t index;
    int32_t value;
    void* ptr;
    float opt;
  };

  FakeHost() : m_previous(s_current) { s_current = this; }
  ~FakeHost() { s_current = m_previous; }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  static intptr_t SE_CDECL Callback(void* block, int32_t opcode, int32_t index, int32_t value,
                                    void* ptr, float opt) {
    FakeHost* host = s_current;
    if (host == nullptr) return 0;
    host->calls.push_back({block, opcode, index, value, ptr, opt});
    switch (opcode) {
      case HC_SAMPLE_CLOCK:
        return host->sample_clock;
      case HC_PIN_BUFFER: {
        auto it = host->buffers.find(index);
        return it != host->buffers.end() ? reinterpret_cast<intptr_t>(it->second) : 0;
      }
      case HC_BUFFER_CLOCK:
        return host->buffer_clock;
      case HC_PIN_COUNT:
        return host->pin_count;
      case HC_PROCESS_CHANGED:
        host->notices.push_back(host->Notice(static_cast<SEModuleHostBlock*>(block)));
        return 0;
      default:
        return 0;
    }
  }

  int Count(int32_t opcode) const {
    int n = 0;
    for (const Call& call : calls) n += call.opcode == opcode ? 1 : 0;
    return n;
  }

  static ProcessNotice Notice(SEModuleHostBlock* block) {
    const auto* info = reinterpret_cast<const ProcessBindingInfo*>(
        block->dispatch_entry(block, MD_PROCESS_BINDING, 0, 0, nullptr, 0.0f));
    return {block->process_entry, info != nullptr ? *info->binding : SEBoundRoutine{}};
  }

  // Answers.
  int32_t pin_count = 0;
  int32_t sample_clock = 0;
  int32_t buffer_clock = 0;
  std::map<int32_t, float*> buffers;  // HC_PIN_BUFFER by pin index

  std::vector<Call> calls;
  std::vector<ProcessNotice> notices;  // one per HC_PROCESS_CHANGED

 private:
  static inline FakeHost* s_current = nullptr;
  FakeHost* m_previous;
};

// A request through the object's dispatch entry, as the host sends it.
inline intptr_t Dispatch(SEModule_base* module, int32_t opcode, int32_t index = 0,
                         int32_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
  SEModuleHostBlock* block = module->HostBlock();
  return block->dispatch_entry(block, opcode, index, value, ptr, opt);
}

// A death-test pattern for the report of a failed check with exactly this
// expression text, as the C runtime prints it: glibc "Assertion `EXPR' failed",
// msvcrt "Assertion failed: EXPR, file ...". Regex metacharacters are escaped,
// which suits the POSIX regex and gtest's simple Windows regex alike.
inline std::string FailedCheck(const std::string& expression) {
#if defined(_WIN32)
  const std::string text = "Assertion failed: " + expression + ", file ";
#else
  const std::string text = "Assertion `" + expression + "' failed";
#endif
  std::string pattern;
  for (char c : text) {
    if (std::string("^$.|*+?()[]{}\\").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}
