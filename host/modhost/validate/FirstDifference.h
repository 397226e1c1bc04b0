// Comparisons of rendered samples, as the checks make them: bit for bit, a
// NaN equal to any NaN.
#pragma once

#include <cmath>
#include <cstddef>

#include "FloatBits.h"

inline bool SameSample(float a, float b) {
  return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b));
}

// The first n in [from, to) where a[n] and b[n] differ, or `to` when none.
inline size_t FirstDifference(const float* a, const float* b, size_t from, size_t to) {
  size_t n = from;
  while (n < to && SameSample(a[n], b[n])) ++n;
  return n;
}

// The first n in [from, to) where a[n] differs from `value`, or `to` when none.
inline size_t FirstDifference(const float* a, float value, size_t from, size_t to) {
  size_t n = from;
  while (n < to && SameSample(a[n], value)) ++n;
  return n;
}
