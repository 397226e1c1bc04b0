#include "SoftLimitCurve.h"

#include <cstring>

#include "BendLoop.h"
#include "SoftLimitCurveAvx.h"

namespace {

// The curve of four magnitudes (already at most FLT_MAX) at four limits, in
// two double lanes per division: SSE2, which every target has.
struct CurveSse2 {
  static inline __m128 Pair(const Lanes& k, __m128d magnitude, __m128d l) {
    const __m128d e = _mm_mul_pd(k.gain, _mm_sub_pd(magnitude, l));
    const __m128d y = _mm_add_pd(l, _mm_div_pd(_mm_mul_pd(k.width, e), _mm_add_pd(e, k.one)));
    return _mm_cvtpd_ps(y);
  }
  static inline __m128 Four(const Lanes& k, __m128 magnitude, __m128 limits) {
    const __m128 low = Pair(k, _mm_cvtps_pd(magnitude), _mm_cvtps_pd(limits));
    const __m128 high = Pair(k, _mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude)),
                             _mm_cvtps_pd(_mm_movehl_ps(limits, limits)));
    return _mm_movelh_ps(low, high);
  }
};

// Whether the machine and the system run AVX code; asked once, at load.
const bool kHasAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();
bool g_use_avx = kHasAvx;

}  // namespace

void SoftLimitCurve::BendFixed(const float* in, float* out, int32_t count, float limit) {
  if (!(limit > kMinusInfinity)) {
    // A limit of -inf or NaN bends nothing: a copy, bit for bit (memmove, for
    // one buffer in and out).
    std::memmove(out, in, static_cast<size_t>(count) * sizeof(float));
    return;
  }
  if (g_use_avx) {
    SoftLimitCurveAvx::BendFixed(in, out, count, limit);
    return;
  }
  BendLoop<CurveSse2>(in, out, count, FixedLimit{_mm_set1_ps(limit), limit});
}

void SoftLimitCurve::BendStreaming(const float* in, const float* limit, float* out, int32_t count) {
  if (g_use_avx) {
    SoftLimitCurveAvx::BendStreaming(in, limit, out, count);
    return;
  }
  BendLoop<CurveSse2>(in, out, count, StreamingLimit{limit});
}

bool SoftLimitCurve::UseWideVectors(bool wide) {
  g_use_avx = wide && kHasAvx;
  return g_use_avx;
}
