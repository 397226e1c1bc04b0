// Rubber Band in real-time mode (pitch scale only, time ratio 1, one thread),
// with the R2 ("faster") or R3 ("finer") engine; its output goes through an
// OutputQueue so that every call yields n samples.
#pragma once

#include <memory>
#include <vector>

#include "AudioProcessor.h"
#include "OutputQueue.h"

namespace RubberBand {
class RubberBandStretcher;
}

class RubberBandShifter : public AudioProcessor {
 public:
  RubberBandShifter(double semitones, int32_t call_size, bool finer);
  ~RubberBandShifter() override;
  void Process(const float* in, float* out, int32_t n) override;
  int64_t Underruns() const override { return m_queue->Underruns(); }

 private:
  std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
  std::unique_ptr<OutputQueue> m_queue;
  std::vector<float> m_chunk;
};
