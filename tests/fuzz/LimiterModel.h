// The soft limiter as the harness follows it, exactly: Mode Off gives zeros,
// Bypass a copy, Limit the curve e = 10 (|x| - L), y = L + 0.1 e / (e + 1) in
// double (0.1 the float nearest to it), -y for a set sign bit, and x itself
// where e is not above 0, compared bit for bit in the caller's floating-point
// settings. An infinite sample gives the curve's bound for a finite limit, its
// value at +-FLT_MAX: +-(L + 0.1) rounded once to float in round-to-nearest
// (checked with SE_FUZZ_LIMITER_INFINITY_BOUND); a NaN sample passes. What
// a limit of NaN or +-inf gives is not checked, only that the call returns.
// The limit is the pin's buffer while the pin streams, else its value at the
// last status. The model also keeps the module's output status and sleep
// countdown: each status the module answers is compared with the one the pin
// rules choose, and each call's sleep request with the countdown.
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

  // The curve's output for x at the limit l, in the floating-point settings in force.
  static float Curve(float x, float l);

 private:
  enum Routine { RT_DEFAULT, RT_OFF, RT_BYPASS, RT_LIMIT };

  bool OutputStreams() const;
  void CheckLimit(int32_t start, int32_t count, std::vector<std::string>* failures) const;

  HostedModule& m_host;
  Routine m_routine = RT_DEFAULT;
  int16_t m_mode = LimiterPins::MODE_OFF;  // the member as the last status found it
  bool m_limit_streaming = false;
  bool m_signal_streaming = false;
  float m_limit = 0.0f;
  float m_signal_value = 0.0f;
  bool m_sleep_enabled = false;
  int64_t m_sleep_count = 0;
};
