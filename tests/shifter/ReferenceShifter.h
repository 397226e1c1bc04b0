// The dual-window shifter's signal path written out plainly, step by step, for
// comparison with the module bit for bit: the written samples kept as a
// history by age (no circular cells, no guard cell), every control read at the
// call's first sample, the parameter update in the caller's floating-point
// settings and the sample loop in round-down (the caller's flush-to-zero and
// denormals-are-zero kept), as the module runs them. The statuses the test
// sends go through ShifterStatusRules, which the fuzz harness's model follows
// too: the recompute flags, the phase resets and the pitch scale; the gate's
// reset the test feeds in itself.
//
// Beyond the plain arithmetic it follows the module's own rules: each call
// advances the phase one step per sample and the next call starts one step
// past the last sample; a step of whole turns keeps only its fraction, a step
// that is no finite number is 0, and a phase that is no number after a call
// starts again at 0.5; W stops at +-kWindowLimit (NaN: 0); a sum beyond
// +-kCellLimit is written as +-kCellLimit and a NaN sum as 0; with the
// feedback at exactly 0 the line takes the input alone.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Module.h"
#include "ShifterStatusRules.h"

class ReferenceShifter {
 public:
  explicit ReferenceShifter(double sample_rate)
      : m_predelay_factor(static_cast<float>(sample_rate * 0.01)),
        m_window_factor(static_cast<float>(sample_rate * 0.01 * 0.5)) {}

  // List values as the host holds them.
  int16_t system = Module::SYS_BYPASS;
  int16_t wave_quality = Module::WQ_HIGH;
  int16_t pitch_mode = Module::PM_SEMITONE;

  // A status delivered to the module for this pin (list values already set).
  void Status(int32_t pin, int32_t status) {
    if (m_rules.OnStatus(pin, status, pitch_mode)) m_phase = 0.5;
  }

  // A new, empty line (Active turning ON).
  void ClearLine() { m_written.clear(); }
  // The gate's reset: an empty line and no feedback memory; the phase stays.
  void GateReset() {
    m_written.clear();
    m_last_out = 0.0f;
  }

  double Phase() const { return m_phase; }

  // One call: inputs and controls from the call's first sample on.
  void Process(const float* audio, const float* predelay, const float* pitch, const float* feedback,
               const float* window, int32_t count, float* out) {
    // The spacing of this call is the one from before the update.
    const int64_t spacing = m_spacing;
    const double fb = feedback[0];
    const ShifterStatusRules::Update update = m_rules.TakeUpdate();
    if (update.predelay) {
      m_predelay = NearestEven(static_cast<double>(predelay[0]) * m_predelay_factor);
    }
    if (update.rate) {
      const double v = pitch[0];
      if (pitch_mode == Module::PM_RATIO) {
        m_rate = (v - static_cast<double>(0.1f)) * 10.0;
      } else {
        m_rate = std::pow(2.0, v * static_cast<double>(m_rules.PitchScale())) - 1.0;
      }
    }
    if (update.window) {
      const double limit = DualWindowShifter::kWindowLimit;
      double x = static_cast<double>(window[0]) * m_window_factor;
      if (std::isnan(x)) x = 0.0;
      x = std::fmin(std::fmax(x, -limit), limit);
      m_window = x;
      m_spacing = NearestEven(x);
      m_inc = x != 0.0 ? -(m_rate / x) : 0.0;
      if (!std::isfinite(m_inc)) m_inc = 0.0;
      if (std::fabs(m_inc) >= 1.0) m_inc = std::fmod(m_inc, 1.0);
    }
    const unsigned caller = _mm_getcsr();
    _mm_setcsr((caller & ~0x6000u) | 0x2000u);  // round down, the rest as the caller's
    Loop(audio, fb, spacing, count, out);
    _mm_setcsr(caller);
  }

 private:
  // Apart from the update: nothing of it may move across the mode switch.
  __attribute__((noinline)) void Loop(const float* audio, double fb, int64_t spacing, int32_t count,
                                      float* out) {
    double y = m_last_out;
    double t = m_phase - m_inc;
    for (int32_t n = 0; n < count; ++n) {
      const double sum = fb != 0.0 ? y * fb + static_cast<double>(audio[n]) : audio[n];
      m_written.push_back(static_cast<float>(Bounded(sum)));
      t += m_inc;
      const double f = t - std::floor(t);
      const double x = f * m_window;
      const double k = std::floor(x);
      const double d = x - k;
      // Ages of the cells read: the near tap k + P back, the far tap S further.
      const int64_t near_age = Wrap(static_cast<int64_t>(k) + m_predelay);
      const int64_t far_age = Wrap(near_age + spacing);
      double near_tap;
      double far_tap;
      if (wave_quality != Module::WQ_LOW) {
        near_tap = Aged(near_age) + (Aged(near_age + 1) - Aged(near_age)) * d;
        far_tap = Aged(far_age) + (Aged(far_age + 1) - Aged(far_age)) * d;
      } else {
        near_tap = Aged(near_age);
        far_tap = Aged(far_age);
      }
      // Powers by repeated squaring.
      const double g = 1.0 - f;
      const double g2 = g * g;
      const double g4 = g2 * g2;
      const double g8 = g4 * g4;
      const double g16 = g8 * g8;
      const double g32 = g16 * g16;
      double wf = 0.0;
      double wn = 0.0;
      switch (system) {
        case Module::SYS_A:
          wf = g;
          wn = 1.0 - g4;
          break;
        case Module::SYS_B:
          wf = g4;
          wn = 1.0 - g16;
          break;
        case Module::SYS_C:
          wf = 1.0 - f * f;
          wn = 1.0 - g2;
          break;
        case Module::SYS_D:
          wf = g8;
          wn = 1.0 - g32;
          break;
        default:
          break;
      }
      y = wf * far_tap + wn * near_tap;
      out[n] = static_cast<float>(y);
    }
    m_last_out = static_cast<float>(y);
    const double next = t + m_inc;
    const double phase = next - std::floor(next);
    m_phase = std::isfinite(phase) ? phase : 0.5;
  }

  static double Bounded(double sum) {
    const double limit = DualWindowShifter::kCellLimit;
    if (std::isnan(sum)) return 0.0;
    return sum > limit ? limit : sum < -limit ? -limit : sum;
  }
  // Nearest integer, ties to even, in any rounding mode (remainder is exact);
  // past the int32 range its ends.
  static int64_t NearestEven(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int64_t>(x - std::remainder(x, 1.0));
  }
  static int64_t Wrap(int64_t age) { return ((age % 65536) + 65536) % 65536; }
  // The sample written `age` steps ago (0: this step's), 0 before the start.
  double Aged(int64_t age) const {
    const int64_t i = static_cast<int64_t>(m_written.size()) - 1 - age;
    return i >= 0 ? static_cast<double>(m_written[static_cast<size_t>(i)]) : 0.0;
  }

  float m_predelay_factor;
  float m_window_factor;
  ShifterStatusRules m_rules;
  int64_t m_predelay = 0;
  double m_rate = 0.0;
  double m_window = 0.0;
  int64_t m_spacing = 0;
  double m_inc = 0.0;
  double m_phase = 0.5;
  float m_last_out = 0.0f;
  std::vector<float> m_written;
};
