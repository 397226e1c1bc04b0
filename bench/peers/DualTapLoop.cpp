/*
 * Shifts pitch by reading a circular line at a delay that slides as samples arrive. The write
 * index moves downwards, so adding k to it reaches the sample written k steps ago.
 */
#include "DualTapLoop.h"

#include <cmath>

namespace {

constexpr uint32_t kMask = 0xFFFF;
constexpr uint32_t kSpacing = 1323;
constexpr double kWindow = 1323.0;

inline double Tap(const std::vector<float>& line, uint32_t a, double d) {
  const double first = line[a];
  return first + (static_cast<double>(line[(a + 1) & kMask]) - first) * d;
}

}  // namespace

DualTapLoop::DualTapLoop(double semitones)
    : m_line(kMask + 1, 0.0f), m_inc(-(std::pow(2.0, semitones / 12.0) - 1.0) / kWindow) {}

__attribute__((noinline, optimize("no-tree-vectorize"))) void DualTapLoop::Process(const float* in,
                                                                                   float* out,
                                                                                   int32_t n) {
  uint32_t w = m_write;
  double f = m_phase;
  for (int32_t i = 0; i < n; ++i) {
    w = (w - 1) & kMask;
    m_line[w] = in[i];
    f += m_inc;
    if (f < 0.0) f += 1.0;
    // Adding 1.0 to a tiny negative phase can round to exactly 1.0; this test takes it back to 0.
    if (f >= 1.0) f -= 1.0;
    const double x = f * kWindow;
    const int32_t k = static_cast<int32_t>(x);
    const double d = x - k;
    const uint32_t a = (static_cast<uint32_t>(k) + w) & kMask;
    const double near_tap = Tap(m_line, a, d);
    const double far_tap = Tap(m_line, (a + kSpacing) & kMask, d);
    // The near tap has weight 0 at delay 0, where the phase wraps, so the jump is not heard.
    out[i] = static_cast<float>(f * near_tap + (1.0 - f) * far_tap);
  }
  m_write = w;
  m_phase = f;
}
