// The limiter's curve written out plainly, one branch per case, for comparison
// with the module and its kernel.
#pragma once

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "FloatBits.h"

// The curve written out plainly, one branch per case.
inline float Curve(float x, float limit) {
  const float kInfinity = std::numeric_limits<float>::infinity();
  // Nothing to bend: a NaN sample, or a limit that is no number to stand on.
  if (std::isnan(x) || std::isnan(limit) || limit == kInfinity || limit == -kInfinity) return x;
  if (std::isinf(x)) {
    // An infinite sample above a finite limit: the curve's ceiling L + 0.1.
    const float ceiling =
        static_cast<float>(static_cast<double>(limit) + static_cast<double>(0.1f));
    return std::signbit(x) ? -ceiling : ceiling;
  }
  const double e = 10.0 * (std::fabs(static_cast<double>(x)) - static_cast<double>(limit));
  if (!(e > 0.0)) return x;
  const double y = static_cast<double>(limit) + static_cast<double>(0.1f) * e / (e + 1.0);
  const float rounded = static_cast<float>(y);
  return std::signbit(x) ? -rounded : rounded;
}

// Empty when out is what the curve makes of x, bit for bit. A sample that
// passes is compared with x itself: a float returned by value crosses the x87
// stack on the 32-bit targets, which quiets a signalling NaN.
inline std::string CurveMismatch(float x, float limit, float out) {
  const float want = Curve(x, limit);
  const bool passes = std::isnan(x) || Bits(want) == Bits(x);
  const bool ok = passes ? Bits(out) == Bits(x) : Bits(out) == Bits(want);
  if (ok) return {};
  char line[160];
  std::snprintf(line, sizeof line, "x %08X (%.9g) limit %.9g: got %08X (%.9g), curve %08X (%.9g)",
                Bits(x), x, limit, Bits(out), out, Bits(want), want);
  return line;
}
