// The soft limiter as the harness follows it: Mode Off gives exact zeros,
// Bypass an exact copy, and Limit a finite output for a finite signal and
// limit, never further from zero than the larger of the input and the limit
// plus 0.1. The limit the module uses is the pin's buffer while the pin
// streams, else its value at the last status.
#pragma once

#include <cstdint>

#include "HostedModule.h"
#include "ModuleModel.h"
#include "limiter/LimiterPins.h"

class LimiterModel : public ModuleModel {
 public:
  enum Pin {
    PN_SIGNAL = LimiterPins::PN_SIGNAL_IN,
    PN_LIMIT = LimiterPins::PN_LIMIT_IN,
    PN_MODE = LimiterPins::PN_MODE,
    PN_OUT = LimiterPins::PN_OUT,
    PN_COUNT = LimiterPins::PN_COUNT
  };

  explicit LimiterModel(HostedModule& host) : m_host(host) {}

  int32_t GatePin() const override { return -1; }
  void OnStatus(int32_t pin, int32_t status) override;
  void AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) override;

 private:
  enum Routine { RT_DEFAULT, RT_OFF, RT_BYPASS, RT_LIMIT };

  HostedModule& m_host;
  Routine m_routine = RT_DEFAULT;
  bool m_limit_streaming = false;
  float m_limit = 0.0f;
};
