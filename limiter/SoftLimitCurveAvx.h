// The soft limiter's two loops built for machines with AVX: four double lanes
// a division where the SSE2 build has two. Built as its own unit with -mavx;
// SoftLimitCurve calls it only where the machine and the system run AVX code.
#pragma once

#include <cstdint>

class SoftLimitCurveAvx {
 public:
  // As SoftLimitCurve's loops, bit for bit; the limit is above -inf.
  static void BendFixed(const float* in, float* out, int32_t count, float limit);
  static void BendStreaming(const float* in, const float* limit, float* out, int32_t count);
};
