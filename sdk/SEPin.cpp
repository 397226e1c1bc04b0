#include "SEPin.h"

#include <cassert>

#include "SEModule_base.h"

SEPin::SEPin()
    : m_value_ptr(nullptr),
      m_module(nullptr),
      m_index(-1),
      m_status(STATUS_STOP),
      m_datatype(-1),
      m_own_value{0} {}

SEPin::~SEPin() = default;

void SEPin::Bind(SEModule_base* module, int32_t index, int32_t datatype, void* value_address) {
  m_module = module;
  m_index = index;
  m_datatype = datatype;
  m_value_ptr = value_address;
  m_status = STATUS_STOP;
  if (value_address != nullptr) {
    m_own_value.word = 0;
    return;
  }
  switch (datatype) {
    case DT_LIST:
    case DT_BYTE:
    case DT_INT:
    case DT_WORD:
      m_own_value.word = 0;  // a list item, byte or word of 0
      break;
    case DT_FSAMPLE:
      m_own_value.buffer =
          reinterpret_cast<float*>(module->AskHost(HC_PIN_BUFFER, index, 0, nullptr, 0.0f));
      break;
    default:
      return;  // no storage of its own; m_value_ptr stays null
  }
  m_value_ptr = &m_own_value;
}

void SEPin::StatusChanged(int32_t status) {
  m_status = status;
  // m_status is already set, so the module can read the new value through Status() during this
  // call.
  if (m_module != nullptr) m_module->OnPinStatus(this);
  if (status == STATUS_ONCE) m_status = STATUS_STOP;
}

void SEPin::SendStatus(int32_t clock, int32_t status) {
  // The clock travels in the pointer argument as a sign-extended integer, not as an address.
  m_module->AskHost(HC_PIN_STATUS, m_index, status,
                    reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
}

float SEPin::ValueNow() {
  assert(m_datatype == DT_FSAMPLE);
  const int32_t base =
      static_cast<int32_t>(m_module->AskHost(HC_BUFFER_CLOCK, m_index, 0, nullptr, 0.0f));
  const int32_t clock = m_module->SampleClock();
  const float* buffer = *static_cast<float* const*>(m_value_ptr);
  // The 32-bit clock wraps past INT32_MAX, inside a block too: the distance
  // from element 0 is taken modulo 2^32, where it is the same small count.
  const uint32_t offset = static_cast<uint32_t>(clock) - static_cast<uint32_t>(base);
  // With base 2147483640 and clock -2147483646 the offset is 10.
  return buffer[offset];
}
