// Where a tone starts: the first sample at which the RMS over a sliding
// 64-sample window reaches a fraction of a reference RMS.
#pragma once

#include <cstddef>

class Onset {
 public:
  // Index of the first window end where RMS >= fraction * reference, from
  // `from` on; -1 if none.
  static long Find(const float* x, size_t n, size_t from, double reference, double fraction);
  static double Rms(const float* x, size_t n);
};
