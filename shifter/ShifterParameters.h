// What the shifter makes of its control values at the start of a call: the
// sample-rate factors, the pitch scale and the parameter update that turns
// the pre-delay, pitch and window values found at the call's first sample
// into the taps. Shared by every front end of the kernel, so that each one
// turns the same values into the same bits.
#pragma once

#include <cstdint>

#include "DualWindowShifter.h"

class ShifterParameters {
 public:
  // Samples per 10 ms (a stored value of 1.0 shows as 10 V, read as 10 ms)
  // and half of it (W is half the shown window), each rounded to float.
  struct Factors {
    float predelay;
    float window;
  };
  static Factors FactorsFor(double sample_rate);

  // The exponent scale of a pitch mode: 10 for Octave, 10/12 otherwise.
  static float PitchScale(int16_t pitch_mode);

  // The pitch ratio minus one from the Pitch Shift pin's value v: Ratio mode
  // reads the ratio itself (1 V, 0.1 stored, for no shift: the float 0.1 gives
  // exactly 0), the others 2 to the power of v x scale, scale 10 for Octave (1 V
  // an octave) and 10/12 for Semitone (1 V a semitone).
  static double Rate(double v, bool ratio, float scale);

  // Where the stored values at the call's first sample lie, and how to read
  // the pitch. A value is read only when its flag asks for a recompute.
  struct Values {
    const float* predelay;
    const float* pitch;
    const float* window;
    bool ratio;
    float scale;
  };

  // The recompute flags and the parameters they guard, wherever the caller
  // keeps them. A flag is 0 (nothing to do), 1 (recompute once, then 0) or 2
  // (recompute at every call).
  struct Fields {
    int32_t& predelay_status;
    int32_t& pitch_status;
    int32_t& window_status;
    int32_t& predelay_samples;
    double& rate;
    int32_t& window_samples;
    double& window_len;
    double& phase_inc;
  };

  // The update: a pitch change always recomputes the window too, and a
  // pending window recompute then waits for a call without one.
  static void Update(const Fields& fields, const Values& values, const Factors& factors);

  // The taps of a call: the spacing is the one from before the update (a
  // window change moves it from the next call on, while W changes at once),
  // then the update runs when any flag asks for it.
  static DualWindowShifter::Taps TapsForCall(const Fields& fields, const Values& values,
                                             const Factors& factors);
};
