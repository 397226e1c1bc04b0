// Periodogram (power per frequency bin) of a stretch of audio: Hann window, zero-padded radix-2
// FFT.
#pragma once

#include <cstddef>
#include <vector>

class Periodogram {
 public:
  // x[0..n) windowed and padded to fft_size (a power of two, >= n).
  Periodogram(const float* x, size_t n, size_t fft_size, double rate);
  // The frequency of the strongest line between lo and hi Hz, refined by a
  // parabola through the log power of the peak bin and its neighbours.
  double PeakHz(double lo, double hi) const;
  // Energy within +/-half_width Hz of any of the centres against the total, in dB.
  double BandShareDb(const std::vector<double>& centres, double half_width) const;
  double Total() const;

 private:
  std::vector<double> m_power;  // bins 0 .. fft_size / 2
  double m_bin_hz;
};
