// A module's pin table as data: one constant row per pin, and SEDescribePin,
// which answers the host's describe-pin request (MD_DESCRIBE_PIN) from it.
//
// A row always writes value_address, direction, datatype and label. The
// default text, the type detail and the flags are written only where the row
// says so; a field the row leaves unset keeps what the caller supplied, so a
// row can also write null on purpose (SEWrite(nullptr)). reserved is never
// written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SEHostRecords.h"

// An optional text field of a row: written (null included) or left alone.
struct SEPinText {
  const char* text;
  bool written;
};
constexpr SEPinText SEWrite(const char* text) {
  return {text, true};
}
constexpr SEPinText kSEKeepText{nullptr, false};

// The optional flags field of a row.
struct SEPinFlagsField {
  uint32_t flags;
  bool written;
};
constexpr SEPinFlagsField SEWriteFlags(uint32_t flags) {
  return {flags, true};
}
constexpr SEPinFlagsField kSEKeepFlags{0, false};

// The module member that carries a pin's value: a buffer pointer for a
// DT_FSAMPLE pin, the item for a DT_LIST pin.
template <class M>
class SEPinMember {
 public:
  constexpr SEPinMember(float* M::*buffer) : m_buffer(buffer), m_item(nullptr) {}
  constexpr SEPinMember(int16_t M::*item) : m_buffer(nullptr), m_item(item) {}
  void* In(M& module) const {
    if (m_buffer != nullptr) return &(module.*m_buffer);
    return &(module.*m_item);
  }

 private:
  float* M::*m_buffer;
  int16_t M::*m_item;
};

template <class M>
struct SEPinRow {
  const char* label;
  int32_t direction;
  int32_t datatype;
  SEPinText default_text;
  SEPinText type_detail;
  SEPinFlagsField flags;
  SEPinMember<M> member;
};

// Fills properties from row index of table, binding the row's member of
// module; false, with nothing written, for an index outside the table.
template <class M, size_t N>
bool SEDescribePin(const SEPinRow<M> (&table)[N], M& module, int32_t index,
                   SEPinProperties* properties) {
  if (index < 0 || static_cast<size_t>(index) >= N) return false;
  const SEPinRow<M>& row = table[index];
  properties->value_address = row.member.In(module);
  properties->direction = row.direction;
  properties->datatype = row.datatype;
  properties->label = row.label;
  if (row.default_text.written) properties->default_text = row.default_text.text;
  if (row.type_detail.written) properties->type_detail = row.type_detail.text;
  if (row.flags.written) properties->flags = row.flags.flags;
  return true;
}
