// What the shifter's kernel pays per call to run in round-down: the rounding
// mode saved, set and restored around each call (as DualWindowShifter's
// RoundDownScope does), with nothing but a block copy inside. In 1-sample
// calls its time is the switch's cost per call.
#pragma once

#include "AudioProcessor.h"

class RoundingSwitch : public AudioProcessor {
 public:
  void Process(const float* in, float* out, int32_t n) override;
};
