// The limiter's curve floor in four double lanes a division (see CurveFloor),
// built as its own unit with -mavx; called only where the machine runs AVX.
#pragma once

#include <cstdint>

class CurveFloorAvx {
 public:
  static void Bend(const float* in, float* out, int32_t n, float limit);
};
