// The dual-window shifter's sample loop in its reference form: one sample
// after the other, scalar double arithmetic, each step in the order the
// algorithm takes it. Read this before DualWindowShifter.cpp: the vector loops
// there compute exactly this, and must give the same bits for every input
// (the tests hold them to it, call by call).
//
// The algorithm. Every input sample, plus the previous output times the
// feedback gain, is written into a circular delay line of 65536 cells. Two
// read taps, the near one P + f W samples back and the far one S further,
// slide through the line as the phase f sweeps [0, 1) by -rate / W a sample:
// a tap whose delay changes by -rate a sample plays the signal at 1 + rate
// times its speed. When f wraps, the whole weight has passed from one tap to
// the other at the point where both stand at the same delay, so the sweep
// starts again without a jump. The weights are the system's cross-fade curves
// of f (DualWindowShifter::SystemA to SystemD).
//
// The taps come from the module's parameter update at the start of a call
// (Module::UpdateParameters, DualWindowShifter::WindowFor): P from Pre-Delay,
// W (half the shown window, in samples) from Window, the step -rate / W from
// Pitch Shift; S is W rounded, as the call before left it.
//
// Per call, with y the running output (the last call's at the start), t the
// running phase, w the write position:
//   1. The write position moves down by one a sample, so cell (w + j) & mask
//      holds the sample written j steps ago. Before w wraps from 0 to 65535,
//      cell 0 is copied into the guard cell 65536: the guard then always holds
//      the sample one step older than cell 65535, which an interpolating read
//      at cell 65535 needs as its second cell, with no wrap test.
//   2. Cell w = y x feedback + input, rounded to float and kept within
//      +-kCellLimit (NaN as 0, see Bounded); a feedback of exactly 0 stores
//      the input alone, bounded the same way.
//   3. t advances by the step; f = t - floor(t) and x = f W; k = floor(x) and
//      d = x - k, the fraction between a tap's two cells.
//   4. Near tap cell a = (k + P + w) & mask, far tap cell b = (a + S) & mask.
//      Low quality reads one cell per tap, High interpolates each tap between
//      its cell and the next (the guard cell after 65535).
//   5. y = far weight x far tap + near weight x near tap; out = y rounded to
//      float, while y itself stays unrounded for the next sample's feedback.
// After the loop the state keeps w, y rounded to float, and the phase one
// step past the last sample's (a call of n samples advances n steps, so how
// the host splits its blocks does not show); a phase that is no number starts
// again at 0.5.
//
// Every conversion of a real to an integer is a floor: the loop runs in the
// round-down mode (DualWindowShifter::RoundDownScope), where the one-
// instruction conversion floors. Out of the int32 range, or for NaN, it gives
// INT32_MIN, which the masking turns into some cell of the line; the vector
// loops do the same.
#pragma once

#include <cstdint>

#include "DualWindowShifter.h"

class DualWindowReference {
 public:
  // As DualWindowShifter::Process<Weights>, bit for bit: count samples from
  // in to out through the line, carrying state from call to call.
  template <class Weights>
  static void Process(DualWindowShifter::State& state, const DualWindowShifter::Taps& taps,
                      const float* in, float* out, int32_t count, double feedback, bool high);
};
