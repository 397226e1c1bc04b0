// The limiter's divider floor: the one double division per sample that its
// curve cannot do without (with the conversions to and from double), and
// nothing else. Built as the module's curve loops are, for the same vector
// widths on each target, so that it is the floor of that target's loop.
#pragma once

#include "AudioProcessor.h"

class DivisionFloor : public AudioProcessor {
 public:
  void Process(const float* in, float* out, int32_t n) override;
};
