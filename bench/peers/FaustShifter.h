// Faust's ef.transpose, compiled to C++ by the faust compiler at build time.
#pragma once

#include <memory>

#include "AudioProcessor.h"

class FaustTransposeDsp;

class FaustShifter : public AudioProcessor {
 public:
  explicit FaustShifter(double semitones);
  ~FaustShifter() override;
  void Process(const float* in, float* out, int32_t n) override;

 private:
  std::unique_ptr<FaustTransposeDsp> m_dsp;
};
