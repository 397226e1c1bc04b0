// A 32-bit float as its bits and back: how the host and its tools compare
// samples exactly, NaN payloads and signed zeros included.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
