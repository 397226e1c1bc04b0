#include "LimiterModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FloatBits.h"
#include "SEPin.h"

namespace {

std::string Describe(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

}  // namespace

void LimiterModel::OnStatus(int32_t pin, int32_t status) {
  if (pin == PN_LIMIT) {
    m_limit_streaming = status == STATUS_RUN;
    m_limit = m_host.Buffer(PN_LIMIT)[m_host.BlockOffset()];
  } else if (pin == PN_MODE) {
    const int16_t mode = *m_host.ListMember(PN_MODE);
    if (mode >= 0 && mode < LimiterPins::MODE_COUNT)
      m_routine = static_cast<Routine>(RT_OFF + mode);
  }
}

void LimiterModel::AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) {
  const float* in = m_host.Buffer(PN_SIGNAL);
  const float* limit = m_host.Buffer(PN_LIMIT);
  const float* out = m_host.Buffer(PN_OUT);
  for (int32_t k = start; k < start + count; ++k) {
    const auto at = [&] { return "clock " + std::to_string(m_host.Clock() + k - start) + ": "; };
    const float x = in[k];
    switch (m_routine) {
      case RT_DEFAULT:
        return;
      case RT_OFF:
        if (out[k] != 0.0f) {
          failures->push_back(at() + "Mode Off gives " + Describe(out[k]) + ", not silence");
          return;
        }
        break;
      case RT_BYPASS:
        if (Bits(out[k]) != Bits(x)) {
          failures->push_back(at() + "Mode Bypass gives " + Describe(out[k]) + " for the input " +
                              Describe(x) + ", not a copy");
          return;
        }
        break;
      case RT_LIMIT: {
        const float l = m_limit_streaming ? limit[k] : m_limit;
        if (!std::isfinite(x) || !std::isfinite(l)) break;
        const double ceiling =
            std::max(std::fabs(double(x)), std::fabs(double(l)) + 0.1) * (1.0 + 1e-6);
        if (!std::isfinite(out[k]) || std::fabs(double(out[k])) > ceiling) {
          failures->push_back(at() + "Mode Limit gives " + Describe(out[k]) + " for the input " +
                              Describe(x) + " at the limit " + Describe(l) +
                              ": expected a finite value within the larger of the input and "
                              "the limit + 0.1");
          return;
        }
        break;
      }
    }
  }
}
