// SplitMix64: a small, fast, reproducible generator of 64-bit numbers, and
// its finaliser on its own, a well-mixed function of one word (for hashing a
// seed with a name, or noise that depends on the clock alone).
#pragma once

#include <cstdint>

class SplitMix64 {
 public:
  // The step between states: the golden ratio as a 64-bit fraction.
  static constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

  static constexpr uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  explicit SplitMix64(uint64_t state = 0) : m_state(state) {}
  uint64_t Next() {
    m_state += kGamma;
    return Mix(m_state);
  }
  // Uniform in [0, 1), from the top 53 bits of the next number.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t m_state;
};
