#include "LimiterPlugin.h"

#include <cstring>

#include "Lv2Control.h"
#include "SoftLimitCurve.h"

LimiterPlugin::LimiterPlugin(const Lv2PluginInfo& info)
    : m_rows(info.ports), m_cv(info.ports[PN_LIMIT_IN].kind == Lv2Port::kCvIn) {}

void LimiterPlugin::Connect(uint32_t port, void* data) {
  switch (port) {
    case PN_SIGNAL_IN:
      m_in = static_cast<const float*>(data);
      break;
    case PN_LIMIT_IN:
      m_limit = static_cast<const float*>(data);
      break;
    case PN_MODE:
      m_mode = static_cast<const float*>(data);
      break;
    case PN_OUT:
      m_out = static_cast<float*>(data);
      break;
    default:
      break;
  }
}

void LimiterPlugin::Run(uint32_t count) {
  if (count == 0 || m_in == nullptr || m_out == nullptr) return;
  const int32_t n = static_cast<int32_t>(count);
  switch (Lv2Control::Item(m_mode, m_rows[PN_MODE])) {
    case MODE_OFF:
      std::memset(m_out, 0, count * sizeof(float));  // +0.0 is the all-zero pattern
      return;
    case MODE_BYPASS:
      // A byte copy, as the module's; the host may run in place.
      std::memmove(m_out, m_in, count * sizeof(float));
      return;
    default:
      break;
  }
  if (m_cv && m_limit != nullptr) {
    SoftLimitCurve::BendStreaming(m_in, m_limit, m_out, n);
    return;
  }
  // A CV port left unconnected reads its default, already a stored value.
  const float limit = m_cv ? m_rows[PN_LIMIT_IN].default_value
                           : Lv2Control::Stored(Lv2Control::Value(m_limit, m_rows[PN_LIMIT_IN]));
  SoftLimitCurve::BendFixed(m_in, m_out, n, limit);
}
