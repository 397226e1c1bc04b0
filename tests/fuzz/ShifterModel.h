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
#include "shifter/ShifterPins.h"

class ShifterModel : public ModuleModel {
 public:
  enum Pin {
    PN_AUDIO = ShifterPins::PN_AUDIO_IN,
    PN_PREDELAY = ShifterPins::PN_PREDELAY_IN,
    PN_PITCH = ShifterPins::PN_PITCH_IN,
    PN_FEEDBACK = ShifterPins::PN_FEEDBACK_IN,
    PN_WINDOW = ShifterPins::PN_WINDOW_IN,
    PN_OUT = ShifterPins::PN_OUT,
    PN_SYSTEM = ShifterPins::PN_SYSTEM,
    PN_QUALITY = ShifterPins::PN_WAVE_QUALITY,
    PN_PITCH_MODE = ShifterPins::PN_PITCH_MODE,
    PN_ACTIVE = ShifterPins::PN_ACTIVE,
    PN_MONO = ShifterPins::PN_MONO_MODE,
    PN_GATE = ShifterPins::PN_GATE_IN,
    PN_COUNT = ShifterPins::PN_COUNT
  };

  explicit ShifterModel(HostedModule& host) : m_host(host) {}

  int32_t GatePin() const override { return PN_GATE; }
  void OnStatus(int32_t pin, int32_t status) override;
  void AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) override;

 private:
  enum Routine { RT_DEFAULT, RT_SILENCE, RT_BYPASS, RT_SYSTEM };
  struct Control {
    int32_t flag = 0;  // the module's recompute flag: 0, 1 once, 2 every call
    float value = 0.0f;
  };
  // The statuses whose handling ends in the common tail (re-arming the countdown).
  static bool EndsInCommonTail(int32_t pin);
  void CheckSleep(int32_t count, std::vector<std::string>* failures);
  bool ControlsFinite(double feedback) const;
  // The controls the module holds, for a fault's text.
  std::string Settings() const;

  int16_t List(int32_t pin) const;
  void CommonTail();
  void Sample(Control& control, int32_t pin, int32_t start);
  void CheckSystem(int32_t start, int32_t count, std::vector<std::string>* failures);

  HostedModule& m_host;
  Routine m_routine = RT_DEFAULT;
  bool m_line = false;
  int32_t m_audio_status = STATUS_ONCE;
  int64_t m_sleep_count = 0;
  Control m_predelay, m_pitch, m_window;
};
