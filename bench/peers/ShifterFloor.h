// The floor of the shifter's High loop: its essential operations and no more,
// in the same double precision, two samples a step in SSE2 lanes where they do
// not depend on each other. Per sample: the write into a 65537-cell line (the
// guard cell included), the phase add, the phase fraction and the tap
// position by conversions under round-down (set once per call), the weights
// of system A, two interpolated taps and the output. No feedback, no
// pre-delay, no parameter update. Geometry as shifter A at a 60 ms window
// (1323 samples at 44.1 kHz).
#pragma once

#include <cstdint>
#include <vector>

#include "AudioProcessor.h"

class ShifterFloor : public AudioProcessor {
 public:
  explicit ShifterFloor(double semitones);
  void Process(const float* in, float* out, int32_t n) override;

 private:
  std::vector<float> m_line;
  uint32_t m_write = 0;
  double m_phase = 0.5;
  double m_inc;
};
