#include "SoftLimitCurveAvx.h"

#include "BendLoop.h"

namespace {

// The curve of four magnitudes (already at most FLT_MAX) at four limits in
// four double lanes: the same operations on the same values as the SSE2
// build, so the same bits, with half the conversions and arithmetic
// instructions. No AVX2 or FMA instruction is used.
struct CurveAvx {
  static inline __m128 Four(const Lanes&, __m128 magnitude, __m128 limits) {
    const __m256d l = _mm256_cvtps_pd(limits);
    const __m256d e =
        _mm256_mul_pd(_mm256_set1_pd(kGain), _mm256_sub_pd(_mm256_cvtps_pd(magnitude), l));
    const __m256d y = _mm256_add_pd(l, _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(kWidth), e),
                                                     _mm256_add_pd(e, _mm256_set1_pd(1.0))));
    return _mm256_cvtpd_ps(y);
  }
};

}  // namespace

void SoftLimitCurveAvx::BendFixed(const float* in, float* out, int32_t count, float limit) {
  BendLoop<CurveAvx>(in, out, count, FixedLimit{_mm_set1_ps(limit), limit});
}

void SoftLimitCurveAvx::BendStreaming(const float* in, const float* limit, float* out,
                                      int32_t count) {
  BendLoop<CurveAvx>(in, out, count, StreamingLimit{limit});
}
