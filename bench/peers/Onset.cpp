/*
 * Measures level by sums of squares. Find compares the window's sum with a squared target scaled
 * by 64, which spares a root and a division per sample.
 */
#include "Onset.h"

#include <cmath>

long Onset::Find(const float* x, size_t n, size_t from, double reference, double fraction) {
  constexpr size_t kWindow = 64;
  const double target = fraction * fraction * reference * reference * kWindow;
  double sum = 0.0;
  for (size_t i = from; i < n; ++i) {
    sum += static_cast<double>(x[i]) * x[i];
    if (i >= from + kWindow) sum -= static_cast<double>(x[i - kWindow]) * x[i - kWindow];
    // No answer comes before the window is full: with from = 0 the earliest index is 63.
    if (i + 1 >= from + kWindow && sum >= target) return static_cast<long>(i);
  }
  return -1;
}

double Onset::Rms(const float* x, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}
