// A 32-bit float as its bits and back: how the host and its tools compare
// samples exactly, NaN payloads and signed zeros included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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

// A 32-bit word as the tools print bits and codes: "0x7FC0BEEF".
inline std::string HexWord(uint32_t u) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", u);
  return text;
}
