// Machine limit: the output is the input, copied block by block.
#pragma once

#include "AudioProcessor.h"

class BlockCopy : public AudioProcessor {
 public:
  void Process(const float* in, float* out, int32_t n) override;
};
