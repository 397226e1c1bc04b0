// The soft limiter: a sample whose magnitude stays at or below the limit
// passes unchanged; the part above it is bent into a curve that leaves the
// limit with slope 1 and never passes the limit plus 0.1.
#pragma once

#include <cstdint>

#include "LimiterPins.h"
#include "SEModule_base.h"
#include "SEPinRow.h"

// The pin numbering comes in as an empty base, which adds no byte to the
// object: the fields below still follow the base part directly.
class Module : public SEModule_base, public LimiterPins {
 public:
  Module(HostCallback callback, int32_t host_value);
  ~Module() override;

  void ProcessOff(int32_t start, int32_t count);
  void ProcessBypass(int32_t start, int32_t count);
  void ProcessLimit(int32_t start, int32_t count);

 protected:
  void OnOpen() override;
  void OnPinStatus(SEPin* pin) override;
  bool DescribePin(int32_t index, SEPinProperties* properties) override;

 private:
  static const SEPinRow<Module> kPinTable[PN_COUNT];
  static const SEProcessEntry kProcessTable[MODE_COUNT];

  bool OutputStreams() const;
  // True when the host holds the Out pin, and so has set signal_out.
  bool HoldsOutput() const { return m_status_pin != nullptr; }

  float* signal_in;      // pin 0 buffer, written by the host
  float* limit_in;       // pin 1 buffer
  float* signal_out;     // pin 3 buffer
  float m_signal_value;  // held signal value; 1.0 while it streams (only zero or not counts)
  float m_limit;         // held limit; 1.0 (unread) while the limit streams
  int32_t m_block_size;  // host block size at open: the start of the sleep countdown
  int32_t m_sleep_count;
  int32_t m_sleep_enabled;  // 1 while the output is reported static
  int32_t m_limit_streaming;
  int32_t m_signal_streaming;
  SEPin* m_status_pin;  // pin 3, or null when the host holds fewer pins
  int16_t mode;         // pin 2
};
