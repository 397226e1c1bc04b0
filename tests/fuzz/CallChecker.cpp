#include "CallChecker.h"

#include <algorithm>
#include <cstring>

#include "FloatBits.h"

CallChecker::CallChecker(HostedModule& host, ModuleModel& model) : m_host(host), m_model(model) {
  for (const PinInfo& pin : host.Pins()) {
    if (pin.IsAudio()) (pin.IsInput() ? m_inputs : m_outputs).push_back(pin.index);
    if (pin.IsList() && pin.value_address != nullptr) m_lists.push_back(pin.index);
  }
  const size_t block = static_cast<size_t>(host.Options().block_size);
  m_input_copy.assign(m_inputs.size(), std::vector<float>(block));
  m_list_copy.assign(m_lists.size(), 0);
  m_tags.assign(block, HostGuardTag());
  m_host.SetCallObserver([this](bool before, int32_t start, int32_t count) {
    if (!m_failures.empty()) return;
    if (before) {
      Before(start, count);
    } else {
      After(start, count);
    }
  });
}

void CallChecker::Fail(const std::string& what) {
  m_failures.push_back("process call [" + what);
}

void CallChecker::Before(int32_t, int32_t) {
  const size_t block = static_cast<size_t>(m_host.Options().block_size);
  for (size_t i = 0; i < m_inputs.size(); ++i) {
    std::memcpy(m_input_copy[i].data(), m_host.Buffer(m_inputs[i]), block * sizeof(float));
  }
  for (size_t i = 0; i < m_lists.size(); ++i) m_list_copy[i] = *m_host.ListMember(m_lists[i]);
  for (int32_t pin : m_outputs) {
    std::memcpy(m_host.Buffer(pin), m_tags.data(), block * sizeof(float));
  }
  m_work += static_cast<int64_t>(block * (m_inputs.size() + m_outputs.size()));
  m_call_start = std::chrono::steady_clock::now();
}

void CallChecker::After(int32_t start, int32_t count) {
  m_process_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - m_call_start)
                      .count();
  const int32_t block = m_host.Options().block_size;
  const auto call = [&] {
    return std::to_string(start) + ", " + std::to_string(start + count) + ") at clock " +
           std::to_string(m_host.Clock()) + " (block size " + std::to_string(block) + "): ";
  };
  m_work += static_cast<int64_t>(block) * static_cast<int64_t>(m_inputs.size() + m_outputs.size());
  const HostRecord& record = m_host.Record();
  if (record.violations.size() > m_violations_seen) {
    Fail(call() + record.violations[m_violations_seen]);
    return;
  }
  if (!m_host.GuardsIntact()) {
    Fail(call() + "a buffer's guard zone was overwritten (a write past a buffer's end)");
    return;
  }
  for (size_t i = 0; i < m_inputs.size(); ++i) {
    if (std::memcmp(m_input_copy[i].data(), m_host.Buffer(m_inputs[i]),
                    static_cast<size_t>(block) * sizeof(float)) != 0) {
      Fail(call() + "input pin " + std::to_string(m_inputs[i]) + " '" +
           m_host.Pins()[m_inputs[i]].label + "' was written");
      return;
    }
  }
  for (size_t i = 0; i < m_lists.size(); ++i) {
    if (*m_host.ListMember(m_lists[i]) != m_list_copy[i]) {
      Fail(call() + "list pin " + std::to_string(m_lists[i]) + " '" +
           m_host.Pins()[m_lists[i]].label + "' was changed by the module");
      return;
    }
  }
  for (int32_t pin : m_outputs) {
    const float* out = m_host.Buffer(pin);
    const size_t after = static_cast<size_t>(block - start - count);
    if (std::memcmp(out, m_tags.data(), static_cast<size_t>(start) * sizeof(float)) == 0 &&
        std::memcmp(out + start + count, m_tags.data(), after * sizeof(float)) == 0) {
      continue;
    }
    const uint32_t tag = Bits(HostGuardTag());
    int32_t k = 0;
    while (k < block && (Bits(out[k]) == tag || (k >= start && k < start + count))) ++k;
    Fail(call() + "output pin " + std::to_string(pin) + " '" + m_host.Pins()[pin].label +
         "' written at index " + std::to_string(k) + ", outside the call");
    return;
  }
  std::vector<std::string> found;
  m_model.AfterCall(start, count, &found);
  if (!found.empty()) Fail(call() + found.front());
}
