// What the LV2 plug-in tests share: an input signal and bit-for-bit checks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// A phrase of three partials and a little deterministic noise, peak about 0.5.
inline std::vector<float> TestSignal(size_t n, double rate = 44100.0) {
  std::vector<float> x(n);
  uint32_t noise = 1;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    x[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 220 * t) +
                              0.15 * std::sin(2 * M_PI * 331 * t) +
                              0.07 * std::sin(2 * M_PI * 1870 * t) +
                              0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
  }
  return x;
}

// The first sample whose bits differ, or "" when all agree.
inline std::string FirstDifference(const std::vector<float>& want, const std::vector<float>& got) {
  if (want.size() != got.size()) {
    return std::to_string(want.size()) + " samples wanted, " + std::to_string(got.size()) + " got";
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::memcmp(&want[i], &got[i], sizeof(float)) != 0) {
      return "sample " + std::to_string(i) + ": " + std::to_string(want[i]) + " wanted, " +
             std::to_string(got[i]) + " got";
    }
  }
  return "";
}

inline bool AllFinite(const std::vector<float>& x) {
  for (float v : x) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}
