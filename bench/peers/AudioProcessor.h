// One mono voice of a processor under measurement: ours through the host's
// process entry, a peer library, or a machine-limit loop. Construction may
// allocate and warm up; Process must be real-time safe for the voices that
// claim to be (ours and the peers' real-time paths).
#pragma once

#include <cstdint>

class AudioProcessor {
 public:
  virtual ~AudioProcessor() = default;
  // Processes n samples (1 <= n <= the call size given at construction);
  // in and out never overlap.
  virtual void Process(const float* in, float* out, int32_t n) = 0;
  // Calls that found too little output ready and played silence instead.
  virtual int64_t Underruns() const { return 0; }
};
