/*
 * Wraps the process calls of a hosted module in two checks. BeforeCall puts the caller's SSE
 * control in force, if one was given, and tells the model of the call; AfterCall has Check ask the
 * probe for faults and then the model, and puts the host's control back.
 */
#include "CallChecker.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

ProbeOptions CheckerProbe(bool timing) {
  ProbeOptions options = ProbeOptions::AllChecks();
  options.timing = timing;
  return options;
}

}  // namespace

CallChecker::CallChecker(HostedModule& host, ModuleModel& model, bool timing)
    : m_host(host), m_model(model), m_probe(CheckerProbe(timing)) {
  // The caller's control is in force when the probe reads the state before
  // the call and after it.
  m_host.AddObserver(*this);
  m_host.AddObserver(m_probe);
}

CallChecker::~CallChecker() {
  m_host.RemoveObserver(m_probe);
  m_host.RemoveObserver(*this);
}

void CallChecker::BeforeCall(const CallState& call) {
#if defined(__SSE__)
  if (m_use_caller_control) {
    m_host_control = _mm_getcsr();
    _mm_setcsr(m_caller_control);
  }
#endif
  m_model.BeforeCall(m_host, call.start, call.count);
}

// Byte 5, for example, gives rounding 1 (0x2000) and flush-to-zero (0x8000), so 0xBF80 with the
// masks.
uint32_t CallChecker::ControlFromByte(uint8_t byte) {
  const uint32_t kAllMasked = 0x1F80;  // the six exception masks
  const uint32_t rounding = static_cast<uint32_t>(byte & 3) << 13;
  const uint32_t ftz = (byte & 4) != 0 ? 0x8000u : 0u;
  const uint32_t daz = (byte & 8) != 0 ? 0x0040u : 0u;
  return kAllMasked | rounding | ftz | daz;
}

void CallChecker::AfterCall(const CallState& call) {
  // Checking ends at the first failure, but the control below is still restored after later calls.
  if (m_failures.empty()) Check(call.start, call.count);
#if defined(__SSE__)
  if (m_use_caller_control) _mm_setcsr(m_host_control);
#endif
}

void CallChecker::Check(int32_t start, int32_t count) {
  const std::string call = "process call [" + std::to_string(start) + ", " +
                           std::to_string(start + count) + ") at clock " +
                           std::to_string(m_host.Clock()) + " (block size " +
                           std::to_string(m_host.Options().block_size) + "): ";
  if (!m_probe.Clean()) {
    m_failures.push_back(call + m_probe.FirstFault());
    return;
  }
  std::vector<std::string> found;
  // The model looks at the output only after a clean probe, so a contract fault is the one
  // reported when both would fail.
  m_model.AfterCall(start, count, &found);
  if (!found.empty()) m_failures.push_back(call + found.front());
}
