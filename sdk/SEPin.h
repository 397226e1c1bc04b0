// The module-side object of one signal-processing pin. Built and bound by the
// module base at open, in host pin order; lives as long as its module.
#pragma once

#include <cstdint>

#include "SEHostRecords.h"

class SEModule_base;

class SEPin {
 public:
  SEPin();  // unbound until Bind
  virtual ~SEPin();
  SEPin(const SEPin&) = delete;
  SEPin& operator=(const SEPin&) = delete;

  // Points the pin at the module member that carries its value, or gives it
  // storage of its own when value_address is null.
  void Bind(SEModule_base* module, int32_t index, int32_t datatype, void* value_address);

  int32_t Index() const { return m_index; }
  int32_t Status() const { return m_status; }
  int32_t Datatype() const { return m_datatype; }
  void* ValuePtr() const { return m_value_ptr; }

  // A status from the host: the module's OnPinStatus sees it once; a
  // STATUS_ONCE reads STATUS_STOP afterwards.
  void StatusChanged(int32_t status);
  // Tells the host this pin's status from sample clock `clock` on.
  void SendStatus(int32_t clock, int32_t status);
  // The value of this DT_FSAMPLE pin at the current sample clock.
  float ValueNow();

 private:
  union OwnValue {
    uint32_t word;
    int16_t list;
    uint8_t byte;
    float* buffer;
  };

  void* m_value_ptr;
  SEModule_base* m_module;
  int32_t m_index;
  int32_t m_status;
  int32_t m_datatype;
  OwnValue m_own_value;
};
