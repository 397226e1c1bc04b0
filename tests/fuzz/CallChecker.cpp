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
    : m_host(host), m_model(model), m_probe(host.AttachProbe(CheckerProbe(timing))) {
  m_host.SetCallObserver([this](bool before, int32_t start, int32_t count) {
#if defined(__SSE__)
    if (before && m_use_caller_control) {
      m_host_control = _mm_getcsr();
      _mm_setcsr(m_caller_control);
    }
#endif
    if (before) m_model.BeforeCall(m_host, start, count);
    if (!before && m_failures.empty()) After(start, count);
#if defined(__SSE__)
    if (!before && m_use_caller_control) _mm_setcsr(m_host_control);
#endif
  });
}

uint32_t CallChecker::ControlFromByte(uint8_t byte) {
  const uint32_t kAllMasked = 0x1F80;  // the six exception masks
  const uint32_t rounding = static_cast<uint32_t>(byte & 3) << 13;
  const uint32_t ftz = (byte & 4) != 0 ? 0x8000u : 0u;
  const uint32_t daz = (byte & 8) != 0 ? 0x0040u : 0u;
  return kAllMasked | rounding | ftz | daz;
}

void CallChecker::After(int32_t start, int32_t count) {
  const std::string call = "process call [" + std::to_string(start) + ", " +
                           std::to_string(start + count) + ") at clock " +
                           std::to_string(m_host.Clock()) + " (block size " +
                           std::to_string(m_host.Options().block_size) + "): ";
  if (!m_probe.Clean()) {
    m_failures.push_back(call + m_probe.FirstFault());
    return;
  }
  std::vector<std::string> found;
  m_model.AfterCall(start, count, &found);
  if (!found.empty()) m_failures.push_back(call + found.front());
}
