// Hand-written inputs that walk each deliverable through its main paths and
// the edges the fuzzer should start from: every routine, non-finite and
// out-of-range controls followed by a long clean run, feedback growth, gate
// resets, sleep and resume, lists outside their items, extreme rates and blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzPlayer.h"

struct FuzzSeed {
  std::string name;
  std::vector<uint8_t> bytes;
};

class FuzzSeeds {
 public:
  static std::vector<FuzzSeed> For(FuzzPlayer::Deliverable deliverable);

 private:
  static std::vector<FuzzSeed> Shifter();
  static std::vector<FuzzSeed> Limiter();
};
