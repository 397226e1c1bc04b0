// Watches every process call a HostedModule makes with the host library's
// call probe, which checks what the host contract promises the host: the
// module writes its outputs only inside [start, start + count), never past a
// buffer's ends, leaves its input buffers and list members alone, keeps the
// caller's floating-point state, allocates nothing, tells the host of every
// routine it selects and breaks no protocol rule. When a call passes all of
// that, the deliverable's model looks at its output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CallProbe.h"
#include "HostedModule.h"
#include "ModuleModel.h"

class CallChecker final : public CallObserver {
 public:
  // Observes the host's calls, with the probe inside (timing the calls when
  // asked); the host must outlive the checker.
  CallChecker(HostedModule& host, ModuleModel& model, bool timing = false);
  ~CallChecker();
  CallChecker(const CallChecker&) = delete;
  CallChecker& operator=(const CallChecker&) = delete;

  const std::vector<std::string>& Failures() const { return m_failures; }
  // The caller's SSE control (MXCSR: rounding, flush-to-zero, denormals-are-
  // zero) in force during every later process call and while the model looks
  // at it; the host's own is put back after each. Ignored without SSE.
  void SetCallerControl(uint32_t mxcsr) {
    m_caller_control = mxcsr;
    m_use_caller_control = true;
  }
  // A MXCSR from a fuzz byte: bits 0-1 the rounding mode, bit 2 flush-to-zero,
  // bit 3 denormals-are-zero; every exception masked.
  static uint32_t ControlFromByte(uint8_t byte);
  // Floats copied and compared so far: the cost of the checks.
  int64_t Work() const { return m_probe.Work(); }
  // Time spent inside the module's process calls, in nanoseconds (with timing).
  int64_t ProcessNanoseconds() const { return m_probe.Nanoseconds(); }

  void BeforeCall(const CallState& call) override;
  void AfterCall(const CallState& call) override;

 private:
  void Check(int32_t start, int32_t count);

  HostedModule& m_host;
  ModuleModel& m_model;
  CallProbe m_probe;  // told after the checker before a call, before it after the call
  std::vector<std::string> m_failures;
  bool m_use_caller_control = false;
  uint32_t m_caller_control = 0;
  uint32_t m_host_control = 0;
};
