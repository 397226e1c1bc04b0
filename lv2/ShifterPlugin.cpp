#include "ShifterPlugin.h"

#include <algorithm>
#include <cstring>

#include "Lv2Control.h"

namespace {

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

ShifterPlugin::ShifterPlugin(const Lv2PluginInfo& info, double sample_rate)
    : m_rows(info.ports),
      m_cv(info.ports[PN_PITCH_IN].kind == Lv2Port::kCvIn),
      m_factors(ShifterParameters::FactorsFor(sample_rate)),
      m_line(new float[DualWindowShifter::kLineCells + 1]()) {
  Activate();
}

void ShifterPlugin::Connect(uint32_t port, void* data) {
  if (port == PN_OUT) {
    m_out = static_cast<float*>(data);
  } else if (port < PN_COUNT) {
    m_ports[port] = static_cast<const float*>(data);
  }
}

void ShifterPlugin::Activate() {
  // As after the module's open: no line until Active is seen on, the phase
  // at 0.5, no feedback memory, the taps at zero. CV pins stream, so their
  // parameters are recomputed at every run; controls once, when they change.
  m_write_pos = 0;
  m_phase = 0.5;
  m_last_out = 0.0f;
  m_predelay_samples = 0;
  m_rate = 0.0;
  m_window_samples = 0;
  m_window_len = 0.0;
  m_phase_inc = 0.0;
  const int32_t status = m_cv ? 2 : 1;
  m_predelay_status = status;
  m_pitch_status = status;
  m_window_status = status;
  // Activation stands for the module's resume too: in mono mode the next
  // rising gate resets.
  m_reset_armed = -1;
  m_active = ACTIVE_OFF;
  m_gate_high = false;
  m_fresh = true;
}

const float* ShifterPlugin::At(Pin pin, uint32_t n) const {
  if (m_rows[pin].kind != Lv2Port::kCvIn) return &m_stored[pin];
  const float* port = m_ports[pin];
  return port != nullptr ? port + n : &m_rows[pin].default_value;
}

void ShifterPlugin::ReadControls() {
  const bool fresh = m_fresh;
  m_fresh = false;
  // A control that changed is a status change of its pin.
  const auto changed = [this, fresh](Pin pin) {
    const float v = Lv2Control::Value(m_ports[pin], m_rows[pin]);
    const bool differs = fresh || !SameBits(v, m_seen[pin]);
    m_seen[pin] = v;
    m_stored[pin] = Lv2Control::Stored(v);
    return differs;
  };
  if (!m_cv) {
    if (changed(PN_PREDELAY_IN)) m_predelay_status = 1;
    if (changed(PN_PITCH_IN)) m_pitch_status = 1;
    changed(PN_FEEDBACK_IN);  // read at every run
    if (changed(PN_WINDOW_IN)) m_window_status = 1;
    changed(PN_GATE_IN);
  }
  const int16_t system = Lv2Control::Item(m_ports[PN_SYSTEM], m_rows[PN_SYSTEM]);
  const int16_t quality = Lv2Control::Item(m_ports[PN_WAVE_QUALITY], m_rows[PN_WAVE_QUALITY]);
  const int16_t pitch_mode = Lv2Control::Item(m_ports[PN_PITCH_MODE], m_rows[PN_PITCH_MODE]);
  const int16_t active = Lv2Control::Item(m_ports[PN_ACTIVE], m_rows[PN_ACTIVE]);
  m_mono_mode = Lv2Control::Item(m_ports[PN_MONO_MODE], m_rows[PN_MONO_MODE]);
  if (fresh || system != m_system || quality != m_quality) m_phase = 0.5;
  m_system = system;
  m_quality = quality;
  if (fresh || pitch_mode != m_pitch_mode) {
    m_pitch_mode = pitch_mode;
    m_pitch_scale = ShifterParameters::PitchScale(pitch_mode);
    if (m_pitch_status == 0) m_pitch_status = 1;
  }
  if (fresh || active != m_active) {
    m_phase = 0.5;
    // Switched on: what the module's new delay line holds, zeros from write index 0.
    if (active != ACTIVE_OFF && m_active == ACTIVE_OFF) {
      ClearLine();
      m_write_pos = 0;
    }
    m_active = active;
  }
}

void ShifterPlugin::Run(uint32_t count) {
  if (count == 0 || m_out == nullptr || m_ports[PN_AUDIO_IN] == nullptr) return;
  ReadControls();
  // A stretch ends where the gate rises: the reset lies between the samples
  // before and after it, as a status event between two process calls.
  const bool gate_streams = m_cv && m_ports[PN_GATE_IN] != nullptr;
  const uint32_t scan = gate_streams ? count : 1;
  uint32_t from = 0;
  for (uint32_t n = 0; n < scan; ++n) {
    const bool high = *At(PN_GATE_IN, n) > 0.0f;  // NaN is not above zero
    if (high && !m_gate_high) {
      if (n > from) RunStretch(from, n);
      from = n;
      GateReset();
    }
    m_gate_high = high;
  }
  RunStretch(from, count);
}

void ShifterPlugin::GateReset() {
  if (m_mono_mode != 0 && m_reset_armed == 0) return;
  m_reset_armed = 0;
  m_last_out = 0.0f;
  if (m_active != ACTIVE_OFF) ClearLine();
}

void ShifterPlugin::ClearLine() {
  std::fill(m_line.get(), m_line.get() + DualWindowShifter::kLineCells + 1, 0.0f);
}

void ShifterPlugin::RunStretch(uint32_t from, uint32_t to) {
  const float* in = m_ports[PN_AUDIO_IN];
  if (m_active == ACTIVE_OFF) {
    std::fill(m_out + from, m_out + to, 0.0f);
    return;
  }
  switch (m_system) {
    case SYS_A:
      Shift<DualWindowShifter::SystemA>(from, to);
      return;
    case SYS_B:
      Shift<DualWindowShifter::SystemB>(from, to);
      return;
    case SYS_C:
      Shift<DualWindowShifter::SystemC>(from, to);
      return;
    case SYS_D:
      Shift<DualWindowShifter::SystemD>(from, to);
      return;
    default:
      // A byte copy, as the module's bypass; the host may run in place.
      std::memmove(m_out + from, in + from, (to - from) * sizeof(float));
      return;
  }
}

template <class Weights>
void ShifterPlugin::Shift(uint32_t from, uint32_t to) {
  // As the module's routine: the feedback at the first sample, the update,
  // then the kernel.
  const double feedback = *At(PN_FEEDBACK_IN, from);
  const ShifterParameters::Fields fields{m_predelay_status,  m_pitch_status, m_window_status,
                                         m_predelay_samples, m_rate,         m_window_samples,
                                         m_window_len,       m_phase_inc};
  const ShifterParameters::Values values{At(PN_PREDELAY_IN, from), At(PN_PITCH_IN, from),
                                         At(PN_WINDOW_IN, from), m_pitch_mode == PM_RATIO,
                                         m_pitch_scale};
  const DualWindowShifter::Taps taps = ShifterParameters::TapsForCall(fields, values, m_factors);
  DualWindowShifter::State state{m_line.get(), m_write_pos, m_phase, m_last_out};
  DualWindowShifter::Process<Weights>(state, taps, m_ports[PN_AUDIO_IN] + from, m_out + from,
                                      static_cast<int32_t>(to - from), feedback,
                                      m_quality != WQ_LOW);
  m_write_pos = state.write_pos;
  m_phase = state.phase;
  m_last_out = state.last_out;
}
