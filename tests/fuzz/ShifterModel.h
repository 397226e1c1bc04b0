// The pitch shifter as the harness follows it.
//
// Which routine runs is known from the statuses: Active OFF runs silence
// (exact zeros), Active ON runs Bypass (an exact copy) or one of the systems
// A to D. The delay line holds nothing but bounded finite cells whatever it
// was fed (a sum past the bound is stored at it, a NaN sum as 0), so a
// system's output must be finite at every feedback gain whenever the controls
// the module last sampled, the call's feedback and the call's input up to the
// sample are finite; the model tracks the controls through the recompute flags.
//
// The model also keeps the output status and the sleep countdown: Active's
// status must answer STATUS_ONCE (OFF) or STATUS_RUN (ON) on Out and no other
// status answers anything; silence and a static bypass must ask to sleep in
// every call from a whole block after the countdown was re-armed on, and no
// other call may ask.
#pragma once

#include <cstdint>

#include "HostedModule.h"
#include "ModuleModel.h"
#include "SEPin.h"
#include "ShifterStatusRules.h"
#include "shifter/ShifterPins.h"

// The pin numbering comes from the module's own header, as the module's does.
class ShifterModel : public ModuleModel, public ShifterPins {
 public:
  explicit ShifterModel(HostedModule& host) : m_host(host) {}

  int32_t GatePin() const override { return PN_GATE_IN; }
  void OnStatus(int32_t pin, int32_t status) override;
  void AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) override;

 private:
  enum Routine { RT_DEFAULT, RT_SILENCE, RT_BYPASS, RT_SYSTEM };
  // The statuses whose handling ends in the common tail (re-arming the countdown).
  static bool EndsInCommonTail(int32_t pin);
  void CheckSleep(int32_t count, std::vector<std::string>* failures);
  bool ControlsFinite(double feedback) const;
  // The controls the module holds, for a fault's text.
  std::string Settings() const;

  int16_t List(int32_t pin) const;
  void CommonTail();
  float Sample(int32_t pin, int32_t start) const;
  void CheckSystem(int32_t start, int32_t count, std::vector<std::string>* failures);

  HostedModule& m_host;
  Routine m_routine = RT_DEFAULT;
  bool m_line = false;
  int32_t m_audio_status = STATUS_ONCE;
  int64_t m_sleep_count = 0;
  ShifterStatusRules m_rules;
  // The control values the module last sampled.
  float m_predelay = 0.0f;
  float m_pitch = 0.0f;
  float m_window = 0.0f;
};
