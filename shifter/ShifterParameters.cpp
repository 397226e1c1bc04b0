/*
 * Turns the control values at a call's first sample into the taps the shifting kernel runs with.
 * TapsForCall runs Update when a flag is pending, and Update writes its results through the
 * references in Fields, so they last from call to call in the caller's storage. FactorsFor and
 * PitchScale supply the scales.
 */
#include "ShifterParameters.h"

#include <cmath>

ShifterParameters::Factors ShifterParameters::FactorsFor(double sample_rate) {
  // The window factor is the unrounded product behind the pre-delay factor, halved.
  const double per_10ms = sample_rate * 0.01;
  return {static_cast<float>(per_10ms), static_cast<float>(per_10ms * 0.5)};
}

float ShifterParameters::PitchScale(int16_t pitch_mode) {
  return pitch_mode == 0 ? 10.0f : 10.0f / 12.0f;
}

double ShifterParameters::Rate(double v, bool ratio, float scale) {
  // In Ratio mode a stored 0.2 gives about 1.0, twice the pitch; in Semitone mode a stored 1.0
  // gives 2^(10/12) - 1, about 0.78.
  return ratio ? (v - static_cast<double>(0.1f)) * 10.0
               : std::pow(2.0, v * static_cast<double>(scale)) - 1.0;
}

void ShifterParameters::Update(const Fields& fields, const Values& values, const Factors& factors) {
  if (fields.predelay_status != 0) {
    if (fields.predelay_status == 1) fields.predelay_status = 0;
    fields.predelay_samples = DualWindowShifter::RoundToInt32(
        static_cast<double>(*values.predelay) * static_cast<double>(factors.predelay));
  }
  if (fields.pitch_status != 0) {
    if (fields.pitch_status == 1) fields.pitch_status = 0;
    fields.rate = Rate(*values.pitch, values.ratio, values.scale);
  } else if (fields.window_status != 0) {
    if (fields.window_status == 1) fields.window_status = 0;
  } else {
    // A pre-delay change alone leaves the window as it was and its value unread.
    return;
  }
  const DualWindowShifter::Window window = DualWindowShifter::WindowFor(
      static_cast<double>(*values.window) * static_cast<double>(factors.window), fields.rate);
  fields.window_samples = window.samples;
  fields.window_len = window.len;
  fields.phase_inc = window.phase_inc;
}

DualWindowShifter::Taps ShifterParameters::TapsForCall(const Fields& fields, const Values& values,
                                                       const Factors& factors) {
  // Fields holds references, so Update overwrites window_samples; the old spacing must be copied
  // first.
  const int32_t spacing = fields.window_samples;
  if ((fields.predelay_status | fields.pitch_status | fields.window_status) != 0)
    Update(fields, values, factors);
  return {fields.predelay_samples, spacing, fields.window_len, fields.phase_inc};
}
