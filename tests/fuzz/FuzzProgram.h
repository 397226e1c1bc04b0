// The byte format of a fuzz input, and a builder that writes it.
//
// An input is a header (sample rate, block size, the host's ways) and a list
// of operations the host may perform on an open module: change a pin's
// source, deliver a pin status (outputs included), process samples, pulse a
// gate, resume, send a data event or one of a type the module ignores, ask
// opcode 12 or 13, and set the floating-point control its later calls run
// under. Statuses stay within
// STOP, ONCE and RUN and no ET_CALL event is sent: a host sends neither (it
// knows no routine of the module to name). FuzzPlayer reads it; the builder
// makes our seed inputs and the hand-made regression cases.
#pragma once

#include <cstdint>
#include <vector>

class FuzzProgram {
 public:
  enum Op : uint8_t {
    OP_SET_VALUE,         // pin, value: a constant source
    OP_SET_SIGNAL,        // pin, shape, value, param: a streaming source
    OP_SET_LIST,          // pin, item: 0..0xEF picks a listed item, else a raw int16 follows
    OP_STATUS,            // pin, status: a status event without a change of source
    OP_RUN,               // u16: 1 + (n % 8192) samples in one Run
    OP_RUN_CALLS,         // u8 blocks, u16 call: (1 + blocks) * 1024 samples in calls of at
                          // most 1 + (call % block size)
    OP_GATE,              // value, u8: gate at value for 1 + u8 samples, then back to 0
    OP_RESUME,            // resume a sleeping module
    OP_RUN_TO_BLOCK_END,  // process the rest of the current block
    OP_EVENT,             // u8 kind, u32, u32: an event of a kind EventKind names, at the clock
    OP_HOST_COMMAND,      // u8 (even: opcode 12, odd: opcode 13), u16 index, u16 value
    OP_FP_CONTROL,  // u8: the caller's MXCSR around later calls (CallChecker::ControlFromByte)
    OP_COUNT
  };
  // A value: the kind byte, then u16 for the kinds marked, u32 float bits for VK_RAW.
  enum ValueKind : uint8_t {
    VK_IN_RANGE,  // u16: lo + (hi - lo) * u / 65535
    VK_BEYOND,    // u16: past hi (bit 15 clear) or below lo (bit 15 set)
    VK_NAN,
    VK_PLUS_INF,
    VK_MINUS_INF,
    VK_SUBNORMAL,  // u16: (1 + (u & 0x7FFF)) times the smallest subnormal, bit 15 the sign
    VK_LARGEST,
    VK_MINUS_LARGEST,
    VK_NEGATIVE,  // u16: -(1 + u) / 1000
    VK_ZERO,
    VK_MINUS_ZERO,
    VK_RAW,  // u32: the float's bits
    VK_COUNT
  };
  enum SignalShape : uint8_t {
    SS_SINE,    // value as amplitude, period 2 + param samples
    SS_NOISE,   // uniform in [-|value|, |value|]
    SS_STEPS,   // value and 0 alternating every 1 + param samples
    SS_SPIKES,  // value every 1 + param samples, the middle of the pin's range between
    SS_COUNT
  };

  // The kinds of OP_EVENT: a data event, and types the module ignores.
  enum EventKind : uint8_t { EK_DATA, EK_TYPE_6, EK_TYPE_99, EK_TYPE_1, EK_TYPE_MINUS_1, EK_COUNT };

  // The host's ways of the header's u16 (HostBehaviour names them): bits that
  // combine, but for the pin count (fewer pins before a reported count before
  // more pins: the first set is taken). Their numbers follow the field in this
  // order: a u32 with HW_SHUFFLED (the order's seed), a u8 with HW_FEWER_PINS,
  // a u8 with HW_REPORTED_PINS.
  enum HostWay : uint16_t {
    HW_MORE_PINS = 1 << 0,          // two more copies of a repeating last pin
    HW_PREFILLED_RECORDS = 1 << 1,  // describe-pin records pre-filled with a tag
    HW_IN_PLACE = 1 << 2,           // each output shares its input's buffer
    HW_SLEEP_IGNORED = 1 << 3,      // goes on calling a module that asked to sleep
    HW_CLOCK_WRAP = 1 << 4,         // the module's clock starts just before the 32-bit wrap
    HW_OUTPUT_STATUSES = 1 << 5,    // the first statuses include the outputs (STATUS_STOP)
    HW_LATE_STATUSES = 1 << 6,      // the first statuses after the first block's call
    HW_REVERSED = 1 << 7,           // the first statuses in reverse pin order
    HW_SHUFFLED = 1 << 8,           // the first statuses in a seeded shuffle
    HW_FEWER_PINS = 1 << 9,         // u8 follows: 1 + u8 % 16 described pins not held
    HW_REPORTED_PINS = 1 << 10,     // u8 follows: the pin count answered, u8 % 24
  };

  // The header: rates 8000..192000 in whole hertz, or 8000..768000 in steps of
  // 0.5 Hz; blocks of 1..65536 samples; the host's ways.
  FuzzProgram(double sample_rate, int32_t block_size, uint16_t host_ways = 0,
              uint32_t shuffle_seed = 0, uint8_t missing = 0, uint8_t reported = 0);
  // The rate and block size a header's fields stand for.
  static double SampleRateOf(uint32_t field);
  static int32_t BlockSizeOf(uint16_t field) { return 1 + field; }

  FuzzProgram& Value(int32_t pin, ValueKind kind, uint32_t arg = 0);
  FuzzProgram& Exact(int32_t pin, float value) { return Value(pin, VK_RAW, Bits(value)); }
  FuzzProgram& Signal(int32_t pin, SignalShape shape, float value, uint8_t param);
  FuzzProgram& SignalOf(int32_t pin, SignalShape shape, ValueKind kind, uint8_t param);
  FuzzProgram& Item(int32_t pin, uint8_t position);
  FuzzProgram& RawItem(int32_t pin, int16_t value);
  FuzzProgram& Status(int32_t pin, int32_t status);
  FuzzProgram& Run(int32_t samples);                              // 1..8192
  FuzzProgram& RunCalls(int32_t kilo_samples, int32_t max_call);  // 1..256 times 1024
  FuzzProgram& Gate(float value, int32_t samples);                // 1..256
  FuzzProgram& Resume();
  FuzzProgram& RunToBlockEnd();
  FuzzProgram& Event(EventKind kind, uint32_t a, uint32_t b);
  FuzzProgram& HostCommand(bool binding, uint16_t index, uint16_t value);
  FuzzProgram& CallerControl(uint8_t control);

  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  static uint32_t Bits(float value);
  void Put8(uint32_t v) { m_bytes.push_back(static_cast<uint8_t>(v)); }
  void Put16(uint32_t v);
  void Put32(uint32_t v);
  void PutValue(ValueKind kind, uint32_t arg);

  std::vector<uint8_t> m_bytes;
};
