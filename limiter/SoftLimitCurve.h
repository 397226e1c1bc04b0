// The soft limiter's curve and its two loops, apart from pins and host: a
// sample whose magnitude stays at or below the limit L passes unchanged, and
// the part above it is bent to y = L + 0.1 e / (e + 1) with e = 10 (|x| - L),
// which leaves L with slope 1 and never passes L + 0.1. An infinite sample
// gives that ceiling, L + 0.1 rounded to float, with its sign; a NaN sample
// passes as it came, and so does every sample when the limit is not a number
// the curve can stand on (NaN, +inf, -inf).
#pragma once

#include <cstdint>

class SoftLimitCurve {
 public:
  // out[n] = the curve of in[n] at the one limit, for n below count.
  static void BendFixed(const float* in, float* out, int32_t count, float limit);
  // out[n] = the curve of in[n] at limit[n], for n below count.
  static void BendStreaming(const float* in, const float* limit, float* out, int32_t count);
  // Both loops run on SSE2, with four double lanes a division where the
  // machine has AVX (the default there); every choice writes the same bits.
  // Tests and benchmarks pick one; returns whether the AVX build now runs.
  static bool UseWideVectors(bool wide);
};
