// The soft limiter's sample loop, one template for every instruction set:
// BendLoop<Curve, Limits> bends count samples with the curve of four samples
// that Curve gives (SSE2 in SoftLimitCurve.cpp, AVX in SoftLimitCurveAvx.cpp)
// at the limits that Limits hands it (one fixed limit, or one per sample).
//
// Everything here has internal linkage: each unit that includes the header is
// built under its own target options (the AVX one with -mavx), and a shared
// inline copy would let the linker hand one build's instructions to the other.
// For the same reason nothing here calls the standard library's inline
// functions; the compiler's builtins stand in for them.
#pragma once

#include <immintrin.h>

#include <cfloat>
#include <cstdint>

namespace {

// The curve: e = 10 (|x| - L), y = L + 0.1 e / (e + 1). 10 is exact and 0.1 is
// the float nearest to it, so the curve leaves L with slope 1. Everything is
// carried in double, where 10 |x| cannot overflow for any finite float; only
// y is rounded to float.
constexpr double kGain = 10.0;
constexpr double kWidth = static_cast<double>(0.1f);
constexpr float kMinusInfinity = -__builtin_inff();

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
  const float magnitude = __builtin_fabsf(x);  // float fabs: the double one is x87 code on mingw
  if (!(magnitude > limit && limit > kMinusInfinity)) {
    *out = x;
    return;
  }
  const double l = limit;
  const double e = kGain * (static_cast<double>(magnitude < FLT_MAX ? magnitude : FLT_MAX) - l);
  const float y = static_cast<float>(l + kWidth * e / (e + 1.0));
  *out = __builtin_signbit(x) ? -y : y;
}

// Four samples at a time: a compare of the magnitudes with the limit and a
// move mask tell whether any of them lies above it. Where none does they are
// stored as they came; only a group with a sample above the limit pays for
// the curve, with the same IEEE double operations in the same order as
// BendOne (no fused multiply-add: contraction is off), so every group writes
// the bits BendOne would. The loads and stores are unaligned: the host's
// offsets fall anywhere, and the output may be the input buffer.
// The loop's constants, made once a call and held as values the compiler
// must keep: mingw's compiler puts no 16-byte constants in its constant pool
// and would build each vector anew from a scalar (a load and a shuffle) at
// every use; held opaque, they stay in a register or one aligned stack slot,
// as the Linux builds keep them.
template <class T>
inline T Held(T value) {
  __asm__("" : "+x"(value));
  return value;
}

struct Lanes {
  __m128 abs_mask = Held(_mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  __m128 sign_mask = Held(_mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))));
  __m128 largest = Held(_mm_set1_ps(FLT_MAX));
  __m128 minus_infinity = Held(_mm_set1_ps(kMinusInfinity));
  __m128d gain = Held(_mm_set1_pd(kGain));
  __m128d width = Held(_mm_set1_pd(kWidth));
  __m128d one = Held(_mm_set1_pd(1.0));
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

// The group's samples, bent where `over` is set.
template <class Curve>
inline __m128 BendGroup(const Lanes& k, __m128 x, __m128 magnitude, __m128 over, __m128 limits) {
  const __m128 y = Curve::Four(k, _mm_min_ps(magnitude, k.largest), limits);
  const __m128 bent = _mm_xor_ps(y, _mm_and_ps(x, k.sign_mask));
  return _mm_or_ps(_mm_and_ps(over, bent), _mm_andnot_ps(over, x));
}

// Sixteen samples are tested at a time: one move mask tells whether any of
// them lies above the limit, and a stretch with none is stored as it came.
// Where one is, each group of four is tested on its own. The loops over a
// stretch's four groups are unrolled by the compiler (#pragma GCC unroll):
// the stretch's test is a handful of instructions a group, and loop counting
// would double it. The groups left over go four at a time, the last samples
// one by one.
constexpr int32_t kStretch = 16;

template <class Curve, class Limits>
inline void BendLoop(const float* in, float* out, int32_t count, const Limits& limits) {
  const Lanes k;
  int32_t n = 0;
  for (; n + kStretch <= count; n += kStretch) {
    __m128 any = _mm_setzero_ps();
#pragma GCC unroll 4
    for (int32_t g = n; g < n + kStretch; g += 4) {
      const __m128 magnitude = _mm_and_ps(_mm_loadu_ps(in + g), k.abs_mask);
      any = _mm_or_ps(any, limits.Over(k, magnitude, limits.Group(g)));
    }
    if (_mm_movemask_ps(any) == 0) {
#pragma GCC unroll 4
      for (int32_t g = n; g < n + kStretch; g += 4) _mm_storeu_ps(out + g, _mm_loadu_ps(in + g));
      continue;
    }
#pragma GCC unroll 4
    for (int32_t g = n; g < n + kStretch; g += 4) {
      const __m128 x = _mm_loadu_ps(in + g);
      const __m128 magnitude = _mm_and_ps(x, k.abs_mask);
      const __m128 group = limits.Group(g);
      const __m128 over = limits.Over(k, magnitude, group);
      if (_mm_movemask_ps(over) == 0) {
        _mm_storeu_ps(out + g, x);
        continue;
      }
      _mm_storeu_ps(out + g, BendGroup<Curve>(k, x, magnitude, over, group));
    }
  }
  for (; n + 4 <= count; n += 4) {
    const __m128 x = _mm_loadu_ps(in + n);
    const __m128 magnitude = _mm_and_ps(x, k.abs_mask);
    const __m128 group = limits.Group(n);
    _mm_storeu_ps(out + n,
                  BendGroup<Curve>(k, x, magnitude, limits.Over(k, magnitude, group), group));
  }
  for (; n < count; ++n) BendOne(in + n, out + n, limits.Scalar(n));
}

}  // namespace
