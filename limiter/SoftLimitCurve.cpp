#include "SoftLimitCurve.h"

#include <cmath>

namespace {

// The curve: e = 10 (|x| - L), y = L + 0.1 e / (e + 1). 10 is exact and 0.1 is
// the float nearest to it, so the curve leaves L with slope 1. Everything is
// carried in double, where 10 |x| cannot overflow for any finite float; only
// y is rounded to float.
constexpr double kGain = 10.0;
constexpr double kWidth = static_cast<double>(0.1f);

// One sample through the curve. Both outcomes are formed and one is picked,
// so that a loop of these has no branch and the compiler runs it on vectors.
// The pick tests |x| > L on the floats, which is e > 0 exactly: |x| - L of
// two floats, formed in double, is zero only when they are equal and always
// has the sign of the true difference, and 10 times it neither overflows nor
// underflows to zero; a NaN on either side makes both tests false. Testing the floats keeps the
// mask as wide as the samples, which the 32-bit builds need to vectorise.
// A NaN and every sample at or below the limit are stored as they came,
// payload and sign included. The bent value is -y for a set sign bit, which
// with a negative limit differs from |y| with x's sign.
inline void Bend(const float* in, float* out, float limit) {
  const float x = *in;
  const float magnitude = std::fabs(x);  // float fabs: the double one is x87 code on mingw
  const double l = limit;
  const double e = kGain * (static_cast<double>(magnitude) - l);
  const float y = static_cast<float>(l + kWidth * e / (e + 1.0));
  const float bent = std::signbit(x) ? -y : y;
  *out = magnitude > limit ? bent : x;
}

// On x86-64 Linux the two curve loops are also built for AVX-512 and for
// AVX2 machines, and the loader picks the build that the machine runs: the
// wider vectors take the conversions and the other arithmetic off the
// critical path, leaving the double division. Every build does the same IEEE
// double operations in the same order (no fused multiply-add: contraction is
// off), so all of them write the same bits as the plain SSE2 build.
#if defined(__x86_64__) && defined(__linux__)
#define LIMITER_CURVE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define LIMITER_CURVE_CLONES
#endif

LIMITER_CURVE_CLONES void BendFixedLoop(const float* in, float* out, int32_t count, float limit) {
  for (int32_t n = 0; n < count; ++n) Bend(in + n, out + n, limit);
}

LIMITER_CURVE_CLONES void BendStreamingLoop(const float* in, const float* limit, float* out,
                                            int32_t count) {
  for (int32_t n = 0; n < count; ++n) Bend(in + n, out + n, limit[n]);
}

}  // namespace

void SoftLimitCurve::BendFixed(const float* in, float* out, int32_t count, float limit) {
  BendFixedLoop(in, out, count, limit);
}

void SoftLimitCurve::BendStreaming(const float* in, const float* limit, float* out, int32_t count) {
  BendStreamingLoop(in, limit, out, count);
}
