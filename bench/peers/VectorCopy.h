// A block copy in 16-byte SSE2 loads and stores, four samples at a time, the
// widest moves the limiter's SSE2 build makes: what a loop of that width
// pays to copy, where memcpy may move 32 or 64 bytes at once.
#pragma once

#include "AudioProcessor.h"

class VectorCopy : public AudioProcessor {
 public:
  void Process(const float* in, float* out, int32_t n) override;
};
