// A plain scalar dual-tap shifter as anyone would first write it: a float
// delay line, two linearly interpolated taps one window apart sliding with a
// sawtooth phase, a linear cross-fade, all in scalar double arithmetic with
// an ordinary truncating conversion. Geometry as shifter A at a 60 ms window.
#pragma once

#include <cstdint>
#include <vector>

#include "AudioProcessor.h"

class DualTapLoop : public AudioProcessor {
 public:
  explicit DualTapLoop(double semitones);
  void Process(const float* in, float* out, int32_t n) override;

 private:
  std::vector<float> m_line;
  uint32_t m_write = 0;
  double m_phase = 0.5;
  double m_inc;
};
