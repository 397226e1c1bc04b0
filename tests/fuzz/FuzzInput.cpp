/*
 * Builds each wider field from two narrower reads, the low half in a statement of its own because
 * the operands of | have no fixed order of evaluation.
 */
#include "FuzzInput.h"

uint8_t FuzzInput::U8() {
  return m_pos < m_size ? m_data[m_pos++] : 0;
}

uint16_t FuzzInput::U16() {
  const uint16_t low = U8();
  return static_cast<uint16_t>(low | (U8() << 8));
}

uint32_t FuzzInput::U32() {
  const uint32_t low = U16();
  return low | (static_cast<uint32_t>(U16()) << 16);
}
