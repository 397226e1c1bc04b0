// SoundTouch's real-time path: putSamples, then receiveSamples of whatever is
// ready, played through an OutputQueue so that every call yields n samples.
#pragma once

#include <memory>
#include <vector>

#include "AudioProcessor.h"
#include "OutputQueue.h"

namespace soundtouch {
class SoundTouch;
}

class SoundTouchShifter : public AudioProcessor {
 public:
  SoundTouchShifter(double semitones, int32_t call_size);
  ~SoundTouchShifter() override;
  void Process(const float* in, float* out, int32_t n) override;
  int64_t Underruns() const override { return m_queue->Underruns(); }

 private:
  std::unique_ptr<soundtouch::SoundTouch> m_touch;
  std::unique_ptr<OutputQueue> m_queue;
  std::vector<float> m_chunk;
};
