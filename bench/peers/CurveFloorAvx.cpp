/*
 * Computes the curve with one four-lane division per step, then handles the remainder one sample
 * at a time.
 */
#include "CurveFloorAvx.h"

#include <immintrin.h>

void CurveFloorAvx::Bend(const float* in, float* out, int32_t n, float limit) {
  const __m256d l = _mm256_set1_pd(limit);
  const __m256d gain = _mm256_set1_pd(10.0);
  const __m256d width = _mm256_set1_pd(static_cast<double>(0.1f));
  const __m256d one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d e = _mm256_mul_pd(gain, _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + i)), l));
    const __m256d y =
        _mm256_add_pd(l, _mm256_div_pd(_mm256_mul_pd(width, e), _mm256_add_pd(e, one)));
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(y));
  }
  // With n = 10 the vector loop covers samples 0 to 7 and this one 8 and 9, with the same
  // constants in double.
  for (; i < n; ++i) {
    const double e = 10.0 * (static_cast<double>(in[i]) - limit);
    out[i] = static_cast<float>(limit + static_cast<double>(0.1f) * e / (e + 1.0));
  }
}
