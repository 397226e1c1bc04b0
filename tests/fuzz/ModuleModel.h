// What the harness knows of one deliverable beyond the host contract: which
// outputs must be exact or finite after a process call, which output status
// the module must send when the host delivers a pin status, and in which calls
// it must ask to sleep, given the sources and statuses the host delivered. A
// model follows the module's documented state (routine, recompute flags,
// output status, sleep countdown) only as far as it needs to, and where it
// cannot be sure it asks for nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostedModule.h"

class ModuleModel {
 public:
  virtual ~ModuleModel() = default;
  // The pin that takes gate pulses, or -1.
  virtual int32_t GatePin() const = 0;
  // The host has just delivered this status to a pin at its current clock.
  virtual void OnStatus(int32_t pin, int32_t status) = 0;
  // The process call [start, start + count) has just returned; appends what is wrong.
  virtual void AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) = 0;
  // What was wrong in the module's answers to the statuses (OnStatus), first first.
  const std::vector<std::string>& StatusFaults() const { return m_status_faults; }
  // The host has emptied its record of the statuses the module sent.
  void StatusRecordCleared() { m_sent_seen = 0; }
  // After open: makes room to keep the inputs whose buffer an output shares
  // (in place), which a process call overwrites.
  void KeepSharedInputs(HostedModule& host);
  // The process call [start, start + count) is about to run: keeps what the
  // shared inputs hold in its range.
  void BeforeCall(HostedModule& host, int32_t start, int32_t count);

 protected:
  // The output status the module sent since the last look must be `expected`
  // on pin `out` (-1: none at all); a fault names the status delivered.
  void CheckSent(HostedModule& host, int32_t pin, int32_t status, int32_t out, int32_t expected);
  // Whether the module asked to sleep since the last look.
  bool AskedToSleep(const HostedModule& host);
  // Whether the host holds and reports exactly the deliverable's `pins`.
  // Where it does not, what the module makes of the others is its own choice:
  // the model then judges only that no status goes beyond the pins reported.
  static bool HostHasAllPins(const HostedModule& host, int32_t pins);
  // The statuses the module sent since the last look went to pins below the
  // count the host reported; a fault names the status delivered.
  void CheckSentWithin(HostedModule& host, int32_t pin, int32_t status);
  // Compares a call's sleep request with the countdown's; appends what is wrong.
  static void CheckSleep(bool asked, bool expected, bool streams, int64_t count_left,
                         std::vector<std::string>* failures);
  // An input's buffer as it was before the last process call (inside that
  // call's range): the kept copy of a shared input, else the buffer itself.
  const float* InputBefore(HostedModule& host, int32_t pin) const;

 private:
  std::vector<std::string> m_status_faults;
  size_t m_sent_seen = 0;
  std::vector<std::vector<float>> m_kept;  // by pin: empty unless an output shares it
  int64_t m_sleeps_seen = 0;
};
