// What the harness knows of one deliverable beyond the host contract: which
// outputs must be finite (or exact) after a process call, given the sources
// and statuses the host delivered. A model follows the module's documented
// state (routine, recompute flags, delay-line content) only as far as it
// needs to, and where it cannot be sure it asks for nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ModuleModel {
 public:
  virtual ~ModuleModel() = default;
  // The pin that takes gate pulses, or -1.
  virtual int32_t GatePin() const = 0;
  // The host has just delivered this status to an input pin at its current clock.
  virtual void OnStatus(int32_t pin, int32_t status) = 0;
  // The process call [start, start + count) has just returned; appends what is wrong.
  virtual void AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) = 0;
};
