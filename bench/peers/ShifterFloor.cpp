/*
 * Shifts pitch by reading a circular line through two taps, 1323 samples apart, whose delay sweeps
 * as the phase advances. The write index moves downwards, so a higher index is an older sample and
 * a delay is simply added to it. Process handles pairs of samples in SSE2 lanes, then an odd last
 * one in scalar code with the same arithmetic. Write index and phase carry over between calls.
 */
#include "ShifterFloor.h"

#include <emmintrin.h>

#include <cmath>

namespace {

constexpr uint32_t kMask = 0xFFFF;
constexpr uint32_t kSpacing = 1323;
constexpr double kWindow = 1323.0;

// {near, far} of one sample: both taps interpolated at fraction d.
inline __m128d Taps(const float* line, uint32_t a, uint32_t b, double d) {
  // Loads a cell and its successor, so index 65535 reads the guard cell.
  const __m128d near_cells =
      _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + a))));
  const __m128d far_cells =
      _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + b))));
  // Regrouped as both taps' first cells and both taps' second cells, so one interpolation serves
  // the two.
  const __m128d first = _mm_unpacklo_pd(near_cells, far_cells);
  const __m128d second = _mm_unpackhi_pd(near_cells, far_cells);
  return _mm_add_pd(first, _mm_mul_pd(_mm_sub_pd(second, first), _mm_set1_pd(d)));
}

inline double Sum(__m128d v) {
  return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)) + _mm_cvtsd_f64(v);
}

}  // namespace

// The delay changes by 1 - ratio samples per sample: an octave up gives -1 / 1323, so the delay
// shrinks by one sample each time and the taps read at double speed.
ShifterFloor::ShifterFloor(double semitones)
    : m_line(kMask + 2, 0.0f), m_inc(-(std::pow(2.0, semitones / 12.0) - 1.0) / kWindow) {}

__attribute__((noinline)) void ShifterFloor::Process(const float* in, float* out, int32_t n) {
  const unsigned saved = _mm_getcsr();
  // Conversions to integer now act as floor, which the negative phases of an upward shift need:
  // -0.25 goes to -1 and leaves the fraction 0.75. The caller's mode is put back at the end.
  _mm_setcsr((saved & ~0x6000u) | 0x2000u | 0x1F80u);  // round down, exceptions masked
  float* const line = m_line.data();
  uint32_t w = m_write;
  // One step back, because the loops add the increment before using the phase.
  double t = m_phase - m_inc;
  const double inc = m_inc;
  const __m128d window = _mm_set1_pd(kWindow);
  const __m128d one = _mm_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    // Both writes first: a tap never reads the cell the next sample writes.
    if (w == 0) line[kMask + 1] = line[0];
    const uint32_t w0 = (w - 1) & kMask;
    line[w0] = in[i];
    // The next write lands in cell 65535, whose tap may interpolate into the guard within this
    // same step, so the copy cannot wait.
    if (w0 == 0) line[kMask + 1] = line[0];
    const uint32_t w1 = (w0 - 1) & kMask;
    line[w1] = in[i + 1];
    w = w1;
    const double t0 = t + inc;
    const double t1 = t0 + inc;
    t = t1;
    const __m128d phase = _mm_set_pd(t1, t0);
    const __m128d f = _mm_sub_pd(phase, _mm_cvtepi32_pd(_mm_cvtpd_epi32(phase)));
    const __m128d x = _mm_mul_pd(f, window);
    const __m128i k = _mm_cvtpd_epi32(x);
    const __m128d d = _mm_sub_pd(x, _mm_cvtepi32_pd(k));
    const __m128d g = _mm_sub_pd(one, f);
    const __m128d g2 = _mm_mul_pd(g, g);
    // The near tap weighs 1 - g^4 and the far tap g. At f = 0 that is 0 and 1, near f = 1 it is 1
    // and 0; in both cases the audible tap sits 1323 samples back, so the phase wraps without a
    // jump.
    const __m128d near_weight = _mm_sub_pd(one, _mm_mul_pd(g2, g2));
    const __m128d w_lo = _mm_unpacklo_pd(near_weight, g);
    const __m128d w_hi = _mm_unpackhi_pd(near_weight, g);
    const uint32_t a0 = (static_cast<uint32_t>(_mm_cvtsi128_si32(k)) + w0) & kMask;
    const uint32_t a1 =
        (static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1))) + w1) & kMask;
    const __m128d taps0 = Taps(line, a0, (a0 + kSpacing) & kMask, _mm_cvtsd_f64(d));
    const __m128d taps1 =
        Taps(line, a1, (a1 + kSpacing) & kMask, _mm_cvtsd_f64(_mm_unpackhi_pd(d, d)));
    out[i] = static_cast<float>(Sum(_mm_mul_pd(taps0, w_lo)));
    out[i + 1] = static_cast<float>(Sum(_mm_mul_pd(taps1, w_hi)));
  }
  for (; i < n; ++i) {
    if (w == 0) line[kMask + 1] = line[0];
    w = (w - 1) & kMask;
    line[w] = in[i];
    t += inc;
    const double f = t - _mm_cvtsd_si32(_mm_set_sd(t));
    const double x = f * kWindow;
    const int32_t k = _mm_cvtsd_si32(_mm_set_sd(x));
    const double g = 1.0 - f;
    const double g2 = g * g;
    const uint32_t a = (static_cast<uint32_t>(k) + w) & kMask;
    const __m128d taps = Taps(line, a, (a + kSpacing) & kMask, x - k);
    out[i] = static_cast<float>(Sum(_mm_mul_pd(taps, _mm_set_pd(g, 1.0 - g2 * g2))));
  }
  m_write = w;
  const double next = t + inc;
  // Only the fraction is kept, so the phase does not grow from call to call.
  m_phase = next - _mm_cvtsd_si32(_mm_set_sd(next));
  _mm_setcsr(saved);
}
