// Watches every process call a HostedModule makes and checks what the host
// contract promises the host: the module writes its outputs only inside
// [start, start + count), never past a buffer's ends, and leaves its input
// buffers and list members alone; it breaks no protocol rule. Before each call
// every output buffer is filled with the host's tag, so a write anywhere shows.
// After the checks the deliverable's model looks at the output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "ModuleModel.h"

class CallChecker {
 public:
  // Installs itself as the host's call observer; both must outlive their use.
  CallChecker(HostedModule& host, ModuleModel& model);

  const std::vector<std::string>& Failures() const { return m_failures; }
  // Floats copied and compared so far: the cost of the checks.
  int64_t Work() const { return m_work; }
  // Wall time spent inside the module's process calls, in nanoseconds.
  int64_t ProcessNanoseconds() const { return m_process_ns; }

 private:
  void Before(int32_t start, int32_t count);
  void After(int32_t start, int32_t count);
  void Fail(const std::string& what);

  HostedModule& m_host;
  ModuleModel& m_model;
  std::vector<int32_t> m_inputs, m_outputs, m_lists;
  std::vector<std::vector<float>> m_input_copy;
  std::vector<int16_t> m_list_copy;
  std::vector<float> m_tags;  // one block of the host's tag
  size_t m_violations_seen = 0;
  int64_t m_work = 0;
  int64_t m_process_ns = 0;
  std::chrono::steady_clock::time_point m_call_start;
  std::vector<std::string> m_failures;
};
