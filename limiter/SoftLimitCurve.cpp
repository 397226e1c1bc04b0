#include "SoftLimitCurve.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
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
// magnitudes with the limit and a move mask tell whether any of them lies
// above it. Where none does they are stored as they came; only a group with
// a sample above the limit pays for the curve, with the same IEEE double
// operations in the same order as BendOne (no fused multiply-add:
// contraction is off), so every group writes the bits BendOne would. The
// loads and stores are unaligned: the host's offsets fall anywhere, and the
// output may be the input buffer.
struct Lanes {
  __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 sign_mask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
  __m128 largest = _mm_set1_ps(FLT_MAX);
  __m128 minus_infinity = _mm_set1_ps(kMinusInfinity);
};

// The curve of four magnitudes (already at most FLT_MAX) at four limits, in
// two double lanes per division.
struct CurveSse2 {
  static inline __m128 Pair(__m128d magnitude, __m128d l) {
    const __m128d e = _mm_mul_pd(_mm_set1_pd(kGain), _mm_sub_pd(magnitude, l));
    const __m128d y = _mm_add_pd(
        l, _mm_div_pd(_mm_mul_pd(_mm_set1_pd(kWidth), e), _mm_add_pd(e, _mm_set1_pd(1.0))));
    return _mm_cvtpd_ps(y);
  }
  static inline __m128 Four(__m128 magnitude, __m128 limits) {
    const __m128 low = Pair(_mm_cvtps_pd(magnitude), _mm_cvtps_pd(limits));
    const __m128 high = Pair(_mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude)),
                             _mm_cvtps_pd(_mm_movehl_ps(limits, limits)));
    return _mm_movelh_ps(low, high);
  }
};

// One limit for every sample; -inf never reaches the loop.
struct FixedLimit {
  __m128 limits;
  float limit;
  __m128 Group(int32_t) const { return limits; }
  __m128 Over(const Lanes&, __m128 magnitude, __m128 group) const {
    return _mm_cmpgt_ps(magnitude, group);
  }
  float Scalar(int32_t) const { return limit; }
};

// A limit per sample; a limit of -inf bends nothing.
struct StreamingLimit {
  const float* limit;
  __m128 Group(int32_t n) const { return _mm_loadu_ps(limit + n); }
  __m128 Over(const Lanes& k, __m128 magnitude, __m128 group) const {
    return _mm_and_ps(_mm_cmpgt_ps(magnitude, group), _mm_cmpgt_ps(group, k.minus_infinity));
  }
  float Scalar(int32_t n) const { return limit[n]; }
};

namespace sse2 {
using Curve = CurveSse2;
#include "SoftLimitLoop.inc"
}  // namespace sse2

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define LIMITER_AVX 1

// The same curve with four double lanes a division, for machines with AVX
// (chosen at run time): the same operations on the same values, so the same
// bits, with half the conversions and arithmetic instructions. No AVX2 or FMA
// instruction is used.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
namespace avx {

struct Curve {
  static inline __m128 Four(__m128 magnitude, __m128 limits) {
    const __m256d l = _mm256_cvtps_pd(limits);
    const __m256d e =
        _mm256_mul_pd(_mm256_set1_pd(kGain), _mm256_sub_pd(_mm256_cvtps_pd(magnitude), l));
    const __m256d y = _mm256_add_pd(l, _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(kWidth), e),
                                                     _mm256_add_pd(e, _mm256_set1_pd(1.0))));
    return _mm256_cvtpd_ps(y);
  }
};

#include "SoftLimitLoop.inc"

void BendFixed(const float* in, float* out, int32_t count, float limit) {
  BendLoop(in, out, count, FixedLimit{_mm_set1_ps(limit), limit});
}

void BendStreaming(const float* in, const float* limit, float* out, int32_t count) {
  BendLoop(in, out, count, StreamingLimit{limit});
}

}  // namespace avx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Whether the machine and the system run AVX code; asked once, at load.
const bool kHasAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();
bool g_use_avx = kHasAvx;

#endif

void BendFixedLoop(const float* in, float* out, int32_t count, float limit) {
#if LIMITER_AVX
  if (g_use_avx) {
    avx::BendFixed(in, out, count, limit);
    return;
  }
#endif
  sse2::BendLoop(in, out, count, FixedLimit{_mm_set1_ps(limit), limit});
}

void BendStreamingLoop(const float* in, const float* limit, float* out, int32_t count) {
#if LIMITER_AVX
  if (g_use_avx) {
    avx::BendStreaming(in, limit, out, count);
    return;
  }
#endif
  sse2::BendLoop(in, out, count, StreamingLimit{limit});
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

bool SoftLimitCurve::UseWideVectors(bool wide) {
#if LIMITER_AVX
  g_use_avx = wide && kHasAvx;
  return g_use_avx;
#else
  (void)wide;
  return false;
#endif
}
