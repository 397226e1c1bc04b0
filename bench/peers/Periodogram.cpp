/*
 * Computes the power of each bin once, in the constructor, and answers later queries from that
 * stored half spectrum. The samples are windowed over their own length, padded with zeros,
 * transformed in place and squared, so phase is lost. Power is not normalised for length or
 * window, so it suits peak finding and ratios.
 */
#include "Periodogram.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>

namespace {

constexpr double kPi = 3.14159265358979323846;

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // j counts in bit-reversed order, carrying from the top bit down: for n = 8 it runs 4, 2, 6, 1.
  // The test i < j swaps a pair once and not back again.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * kPi / static_cast<double>(len);
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

}  // namespace

Periodogram::Periodogram(const float* x, size_t n, size_t fft_size, double rate)
    : m_bin_hz(rate / static_cast<double>(fft_size)) {
  assert(fft_size >= n && (fft_size & (fft_size - 1)) == 0);
  std::vector<std::complex<double>> a(fft_size);
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / static_cast<double>(n));
    a[i] = w * x[i];
  }
  Fft(a);
  m_power.resize(fft_size / 2 + 1);
  for (size_t k = 0; k < m_power.size(); ++k) m_power[k] = std::norm(a[k]);
}

double Periodogram::PeakHz(double lo, double hi) const {
  // Both ends stay off the first and last bin so that the peak has two neighbours to read.
  const size_t from = std::max<size_t>(1, static_cast<size_t>(lo / m_bin_hz));
  const size_t to = std::min(m_power.size() - 2, static_cast<size_t>(hi / m_bin_hz));
  size_t best = from;
  for (size_t k = from; k <= to; ++k) {
    if (m_power[k] > m_power[best]) best = k;
  }
  const double floor = 1e-300;
  const double a = std::log(m_power[best - 1] + floor);
  const double b = std::log(m_power[best] + floor);
  const double c = std::log(m_power[best + 1] + floor);
  // Negative at a true peak. Logs 1, 3, 2 give -3 and an offset of about 0.17 bin, towards the
  // stronger neighbour; a flat top gives no offset.
  const double denominator = a - 2.0 * b + c;
  const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
  return (static_cast<double>(best) + std::clamp(offset, -0.5, 0.5)) * m_bin_hz;
}

double Periodogram::Total() const {
  double total = 0.0;
  for (double p : m_power) total += p;
  return total;
}

double Periodogram::BandShareDb(const std::vector<double>& centres, double half_width) const {
  double band = 0.0;
  for (size_t k = 0; k < m_power.size(); ++k) {
    const double hz = static_cast<double>(k) * m_bin_hz;
    for (double centre : centres) {
      if (std::fabs(hz - centre) <= half_width) {
        band += m_power[k];
        // A bin within reach of several centres counts once.
        break;
      }
    }
  }
  const double total = Total();
  if (total <= 0.0) return -300.0;
  return 10.0 * std::log10(std::max(band, 1e-300) / total);
}
