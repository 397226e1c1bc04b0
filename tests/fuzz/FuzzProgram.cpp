/*
 * Builds a fuzz input by appending bytes to one growing buffer. The constructor writes the header,
 * so it always comes first; each chained call then appends an opcode and its operands, and call
 * order is the order of the operations. Nothing marks where an operation ends, so operand widths
 * must match what the reader expects, or every later byte is misread.
 */
#include "FuzzProgram.h"

#include <cassert>
#include <cstring>

namespace {

constexpr uint32_t kWholeRates = 184001;  // fields 0..184000: 8000..192000 Hz
constexpr uint32_t kHalfRates = 1520001;  // then 8000..768000 Hz in halves

}  // namespace

FuzzProgram::FuzzProgram(double sample_rate, int32_t block_size, uint16_t host_ways,
                         uint32_t shuffle_seed, uint8_t missing, uint8_t reported) {
  assert(sample_rate >= 8000.0 && sample_rate <= 768000.0);
  assert(block_size >= 1 && block_size <= 65536);
  // Counts half-hertz steps above 8000; the assert below rejects rates off that grid, such as
  // 44100.25.
  const double halves = (sample_rate - 8000.0) * 2.0;
  assert(halves == static_cast<double>(static_cast<uint32_t>(halves)));
  if (sample_rate <= 192000.0 &&
      sample_rate == static_cast<double>(static_cast<int32_t>(sample_rate))) {
    Put32(static_cast<uint32_t>(sample_rate - 8000.0));
  } else {
    // The offset keeps half-step fields clear of the whole-hertz range: 44100.5 gives 72201
    // halves, field 1592202, and SampleRateOf's modulo brings back 72201. Without it, 8000.5 would
    // be stored as 1 and read as 8001.
    Put32(kHalfRates + static_cast<uint32_t>(halves));
  }
  // Stored less one so that 65536 fits 16 bits.
  Put16(static_cast<uint32_t>(block_size - 1));
  Put16(host_ways);
  if ((host_ways & HW_SHUFFLED) != 0) Put32(shuffle_seed);
  if ((host_ways & HW_FEWER_PINS) != 0) Put8(missing);
  if ((host_ways & HW_REPORTED_PINS) != 0) Put8(reported);
}

// The modulo gives any 32-bit field a rate within 8000..768000.
double FuzzProgram::SampleRateOf(uint32_t field) {
  if (field < kWholeRates) return 8000.0 + field;
  return 8000.0 + static_cast<double>(field % kHalfRates) / 2.0;
}

uint32_t FuzzProgram::Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Low byte first; Put8's cast drops the higher bits.
void FuzzProgram::Put16(uint32_t v) {
  Put8(v);
  Put8(v >> 8);
}

void FuzzProgram::Put32(uint32_t v) {
  Put16(v);
  Put16(v >> 16);
}

// For kinds without an operand, arg is dropped.
void FuzzProgram::PutValue(ValueKind kind, uint32_t arg) {
  Put8(kind);
  switch (kind) {
    case VK_IN_RANGE:
    case VK_BEYOND:
    case VK_SUBNORMAL:
    case VK_NEGATIVE:
      Put16(arg);
      break;
    case VK_RAW:
      Put32(arg);
      break;
    default:
      break;
  }
}

FuzzProgram& FuzzProgram::Value(int32_t pin, ValueKind kind, uint32_t arg) {
  Put8(OP_SET_VALUE);
  Put8(static_cast<uint32_t>(pin));
  PutValue(kind, arg);
  return *this;
}

FuzzProgram& FuzzProgram::Signal(int32_t pin, SignalShape shape, float value, uint8_t param) {
  Put8(OP_SET_SIGNAL);
  Put8(static_cast<uint32_t>(pin));
  Put8(shape);
  PutValue(VK_RAW, Bits(value));
  Put8(param);
  return *this;
}

FuzzProgram& FuzzProgram::SignalOf(int32_t pin, SignalShape shape, ValueKind kind, uint8_t param) {
  Put8(OP_SET_SIGNAL);
  Put8(static_cast<uint32_t>(pin));
  Put8(shape);
  // One fixed argument serves every kind: just above mid-range for VK_IN_RANGE, below the range
  // for VK_BEYOND, -32.769 for VK_NEGATIVE.
  PutValue(kind, 0x8000);
  Put8(param);
  return *this;
}

FuzzProgram& FuzzProgram::Item(int32_t pin, uint8_t position) {
  // From 0xF0 up, the byte announces a raw int16, which would swallow the next two bytes.
  assert(position < 0xF0);
  Put8(OP_SET_LIST);
  Put8(static_cast<uint32_t>(pin));
  Put8(position);
  return *this;
}

FuzzProgram& FuzzProgram::RawItem(int32_t pin, int16_t value) {
  Put8(OP_SET_LIST);
  Put8(static_cast<uint32_t>(pin));
  Put8(0xF0);
  Put16(static_cast<uint16_t>(value));
  return *this;
}

FuzzProgram& FuzzProgram::Status(int32_t pin, int32_t status) {
  Put8(OP_STATUS);
  Put8(static_cast<uint32_t>(pin));
  Put8(static_cast<uint32_t>(status));
  return *this;
}

FuzzProgram& FuzzProgram::Run(int32_t samples) {
  // The format takes the count modulo 8192, so 8193 would run one sample.
  assert(samples >= 1 && samples <= 8192);
  Put8(OP_RUN);
  Put16(static_cast<uint32_t>(samples - 1));
  return *this;
}

FuzzProgram& FuzzProgram::RunCalls(int32_t kilo_samples, int32_t max_call) {
  assert(kilo_samples >= 1 && kilo_samples <= 256 && max_call >= 1 && max_call <= 65536);
  Put8(OP_RUN_CALLS);
  Put8(static_cast<uint32_t>(kilo_samples - 1));
  // The format reduces this modulo the block size instead of clamping: 300 with blocks of 256
  // gives calls of at most 44.
  Put16(static_cast<uint32_t>(max_call - 1));
  return *this;
}

FuzzProgram& FuzzProgram::Gate(float value, int32_t samples) {
  assert(samples >= 1 && samples <= 256);
  Put8(OP_GATE);
  PutValue(VK_RAW, Bits(value));
  Put8(static_cast<uint32_t>(samples - 1));
  return *this;
}

FuzzProgram& FuzzProgram::Resume() {
  Put8(OP_RESUME);
  return *this;
}

FuzzProgram& FuzzProgram::RunToBlockEnd() {
  Put8(OP_RUN_TO_BLOCK_END);
  return *this;
}

FuzzProgram& FuzzProgram::Event(EventKind kind, uint32_t a, uint32_t b) {
  Put8(OP_EVENT);
  Put8(kind);
  Put32(a);
  Put32(b);
  return *this;
}

FuzzProgram& FuzzProgram::HostCommand(bool binding, uint16_t index, uint16_t value) {
  Put8(OP_HOST_COMMAND);
  Put8(binding ? 1 : 0);
  Put16(index);
  Put16(value);
  return *this;
}

FuzzProgram& FuzzProgram::CallerControl(uint8_t control) {
  Put8(OP_FP_CONTROL);
  Put8(control);
  return *this;
}
