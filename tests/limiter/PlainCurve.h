// The limiter's curve written out plainly, one branch per case, for comparison
// with the module and its kernel.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "FloatBits.h"

// The curve written out plainly, one branch per case.
inline float Curve(float x, float limit) {
  if (std::isnan(x)) return x;
  const double e = 10.0 * (std::fabs(static_cast<double>(x)) - static_cast<double>(limit));
  if (!(e > 0.0)) return x;
  const double y = static_cast<double>(limit) + static_cast<double>(0.1f) * e / (e + 1.0);
  const float rounded = static_cast<float>(y);
  return std::signbit(x) ? -rounded : rounded;
}

// Empty when out is what the curve makes of x: a NaN sample passes with its
// bits, an infinite one becomes some NaN, every other one matches bit for bit.
inline std::string CurveMismatch(float x, float limit, float out) {
  const float want = Curve(x, limit);
  bool ok;
  if (std::isnan(x)) {
    ok = Bits(out) == Bits(x);
  } else if (std::isnan(want)) {
    ok = std::isnan(out);
  } else {
    ok = Bits(out) == Bits(want);
  }
  if (ok) return {};
  char line[160];
  std::snprintf(line, sizeof line, "x %08X (%.9g) limit %.9g: got %08X (%.9g), curve %08X (%.9g)",
                Bits(x), x, limit, Bits(out), out, Bits(want), want);
  return line;
}
