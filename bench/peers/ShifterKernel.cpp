/*
 * Repeats the module's parameter arithmetic once, at construction, and keeps the resulting taps
 * fixed. Process then only forwards each block to the chosen kernel, with m_state carried from
 * call to call.
 */
#include "ShifterKernel.h"

#include <cmath>
#include <stdexcept>

namespace {

using Shifter = DualWindowShifter;

// The samples per 10 ms at 44.1 kHz, halved for the window as the module does.
constexpr float kWindowFactor = 220.5f;
constexpr float kSemitoneScale = 10.0f / 12.0f;

}  // namespace

ShifterKernel::ShifterKernel(const std::string& system, bool high, double semitones)
    : m_line(Shifter::kLineCells + 1, 0.0f), m_high(high) {
  if (system == "A") {
    m_kernel = &Shifter::Process<Shifter::SystemA>;
  } else if (system == "B") {
    m_kernel = &Shifter::Process<Shifter::SystemB>;
  } else if (system == "C") {
    m_kernel = &Shifter::Process<Shifter::SystemC>;
  } else if (system == "D") {
    m_kernel = &Shifter::Process<Shifter::SystemD>;
  } else {
    throw std::invalid_argument("ShifterKernel: no system " + system);
  }
  // The pins' stored values (volts / 10) and the module's arithmetic on them.
  const double pitch = static_cast<float>(semitones / 10.0);
  // At +12 semitones the pin holds 1.2, the scale makes it 1 octave, and the rate is 2 - 1 = 1.
  const double rate = std::pow(2.0, pitch * static_cast<double>(kSemitoneScale)) - 1.0;
  const double window_pin = static_cast<float>(60.0 / 10.0);
  // 6.0 times 220.5 gives a window of 1323 samples.
  const Shifter::Window window =
      Shifter::WindowFor(window_pin * static_cast<double>(kWindowFactor), rate);
  // The state points into m_line, so the vector must keep its storage for as long as the kernel
  // runs.
  m_state = Shifter::State{m_line.data(), 0, 0.0, 0.0f};
  m_taps = Shifter::Taps{0, window.samples, window.len, window.phase_inc};
}

void ShifterKernel::Process(const float* in, float* out, int32_t n) {
  m_kernel(m_state, m_taps, in, out, n, 0.0, m_high);
}
