// STK's PitShift: two delay-line taps with triangular envelopes
// over a fixed 5000-sample line, one double-precision tick per sample.
#pragma once

#include <memory>

#include "AudioProcessor.h"

namespace stk {
class PitShift;
}

class StkShifter : public AudioProcessor {
 public:
  explicit StkShifter(double semitones);
  ~StkShifter() override;
  void Process(const float* in, float* out, int32_t n) override;

 private:
  std::unique_ptr<stk::PitShift> m_shift;
};
