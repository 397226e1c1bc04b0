#include "LimiterModel.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FloatBits.h"
#include "SEPin.h"

namespace {

std::string Describe(float v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(v), Bits(v));
  return text;
}

}  // namespace

float LimiterModel::Curve(float x, float l) {
  // volatile: the compiler may not fold or reorder under settings it does not see.
  volatile double width = static_cast<double>(0.1f);
  const double limit = l;
  // An infinite sample gets the curve's bound, where the formula would divide
  // infinity by infinity: the curve at the largest float, which no finite
  // sample passes. In round-to-nearest that is L + 0.1 rounded once to float;
  // in a directed rounding it is the curve's last value in that rounding (L +
  // 0.1 rounded up could be infinite, which a bound may not be).
  if (std::isinf(x) && std::isfinite(l)) x = std::copysign(FLT_MAX, x);
  const double e = 10.0 * (std::fabs(static_cast<double>(x)) - limit);
  if (!(e > 0.0)) return x;
  const float y = static_cast<float>(limit + width * e / (e + 1.0));
  return std::signbit(x) ? -y : y;
}

bool LimiterModel::OutputStreams() const {
  switch (m_mode) {
    case LimiterPins::MODE_BYPASS:
      return m_signal_streaming;
    case LimiterPins::MODE_LIMIT:
      return m_signal_value != 0.0f && (m_signal_streaming || m_limit_streaming);
    default:
      return false;
  }
}

void LimiterModel::OnStatus(int32_t pin, int32_t status) {
  if (!HostHasAllPins(m_host, PN_COUNT)) return CheckSentWithin(m_host, pin, status);
  // The member the host wrote; ValueNow is the pin's buffer at the clock.
  m_mode = *m_host.ListMember(PN_MODE);
  const float now = pin < PN_COUNT && m_host.Buffer(pin) != nullptr
                        ? m_host.Buffer(pin)[m_host.BlockOffset()]
                        : 0.0f;
  const bool runs = status == STATUS_RUN;
  switch (pin) {
    case PN_SIGNAL:
      m_signal_streaming = runs;
      m_signal_value = runs ? 1.0f : now;
      break;
    case PN_LIMIT:
      m_limit_streaming = runs;
      m_limit = runs ? 1.0f : now;
      if (m_mode == LimiterPins::MODE_OFF || m_mode == LimiterPins::MODE_BYPASS) {
        CheckSent(m_host, pin, status, PN_OUT, -1);
        return;
      }
      break;
    case PN_MODE:
      if (m_mode >= 0 && m_mode < LimiterPins::MODE_COUNT)
        m_routine = static_cast<Routine>(RT_OFF + m_mode);
      break;
    default:
      break;
  }
  const bool streams = OutputStreams();
  m_sleep_enabled = !streams;
  m_sleep_count = m_host.Options().block_size;
  CheckSent(m_host, pin, status, PN_OUT, streams ? STATUS_RUN : STATUS_ONCE);
}

void LimiterModel::CheckLimit(int32_t start, int32_t count,
                              std::vector<std::string>* failures) const {
  const float* in = InputBefore(m_host, PN_SIGNAL);
  const float* limit = InputBefore(m_host, PN_LIMIT);
  const float* out = m_host.Buffer(PN_OUT);
  for (int32_t k = start; k < start + count; ++k) {
    const float x = in[k];
    const float l = m_limit_streaming ? limit[k] : m_limit;
    const auto fail = [&](const std::string& expected) {
      failures->push_back("clock " + std::to_string(m_host.Clock() + k - start) +
                          ": Mode Limit gives " + Describe(out[k]) + " for the input " +
                          Describe(x) + " at the limit " + Describe(l) + ": expected " + expected);
    };
    // What a limit that is no number gives is the module's choice: only that
    // the call returns is checked.
    if (!std::isfinite(l)) continue;
#ifndef SE_FUZZ_LIMITER_INFINITY_BOUND
    if (std::isinf(x)) continue;  // the formula's infinity over infinity: not checked
#endif
    const float y = Curve(x, l);
    if (Bits(out[k]) != Bits(y)) return fail(Describe(y));
  }
}

void LimiterModel::AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) {
  if (!HostHasAllPins(m_host, PN_COUNT)) return;
  const float* in = InputBefore(m_host, PN_SIGNAL);
  const float* out = m_host.Buffer(PN_OUT);
  const int64_t clock = m_host.Clock();
  switch (m_routine) {
    case RT_DEFAULT:
      break;
    case RT_OFF:
      for (int32_t k = start; k < start + count; ++k) {
        if (Bits(out[k]) != 0u) {
          failures->push_back("clock " + std::to_string(clock + k - start) + ": Mode Off gives " +
                              Describe(out[k]) + ", not +0");
          return;
        }
      }
      break;
    case RT_BYPASS:
      for (int32_t k = start; k < start + count; ++k) {
        if (Bits(out[k]) != Bits(in[k])) {
          failures->push_back("clock " + std::to_string(clock + k - start) +
                              ": Mode Bypass gives " + Describe(out[k]) + " for the input " +
                              Describe(in[k]) + ", not a copy");
          return;
        }
      }
      break;
    case RT_LIMIT:
      CheckLimit(start, count, failures);
      if (!failures->empty()) return;
      break;
  }
  // The countdown: Off always counts, Bypass and Limit while the output is static.
  const bool counts = m_routine == RT_OFF || (m_routine != RT_DEFAULT && m_sleep_enabled);
  if (counts) m_sleep_count -= count;
  const bool expected = counts && m_sleep_count <= 0;
  const bool asked = AskedToSleep(m_host);
  std::vector<std::string> found;
  CheckSleep(asked, expected, m_routine != RT_OFF && !m_sleep_enabled, counts ? m_sleep_count : 0,
             &found);
  if (!found.empty()) {
    failures->push_back("clock " + std::to_string(clock) + ": Mode " + std::to_string(m_mode) +
                        ": " + found.front());
  }
}
