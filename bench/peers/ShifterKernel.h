// Our shifter's signal path (DualWindowShifter, the same object code the
// module library holds) called directly, as the peers are: one system and
// quality, the taps the module's parameter update makes of +semitones in
// Semitone mode at a 60 ms window, no pre-delay and no feedback (the voice's
// pins). Each call runs Process, rounding-mode switch included, exactly as
// the module's routine calls it; what the module adds around it (the call
// through its process entry, the parameter check, the state copies) is not
// here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AudioProcessor.h"
#include "DualWindowShifter.h"

class ShifterKernel : public AudioProcessor {
 public:
  // system "A".."D", high for High quality.
  ShifterKernel(const std::string& system, bool high, double semitones);
  void Process(const float* in, float* out, int32_t n) override;

 private:
  using Kernel = void (*)(DualWindowShifter::State&, const DualWindowShifter::Taps&, const float*,
                          float*, int32_t, double, bool);
  std::vector<float> m_line;
  DualWindowShifter::State m_state;
  DualWindowShifter::Taps m_taps;
  Kernel m_kernel;
  bool m_high;
};
