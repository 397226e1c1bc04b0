#include "CallChecker.h"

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
    if (!before && m_failures.empty()) After(start, count);
  });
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
