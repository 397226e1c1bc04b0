// The soft limiter as an LV2 plug-in, control or CV: Mode picks the routine
// at each run, the limit comes from a control (in volts) or sample by sample
// from a CV port, over the module's own curve calls. Nothing to report and
// nothing to sleep on: the host hears the output it asked for.
#pragma once

#include <cstdint>

#include "LimiterPins.h"
#include "Lv2Port.h"

class LimiterPlugin : public LimiterPins {
 public:
  explicit LimiterPlugin(const Lv2PluginInfo& info);

  void Connect(uint32_t port, void* data);
  void Run(uint32_t count);

 private:
  const Lv2Port* const m_rows;
  const bool m_cv;
  const float* m_in = nullptr;
  const float* m_limit = nullptr;
  const float* m_mode = nullptr;
  float* m_out = nullptr;
};
