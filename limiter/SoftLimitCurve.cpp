#include "SoftLimitCurve.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The curve: e = 10 (|x| - L), y = L + 0.1 e / (e + 1). 10 is exact and 0.1 is
// the float nearest to it, so the curve leaves L with slope 1. Everything is
// carried in double, where 10 |x| cannot overflow for any finite float; only
// y is rounded to float.
constexpr double kGain = 10.0;
constexpr double kWidth = static_cast<double>(0.1f);
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// A sample is bent when its magnitude lies above the limit; a NaN sample, a
// NaN limit and a limit of +inf bend nothing (the test fails), and neither
// does a limit of -inf: no finite curve lies below it, so such a limit leaves
// the signal as it is, as the other limits that are not numbers do.
//
// The part above the limit is bent with the magnitude taken at most FLT_MAX:
// an infinite sample then gives the curve's ceiling, L + 0.1 rounded once to
// float, where the formula itself would divide infinity by infinity. (For
// every finite float L the curve at FLT_MAX rounds to exactly that ceiling.)
// A finite sample is bent exactly as the formula says.
//
// The bent value is -y for a set sign bit, which with a negative limit
// differs from |y| with x's sign. Every sample not bent is stored as it came,
// NaN payloads and signed zeros included.
// The sample goes in and out through memory: a float returned by value on
// the 32-bit targets passes the x87 stack, which quiets a signalling NaN.
inline void BendOne(const float* in, float* out, float limit) {
  const float x = *in;
  const float magnitude = std::fabs(x);  // float fabs: the double one is x87 code on mingw
  if (!(magnitude > limit && limit > kMinusInfinity)) {
    *out = x;
    return;
  }
  const double l = limit;
  const double e = kGain * (static_cast<double>(magnitude < FLT_MAX ? magnitude : FLT_MAX) - l);
  const float y = static_cast<float>(l + kWidth * e / (e + 1.0));
  *out = std::signbit(x) ? -y : y;
}

#if defined(__SSE2__)

// Four samples at a time in SSE2, which every target has: a compare of the
// magnitudes with the limit and a move mask tell whether any of the four lies
// above it. Where none does the four are stored as they came; only a group
// with a sample above the limit pays for the curve, in two double lanes per
// division, with the same IEEE double operations in the same order as
// BendOne (no fused multiply-add: contraction is off), so every group writes
// the bits BendOne would. The loads and stores are unaligned: the host's
// offsets fall anywhere, and the output may be the input buffer.
struct Lanes {
  __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 sign_mask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
  __m128 largest = _mm_set1_ps(FLT_MAX);
  __m128 minus_infinity = _mm_set1_ps(kMinusInfinity);
  __m128d gain = _mm_set1_pd(kGain);
  __m128d width = _mm_set1_pd(kWidth);
  __m128d one = _mm_set1_pd(1.0);
};

// The curve of two magnitudes (already at most FLT_MAX) at two limits.
inline __m128 CurvePair(const Lanes& k, __m128d magnitude, __m128d l) {
  const __m128d e = _mm_mul_pd(k.gain, _mm_sub_pd(magnitude, l));
  const __m128d y = _mm_add_pd(l, _mm_div_pd(_mm_mul_pd(k.width, e), _mm_add_pd(e, k.one)));
  return _mm_cvtpd_ps(y);
}

// x bent where `over` is set, x elsewhere; l_low and l_high are the limits of
// lanes 0-1 and 2-3 in double.
inline __m128 BendGroup(const Lanes& k, __m128 x, __m128 magnitude, __m128 over, __m128d l_low,
                        __m128d l_high) {
  const __m128 bounded = _mm_min_ps(magnitude, k.largest);
  const __m128 low = CurvePair(k, _mm_cvtps_pd(bounded), l_low);
  const __m128 high = CurvePair(k, _mm_cvtps_pd(_mm_movehl_ps(bounded, bounded)), l_high);
  const __m128 bent = _mm_xor_ps(_mm_movelh_ps(low, high), _mm_and_ps(x, k.sign_mask));
  return _mm_or_ps(_mm_and_ps(over, bent), _mm_andnot_ps(over, x));
}

void BendFixedLoop(const float* in, float* out, int32_t count, float limit) {
  const Lanes k;
  const __m128 limits = _mm_set1_ps(limit);
  const __m128d l = _mm_set1_pd(limit);
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const __m128 x = _mm_loadu_ps(in + n);
    const __m128 magnitude = _mm_and_ps(x, k.abs_mask);
    const __m128 over = _mm_cmpgt_ps(magnitude, limits);
    if (_mm_movemask_ps(over) == 0) {
      _mm_storeu_ps(out + n, x);
      continue;
    }
    _mm_storeu_ps(out + n, BendGroup(k, x, magnitude, over, l, l));
  }
  for (; n < count; ++n) BendOne(in + n, out + n, limit);
}

void BendStreamingLoop(const float* in, const float* limit, float* out, int32_t count) {
  const Lanes k;
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const __m128 x = _mm_loadu_ps(in + n);
    const __m128 limits = _mm_loadu_ps(limit + n);
    const __m128 magnitude = _mm_and_ps(x, k.abs_mask);
    const __m128 over =
        _mm_and_ps(_mm_cmpgt_ps(magnitude, limits), _mm_cmpgt_ps(limits, k.minus_infinity));
    if (_mm_movemask_ps(over) == 0) {
      _mm_storeu_ps(out + n, x);
      continue;
    }
    const __m128d l_low = _mm_cvtps_pd(limits);
    const __m128d l_high = _mm_cvtps_pd(_mm_movehl_ps(limits, limits));
    _mm_storeu_ps(out + n, BendGroup(k, x, magnitude, over, l_low, l_high));
  }
  for (; n < count; ++n) BendOne(in + n, out + n, limit[n]);
}

#else

void BendFixedLoop(const float* in, float* out, int32_t count, float limit) {
  for (int32_t n = 0; n < count; ++n) BendOne(in + n, out + n, limit);
}

void BendStreamingLoop(const float* in, const float* limit, float* out, int32_t count) {
  for (int32_t n = 0; n < count; ++n) BendOne(in + n, out + n, limit[n]);
}

#endif

}  // namespace

void SoftLimitCurve::BendFixed(const float* in, float* out, int32_t count, float limit) {
  if (!(limit > kMinusInfinity)) {
    // A limit of -inf or NaN bends nothing: a copy, bit for bit (memmove, for
    // one buffer in and out).
    std::memmove(out, in, static_cast<size_t>(count) * sizeof(float));
    return;
  }
  BendFixedLoop(in, out, count, limit);
}

void SoftLimitCurve::BendStreaming(const float* in, const float* limit, float* out, int32_t count) {
  BendStreamingLoop(in, limit, out, count);
}
