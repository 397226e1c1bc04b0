/*
 * Runs STK's pitch shifter one sample at a time, at a ratio fixed on construction.
 */
#include "StkShifter.h"

#include <stk/PitShift.h>

#include <cmath>

StkShifter::StkShifter(double semitones) : m_shift(std::make_unique<stk::PitShift>()) {
  // The rate is static in STK, so this sets it for the whole process.
  stk::Stk::setSampleRate(44100.0);
  m_shift->setShift(std::pow(2.0, semitones / 12.0));
  m_shift->setEffectMix(1.0);  // the shifted signal only, as the other shifters give
}

StkShifter::~StkShifter() = default;

void StkShifter::Process(const float* in, float* out, int32_t n) {
  stk::PitShift& shift = *m_shift;
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(shift.tick(in[i]));
}
