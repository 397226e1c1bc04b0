// The pitch shifter as the harness follows it.
//
// Which routine runs is known from the statuses: Active OFF runs silence
// (exact zeros), Active ON runs Bypass (an exact copy) or one of the systems
// A to D. For the systems the model tracks whether the controls the module
// last sampled were finite and in range, and how many samples in a row went
// into the delay line bounded and finite ("clean"). A system's output must be
// finite when the controls are sane, the feedback is 0, and the line cannot
// hold anything but clean samples: a fresh line, or a clean run of 65536
// writes plus the guard cell plus the deepest tap reach. The feedback of a
// non-finite output at gain 0 counts as clean: with the feedback at 0 the
// line holds only the input. With SE_FUZZ_MENDED_ORACLES the line holds
// nothing but bounded finite cells whatever it was fed, and a system's output
// must be finite at every feedback gain whenever the controls the module holds
// and the call's input up to the sample are finite.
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
  static constexpr int64_t kLineCells = 65536;
  // A cell magnitude whose weighted taps still sum to a finite float.
  static constexpr double kCellBound = 1e30;

  explicit ShifterModel(HostedModule& host);

  int32_t GatePin() const override { return PN_GATE; }
  void OnStatus(int32_t pin, int32_t status) override;
  void AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) override;

  // Samples of clean writes needed before the output must be finite again.
  int64_t RecoverySamples() const;

 private:
  enum Routine { RT_DEFAULT, RT_SILENCE, RT_BYPASS, RT_SYSTEM };
  struct Control {
    int32_t flag = 0;   // the module's recompute flag: 0, 1 once, 2 every call
    bool sane = false;  // the value last sampled was finite and in range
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
  void Sample(Control& control, int32_t pin, int32_t start, float lo, float hi);
  void CheckSystem(int32_t start, int32_t count, std::vector<std::string>* failures);

  HostedModule& m_host;
  double m_predelay_factor;
  double m_window_factor;
  Routine m_routine = RT_DEFAULT;
  bool m_line = false;
  int64_t m_clean_run = 0;
  float m_last_out = 0.0f;
  int32_t m_audio_status = STATUS_ONCE;
  int64_t m_sleep_count = 0;
  Control m_predelay, m_pitch, m_window;
};
