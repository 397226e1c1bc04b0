/*
 * Bends samples four at a time along the limiter curve and finishes the last zero to three in
 * scalar code with the same formula. The constructor refuses the wide path where AVX is absent, so
 * Process can branch on m_wide without asking the machine again.
 */
#include "CurveFloor.h"

#include <emmintrin.h>

#include <stdexcept>

#include "CurveFloorAvx.h"

namespace {

bool MachineRunsAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}

void BendSse2(const float* in, float* out, int32_t n, float limit) {
  const __m128d l = _mm_set1_pd(limit);
  const __m128d gain = _mm_set1_pd(10.0);
  // 0.1f widened differs from the double 0.1; the scalar tail widens it too, so both paths agree.
  const __m128d width = _mm_set1_pd(static_cast<double>(0.1f));
  const __m128d one = _mm_set1_pd(1.0);
  const auto curve = [&](__m128d x) {
    const __m128d e = _mm_mul_pd(gain, _mm_sub_pd(x, l));
    return _mm_cvtpd_ps(_mm_add_pd(l, _mm_div_pd(_mm_mul_pd(width, e), _mm_add_pd(e, one))));
  };
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    const __m128 low = curve(_mm_cvtps_pd(x));
    // The conversion reads only the low two floats, so movehl first brings samples 2 and 3 down.
    const __m128 high = curve(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
    _mm_storeu_ps(out + i, _mm_movelh_ps(low, high));
  }
  for (; i < n; ++i) {
    const double e = 10.0 * (static_cast<double>(in[i]) - limit);
    out[i] = static_cast<float>(limit + static_cast<double>(0.1f) * e / (e + 1.0));
  }
}

}  // namespace

CurveFloor::CurveFloor(float limit_stored, bool wide) : m_limit(limit_stored), m_wide(wide) {
  if (wide && !MachineRunsAvx()) throw std::runtime_error("this machine runs no AVX code");
}

void CurveFloor::Process(const float* in, float* out, int32_t n) {
  if (m_wide) {
    CurveFloorAvx::Bend(in, out, n, m_limit);
  } else {
    BendSse2(in, out, n, m_limit);
  }
}
