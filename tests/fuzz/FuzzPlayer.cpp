/*
 * Plays a byte string as a host session against one module and returns the first fault found, or
 * nothing. Play reads the host's options from the head of the input, then PlayAll opens the
 * module, delivers the first statuses and lets Step decode one operation after another until the
 * input, a limit or a fault ends the run. Pin changes go to the host first and then, through
 * Deliver, to the model, while the call checker watches the process calls. The operations share
 * one input cursor, so the order and number of reads define what an input means.
 */
#include "FuzzPlayer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "FloatBits.h"
#include "FuzzProgram.h"
#include "HeapCounter.h"
#include "HostError.h"
#include "LimiterModel.h"
#include "ModuleFiles.h"
#include "SEPin.h"
#include "ShifterModel.h"

namespace {

// Bounds the operations that process no samples, which the limits in Done would not stop.
constexpr int32_t kMaxOps = 4096;

// A hash of the clock, for noise that depends on nothing else.
uint32_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

}  // namespace

const char* FuzzPlayer::FileName(Deliverable deliverable) {
  return deliverable == DV_SHIFTER ? kShifterFile : kLimiterFile;
}

// Returns at most one failure: the player's first, a host error's text, or, when the run had
// neither, heap growth over the whole session.
std::vector<std::string> FuzzPlayer::Play(const ModuleLibrary& library, Deliverable deliverable,
                                          const uint8_t* data, size_t size) {
  std::vector<std::string> failures;
  // Reserved before the baseline is taken, so the list's own storage does not count as growth.
  failures.reserve(2);
  // Exact only with the sanitizer's count: allocator caches hide small frees.
  const int64_t baseline = HeapCounter::LiveBytesExact() ? HeapCounter::LiveBytes() : -1;
  {
    // The inner block destroys the player, and with it the host and the module, before the heap is
    // measured again.
    FuzzInput input(data, size);
    const HostOptions options = HostFor(input);
    try {
      FuzzPlayer player(library, deliverable, input, options);
      player.PlayAll();
      if (!player.m_failures.empty()) failures.push_back(player.m_failures.front());
    } catch (const HostError& e) {
      failures.push_back(e.what());
    }
  }
  const int64_t after = baseline >= 0 ? HeapCounter::LiveBytes() : -1;
  if (failures.empty() && baseline >= 0 && after > baseline) {
    failures.push_back("after close the heap holds " + std::to_string(after - baseline) +
                       " bytes more than before the object was made");
  }
  return failures;
}

FuzzPlayer::FuzzPlayer(const ModuleLibrary& library, Deliverable deliverable, FuzzInput& input,
                       const HostOptions& options)
    : m_input(input), m_host(library, options) {
  if (deliverable == DV_SHIFTER) {
    m_model = std::make_unique<ShifterModel>(m_host);
  } else {
    m_model = std::make_unique<LimiterModel>(m_host);
  }
  // The checker keeps references to the host and the model, so both must exist by now.
  m_checker = std::make_unique<CallChecker>(m_host, *m_model);
}

// Reads the rate, the block size and a word of flags, then the extra fields that some flags call
// for. These reads fix where the first operation starts, so changing their order or number gives
// stored inputs another meaning. A flag word of zero honours sleep and leaves the other variations
// off.
HostOptions FuzzPlayer::HostFor(FuzzInput& input) {
  HostOptions options;
  options.sample_rate = static_cast<float>(FuzzProgram::SampleRateOf(input.U32()));
  options.block_size = FuzzProgram::BlockSizeOf(input.U16());
  // The player delivers the first statuses itself, one pin at a time, so that
  // the model can check each answer; the options say in which order and when.
  options.initial_statuses = false;
  const uint16_t ways = input.U16();
  const auto has = [ways](uint16_t way) { return (ways & way) != 0; };
  options.prefilled_records = has(FuzzProgram::HW_PREFILLED_RECORDS);
  options.in_place = has(FuzzProgram::HW_IN_PLACE);
  options.honour_sleep = !has(FuzzProgram::HW_SLEEP_IGNORED);
  options.clock_near_wrap = has(FuzzProgram::HW_CLOCK_WRAP);
  options.output_statuses = has(FuzzProgram::HW_OUTPUT_STATUSES);
  options.late_statuses = has(FuzzProgram::HW_LATE_STATUSES);
  if (has(FuzzProgram::HW_SHUFFLED)) {
    options.status_order = HostOptions::StatusOrder::kShuffled;
    // The seed is read only for a shuffled order, which wins when both order flags are set.
    options.status_seed = input.U32();
  } else if (has(FuzzProgram::HW_REVERSED)) {
    options.status_order = HostOptions::StatusOrder::kReversed;
  }
  // One way with the pin count at a time, as HostBehaviour mixes them: a host
  // that reported more pins than it holds would have the module send a status
  // to a pin it cannot know is missing. Each way's number is read all the same.
  const int32_t missing = has(FuzzProgram::HW_FEWER_PINS) ? 1 + input.U8() % 16 : 0;
  const int32_t reported = has(FuzzProgram::HW_REPORTED_PINS) ? input.U8() % 24 : -1;
  // Missing pins win over a false count, and that wins over extra pins. A byte of 17 makes 1 + 17
  // % 16 = 2 pins missing; a reported count of 0 is a real case, which is why -1 means none.
  if (missing > 0) {
    options.missing_pins = missing;
  } else if (reported >= 0) {
    options.reported_pin_count = reported;
  } else if (has(FuzzProgram::HW_MORE_PINS)) {
    options.extra_repeats = 2;
  }
  return options;
}

// Asked between operations and between the runs inside RunSamples, so a fault or a spent budget
// also cuts a long operation short.
bool FuzzPlayer::Done() const {
  return !m_failures.empty() || !m_checker->Failures().empty() ||
         !m_model->StatusFaults().empty() || m_samples >= kMaxSamples ||
         m_host.Record().process_calls >= kMaxCalls || m_checker->Work() >= kMaxWork;
}

// The session's order matters: the late-status block runs after open but before any status is
// delivered, and operations start once the first statuses are out.
void FuzzPlayer::PlayAll() {
  m_host.Open();
  m_model->KeepSharedInputs(m_host);
  if (m_host.Options().late_statuses) {
    const int32_t block = m_host.Options().block_size;
    RunSamples(block, block);
  }
  for (int32_t pin : m_host.FirstStatusPins()) {
    const int32_t status = m_host.Pins()[pin].IsInput() ? STATUS_ONCE : STATUS_STOP;
    m_host.SendPinStatus(pin, status);
    Deliver(pin, status);
  }
  for (int32_t op = 0; op < kMaxOps && !m_input.AtEnd() && !Done(); ++op) Step();
  // A fault the player found itself comes first, then the checker's, then the model's status
  // faults; later ones are dropped.
  if (m_failures.empty() && !m_checker->Failures().empty()) {
    m_failures.push_back(m_checker->Failures().front());
  }
  if (m_failures.empty() && !m_model->StatusFaults().empty()) {
    m_failures.push_back(m_model->StatusFaults().front());
  }
  // Close runs after a fault too.
  m_host.Close();
}

// Pin ranges are in shown units, ten times the stored value: a range of -3 to 2 becomes -0.3 to
// 0.2. Minimum and maximum are taken because the two ends may come in either order.
void FuzzPlayer::Range(int32_t pin, double* lo, double* hi) const {
  const PinInfo& info = m_host.Pins()[pin];
  if (pin == m_model->GatePin()) {
    *lo = 0.0;
    *hi = 1.0;
  } else if (info.range_low && info.range_high) {
    *lo = std::min(*info.range_low, *info.range_high) / 10.0;
    *hi = std::max(*info.range_low, *info.range_high) / 10.0;
  } else {
    *lo = -1.0;  // +-10 volts
    *hi = 1.0;
  }
}

// The first byte picks the kind of value, and the kind decides how many more bytes are read: none
// for the fixed values, two for the scaled ones, four for raw bits.
float FuzzPlayer::ReadValue(int32_t pin) {
  double lo, hi;
  Range(pin, &lo, &hi);
  const uint8_t kind = m_input.U8() % FuzzProgram::VK_COUNT;
  switch (kind) {
    case FuzzProgram::VK_IN_RANGE:
      return static_cast<float>(lo + (hi - lo) * m_input.U16() / 65535.0);
    case FuzzProgram::VK_BEYOND: {
      const uint16_t u = m_input.U16();
      // Adding 1 keeps the step above zero even when both ends are equal. For a range of 0 to 1
      // the steps go from 2 / 64 = 0.03125 to 1024, and the top bit chooses the side.
      const double step = (hi - lo + 1.0) * (1 + (u & 0x7FFF)) / 64.0;
      return static_cast<float>((u & 0x8000) ? lo - step : hi + step);
    }
    case FuzzProgram::VK_NAN:
      return std::numeric_limits<float>::quiet_NaN();
    case FuzzProgram::VK_PLUS_INF:
      return std::numeric_limits<float>::infinity();
    case FuzzProgram::VK_MINUS_INF:
      return -std::numeric_limits<float>::infinity();
    case FuzzProgram::VK_SUBNORMAL: {
      const uint16_t u = m_input.U16();
      // At most 32768 times the smallest subnormal, 2^-134, which is still below the smallest
      // normal float, 2^-126; adding 1 avoids zero.
      const float v =
          static_cast<float>(1 + (u & 0x7FFF)) * std::numeric_limits<float>::denorm_min();
      return (u & 0x8000) ? -v : v;
    }
    case FuzzProgram::VK_LARGEST:
      return FLT_MAX;
    case FuzzProgram::VK_MINUS_LARGEST:
      return -FLT_MAX;
    case FuzzProgram::VK_NEGATIVE:
      // From -0.001 down to -65.536.
      return -static_cast<float>(1 + m_input.U16()) / 1000.0f;
    case FuzzProgram::VK_ZERO:
      return 0.0f;
    case FuzzProgram::VK_MINUS_ZERO:
      return -0.0f;
    default:
      // Any bit pattern at all, NaN payloads included.
      return FromBits(m_input.U32());
  }
}

// The signal is a function of the clock alone, with its parameters captured by value, so the
// samples are the same however a run is divided into calls.
HostedModule::Signal FuzzPlayer::ReadSignal(int32_t pin) {
  const uint8_t shape = m_input.U8() % FuzzProgram::SS_COUNT;
  const float value = ReadValue(pin);
  const int32_t param = m_input.U8();
  double lo, hi;
  Range(pin, &lo, &hi);
  const float middle = static_cast<float>((lo + hi) / 2.0);
  return [shape, value, param, middle](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      const int64_t t = clock + i;
      switch (shape) {
        case FuzzProgram::SS_SINE: {
          const int64_t period = 2 + param;
          // Reducing the clock by the period first keeps the sine's argument small and exact at
          // large clocks.
          out[i] = static_cast<float>(
              value * std::sin(6.283185307179586 * double(t % period) / double(period)));
          break;
        }
        case FuzzProgram::SS_NOISE:
          // The hash spans 0 to 2^32 - 1, so the factor lies in [-1, 1).
          out[i] = static_cast<float>(value * (Mix(uint64_t(t)) / 2147483648.0 - 1.0));
          break;
        case FuzzProgram::SS_STEPS:
          // With param 2 the signal is zero for clocks 0 to 2, value for 3 to 5, and so on.
          out[i] = ((t / (1 + param)) & 1) != 0 ? value : 0.0f;
          break;
        default:
          // One sample of value in each 1 + param, the middle of the range between; param 0 gives
          // a constant.
          out[i] = t % (1 + param) == 0 ? value : middle;
          break;
      }
    }
  };
}

// Called after the host has been given the change, so the model can judge the module's answer.
void FuzzPlayer::Deliver(int32_t pin, int32_t status) {
  m_model->OnStatus(pin, status);
}

// Compares the number of statuses sent and the process entry before and after the event. kind
// indexes kTypes, so it must be below EK_COUNT; Step ensures that with a modulo.
void FuzzPlayer::SendEvent(uint8_t kind, uint32_t a, uint32_t b) {
  static const int32_t kTypes[FuzzProgram::EK_COUNT] = {ET_DATA, 6, 99, 1, -1};
  ModuleEvent event;
  std::memset(&event, 0, sizeof event);
  event.time_stamp = m_host.ModuleClock();
  event.event_type = kTypes[kind];
  event.arg_a = static_cast<int32_t>(a);
  event.arg_b = static_cast<int32_t>(b);
  const size_t sent = m_host.Record().statuses.size();
  const void* entry = reinterpret_cast<const void*>(m_host.Block()->process_entry);
  m_host.SendEvent(event);
  if (m_host.Record().statuses.size() != sent ||
      reinterpret_cast<const void*>(m_host.Block()->process_entry) != entry) {
    m_failures.push_back("clock " + std::to_string(m_host.Clock()) + ": an event of type " +
                         std::to_string(event.event_type) +
                         " changed the module's status or routine; it must change nothing");
  }
}

void FuzzPlayer::HostCommand(bool binding, uint16_t index, uint16_t value) {
  const size_t sent = m_host.Record().statuses.size();
  SEModuleHostBlock* block = m_host.Block();
  const void* entry = reinterpret_cast<const void*>(block->process_entry);
  const std::string at = "clock " + std::to_string(m_host.Clock()) + ": ";
  if (!binding) {
    // No module of ours takes host commands: any index, value and pointer do nothing.
    static int32_t scratch[4];
    // The low bit of value also chooses between a real pointer and null.
    const intptr_t result = m_host.Dispatch(MD_HOST_COMMAND, int16_t(index), int16_t(value),
                                            (value & 1) != 0 ? scratch : nullptr);
    if (result != 0) m_failures.push_back(at + "opcode 12 answered " + std::to_string(result));
  } else {
    const auto* info =
        reinterpret_cast<const ProcessBindingInfo*>(m_host.Dispatch(MD_PROCESS_BINDING));
    // The null tests come before the reads they guard.
    if (info == nullptr || info->one != 1 || info->binding_size != 12 || info->binding == nullptr ||
        info->zero_12 != 0 || reinterpret_cast<const void*>(info->binding->routine) != entry) {
      m_failures.push_back(at +
                           "opcode 13 answered no record {1, 12, the current binding, 0} whose "
                           "binding holds the current process entry");
    }
  }
  if (m_host.Record().statuses.size() != sent ||
      reinterpret_cast<const void*>(block->process_entry) != entry) {
    m_failures.push_back(at + "opcode " + std::to_string(binding ? 13 : 12) +
                         " changed the module's status or routine");
  }
}

// Cuts n to what is left of the sample budget and hands it to the host in pieces of at most
// max_call: 1000 samples with 300 run as 300, 300, 300 and 100. A piece is at least one sample, so
// the loop advances.
void FuzzPlayer::RunSamples(int64_t n, int32_t max_call) {
  n = std::min(n, kMaxSamples - m_samples);
  if (n <= 0) return;
  const int32_t call = std::max(1, max_call);
  for (int64_t done = 0; done < n && !Done(); done += call) {
    const int64_t count = std::min<int64_t>(call, n - done);
    m_host.Run(count);
    m_samples += count;
  }
}

void FuzzPlayer::Step() {
  const int32_t pins = static_cast<int32_t>(m_host.Pins().size());
  const int32_t block = m_host.Options().block_size;
  switch (m_input.U8() % FuzzProgram::OP_COUNT) {
    case FuzzProgram::OP_SET_VALUE: {
      const int32_t pin = m_input.U8() % pins;
      const PinInfo& info = m_host.Pins()[pin];
      const float value = ReadValue(pin);
      // Unsuitable pins are refused only after the arguments are read, so the next operation
      // starts at the same byte whichever pin was named.
      if (!info.IsInput() || !info.IsAudio()) return;
      m_host.SetValue(pin, value);
      Deliver(pin, STATUS_ONCE);
      return;
    }
    case FuzzProgram::OP_SET_SIGNAL: {
      const int32_t pin = m_input.U8() % pins;
      const PinInfo& info = m_host.Pins()[pin];
      HostedModule::Signal signal = ReadSignal(pin);
      if (!info.IsInput() || !info.IsAudio()) return;
      m_host.SetSignal(pin, std::move(signal));
      Deliver(pin, STATUS_RUN);
      return;
    }
    case FuzzProgram::OP_SET_LIST: {
      const int32_t pin = m_input.U8() % pins;
      const PinInfo& info = m_host.Pins()[pin];
      const uint8_t choice = m_input.U8();
      int16_t item = 0;
      // Choices from 0xF0 up send an arbitrary 16-bit value, which may name no item. Lower ones
      // wrap round the list, so choice 7 of five items takes index 2, and the item's value is sent
      // because it can differ from its position.
      if (choice >= 0xF0) {
        item = static_cast<int16_t>(m_input.U16());
      } else if (!info.items.empty()) {
        item = info.items[choice % info.items.size()].value;
      }
      if (!info.IsList()) return;
      m_host.SetList(pin, item);
      Deliver(pin, STATUS_ONCE);
      return;
    }
    case FuzzProgram::OP_STATUS: {
      // Outputs included: the host delivers a status for each pin it holds.
      const int32_t pin = m_input.U8() % pins;
      const int32_t status = m_input.U8() % 3;
      m_host.SendPinStatus(pin, status);
      Deliver(pin, status);
      return;
    }
    case FuzzProgram::OP_RUN:
      RunSamples(1 + m_input.U16() % 8192, 8192);
      return;
    case FuzzProgram::OP_RUN_CALLS: {
      const int64_t n = (1 + int64_t(m_input.U8())) * 1024;
      // A first byte of 3 and a word of 10 run 4096 samples in pieces of at most 11, for blocks
      // longer than 10.
      RunSamples(n, 1 + m_input.U16() % block);
      return;
    }
    case FuzzProgram::OP_GATE: {
      const int32_t gate = m_model->GatePin();
      // Without a gate pin the value is still read, with pin 0's range, to keep the input aligned.
      const float value = ReadValue(gate >= 0 ? gate : 0);
      const int32_t length = 1 + m_input.U8();
      if (gate < 0) return;
      m_host.SetValue(gate, value);
      Deliver(gate, STATUS_ONCE);
      RunSamples(length, length);
      // The gate is released even when a limit or a fault cut the run short.
      m_host.SetValue(gate, 0.0f);
      Deliver(gate, STATUS_ONCE);
      return;
    }
    case FuzzProgram::OP_RESUME:
      if (!m_host.Asleep()) return;
      m_host.Resume();
      return;
    case FuzzProgram::OP_EVENT: {
      const uint8_t kind = m_input.U8() % FuzzProgram::EK_COUNT;
      const uint32_t a = m_input.U32();
      const uint32_t b = m_input.U32();
      SendEvent(kind, a, b);
      return;
    }
    case FuzzProgram::OP_HOST_COMMAND: {
      const bool binding = (m_input.U8() & 1) != 0;
      const uint16_t index = m_input.U16();
      const uint16_t value = m_input.U16();
      HostCommand(binding, index, value);
      return;
    }
    case FuzzProgram::OP_FP_CONTROL:
      // Takes effect from the next process call on.
      m_checker->SetCallerControl(CallChecker::ControlFromByte(m_input.U8()));
      return;
    default:
      // Runs to the end of the current block: at offset 10 of 64 that is 54 samples.
      if (m_host.BlockOffset() >= block) return;
      RunSamples(block - m_host.BlockOffset(), block);
      return;
  }
}
