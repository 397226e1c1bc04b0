// The pitch shifter as an LV2 plug-in, control or CV: the module's pin
// handling mapped onto ports, over the same kernel calls in the same order.
// The host's pin statuses become changes the plug-in sees in its own port
// values; the delay line is allocated at instantiation, so run() allocates,
// locks and calls nothing slow.
#pragma once

#include <cstdint>
#include <memory>

#include "DualWindowShifter.h"
#include "Lv2Port.h"
#include "ShifterParameters.h"
#include "ShifterPins.h"

class ShifterPlugin : public ShifterPins {
 public:
  ShifterPlugin(const Lv2PluginInfo& info, double sample_rate);

  void Connect(uint32_t port, void* data);
  // A fresh start, as the module's open and resume: empty line, phase 0.5,
  // no feedback memory, every control read anew at the next run.
  void Activate();
  void Run(uint32_t count);

 private:
  // Controls that changed since the last run, as the module's status handling.
  void ReadControls();
  // Samples from..to of one stretch between gate edges.
  void RunStretch(uint32_t from, uint32_t to);
  template <class Weights>
  void Shift(uint32_t from, uint32_t to);
  void GateReset();
  void ClearLine();
  // Where the value of a pin at sample n lies: a CV port's sample, a
  // control's one value, or the row's default when the host left it unconnected.
  const float* At(Pin pin, uint32_t n) const;

  const Lv2Port* const m_rows;
  const bool m_cv;
  const ShifterParameters::Factors m_factors;  // this instance's sample rate
  std::unique_ptr<float[]> m_line;             // kLineCells + 1 floats

  const float* m_ports[PN_COUNT] = {};
  float* m_out = nullptr;

  // What the module keeps in its record.
  uint32_t m_write_pos = 0;
  double m_phase = 0.5;
  float m_last_out = 0.0f;
  int32_t m_predelay_samples = 0;
  double m_rate = 0.0;
  int32_t m_window_samples = 0;
  double m_window_len = 0.0;
  double m_phase_inc = 0.0;
  float m_pitch_scale = 10.0f / 12.0f;
  int32_t m_predelay_status = 0;
  int32_t m_pitch_status = 0;
  int32_t m_window_status = 0;
  int32_t m_reset_armed = 0;

  // The controls as last seen; m_fresh until the first run after Activate.
  bool m_fresh = true;
  float m_seen[PN_COUNT] = {};
  float m_stored[PN_COUNT] = {};  // control plug-in: the controls' volts / 10
  int16_t m_system = SYS_BYPASS;
  int16_t m_quality = WQ_HIGH;
  int16_t m_pitch_mode = PM_SEMITONE;
  int16_t m_active = ACTIVE_OFF;
  int16_t m_mono_mode = 0;
  bool m_gate_high = false;
};
