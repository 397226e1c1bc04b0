// Reads a fuzz input as a stream of little-endian fields. Past the end every
// field reads as zero, so any byte string is a complete input.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool AtEnd() const { return m_pos >= m_size; }
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};
