#include "HostedModule.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "FloatBits.h"
#include "HeapCounter.h"
#include "HostBlock.h"
#include "HostError.h"
#include "PinLookup.h"

namespace {

constexpr int32_t kGuard = 16;           // tagged floats before and after every buffer
constexpr int32_t kMaxDescribed = 4096;  // stops a module that never answers 0

thread_local HostedModule* t_current = nullptr;

}  // namespace

float HostGuardTag() {
  return FromBits(0x7FC0BEEFu);
}

// Marks this object as the one whose calls into the module are under way, so
// that the callback can find it; nests for callbacks that call back in.
class HostedModule::CallScope {
 public:
  explicit CallScope(HostedModule* host) : m_previous(t_current) { t_current = host; }
  ~CallScope() { t_current = m_previous; }

 private:
  HostedModule* m_previous;
};

HostedModule::HostedModule(const ModuleLibrary& library, const HostOptions& options)
    : m_options(options) {
  m_record.statuses.reserve(4096);
  m_record.violations.reserve(64);
  {
    CallScope scope(this);
    m_block = static_cast<SEModuleHostBlock*>(
        library.MakeModule(0, MK_SIGNAL, &HostedModule::Callback, options.host_value));
  }
  if (m_block == nullptr) {
    throw HostError(HostError::Kind::kNotModule,
                    library.Path() + ": not a module: makeModule refused to create an object");
  }
  const std::string fault = HostBlock::ModuleFault(m_block);
  if (!fault.empty()) {
    throw HostError(HostError::Kind::kNotModule,
                    library.Path() + ": not a module: makeModule returned a bad block: " + fault);
  }
  DescribePins();
  if (options.probe.Any()) AttachProbe(options.probe);
}

HostedModule::~HostedModule() {
  Close();
}

void HostedModule::DescribePins() {
  for (int32_t j = 0; j < kMaxDescribed; ++j) {
    SEPinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    if (Dispatch(MD_DESCRIBE_PIN, j, 0, &properties) == 0) break;
    PinInfo pin = MakePinInfo(j, properties);
    if (pin.IsGuiOnly()) continue;
    pin.index = static_cast<int32_t>(m_pins.size());
    m_pins.push_back(pin);
  }
  if (m_options.extra_repeats > 0 && !m_pins.empty() && (m_pins.back().flags & IO_REPEATING)) {
    const PinInfo last = m_pins.back();
    for (int32_t k = 0; k < m_options.extra_repeats; ++k) {
      PinInfo copy = last;
      copy.index = static_cast<int32_t>(m_pins.size());
      copy.repeated = true;
      copy.value_address = nullptr;
      copy.label = last.label + " #" + std::to_string(k + 2);
      m_pins.push_back(copy);
    }
  }
  const size_t n = m_pins.size();
  m_sources.assign(n, Source{});
  m_storage.assign(n, {});
  m_lists.assign(n, 0);
  m_last_out.assign(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const PinInfo& pin = m_pins[i];
    if (pin.IsAudio()) {
      m_storage[i].assign(static_cast<size_t>(m_options.block_size) + 2 * kGuard, HostGuardTag());
      if (pin.IsInput()) m_sources[i].value = static_cast<float>(pin.DefaultVolts() / 10.0);
    } else if (pin.IsList()) {
      m_sources[i].item = pin.DefaultItem();
      m_lists[i] = m_sources[i].item;
    }
  }
}

intptr_t HostedModule::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
  if (m_block == nullptr) return 0;
  CallScope scope(this);
  return m_block->dispatch_entry(m_block, opcode, index, value, ptr, opt);
}

void HostedModule::Open() {
  if (m_block == nullptr || m_open) return;
  Dispatch(MD_SET_SAMPLE_RATE, 0, 0, nullptr, m_options.sample_rate);
  Dispatch(MD_SET_BLOCK_SIZE, 0, m_options.block_size);
  Dispatch(MD_OPEN);
  for (size_t i = 0; i < m_pins.size(); ++i) {
    const PinInfo& pin = m_pins[i];
    if (pin.value_address == nullptr) continue;
    if (pin.IsAudio()) *static_cast<float**>(pin.value_address) = Buffer(static_cast<int32_t>(i));
    if (pin.IsList()) *static_cast<int16_t*>(pin.value_address) = m_lists[i];
  }
  m_open = true;
  StartBlock();
  if (!m_options.initial_statuses) return;
  const int32_t held = static_cast<int32_t>(m_pins.size());
  for (int32_t i = 0; i < held; ++i) {
    if (!m_pins[i].IsInput()) continue;
    Deliver(i, m_sources[i].streaming ? STATUS_RUN : STATUS_ONCE);
  }
}

void HostedModule::Close() {
  if (m_block == nullptr) return;
  Dispatch(MD_CLOSE);
  m_block = nullptr;
  m_open = false;
}

int32_t HostedModule::FindPin(const std::string& name) const {
  return PinLookup(m_pins).Find(name);
}

int32_t HostedModule::PinIndex(const std::string& name) const {
  return PinLookup(m_pins).Index(name);
}

int32_t HostedModule::MainOutput() const {
  for (const PinInfo& pin : m_pins) {
    if (!pin.IsInput() && pin.IsAudio()) return pin.index;
  }
  return -1;
}

float* HostedModule::Buffer(int32_t pin) {
  if (pin < 0 || pin >= static_cast<int32_t>(m_storage.size()) || m_storage[pin].empty()) {
    return nullptr;
  }
  return m_storage[pin].data() + kGuard;
}

int16_t* HostedModule::ListMember(int32_t pin) {
  if (pin < 0 || pin >= static_cast<int32_t>(m_pins.size()) || !m_pins[pin].IsList()) {
    return nullptr;
  }
  return static_cast<int16_t*>(m_pins[pin].value_address);
}

bool HostedModule::GuardsIntact() const {
  const uint32_t tag = Bits(HostGuardTag());
  const size_t block = static_cast<size_t>(m_options.block_size);
  for (const std::vector<float>& storage : m_storage) {
    if (storage.empty()) continue;
    for (size_t k = 0; k < static_cast<size_t>(kGuard); ++k) {
      if (Bits(storage[k]) != tag || Bits(storage[kGuard + block + k]) != tag) return false;
    }
  }
  return true;
}

void HostedModule::SetValue(int32_t pin, float stored) {
  if (pin < 0 || pin >= static_cast<int32_t>(m_pins.size()) || !m_pins[pin].IsInput() ||
      !m_pins[pin].IsAudio()) {
    throw HostError(HostError::Kind::kPin, "pin " + std::to_string(pin) + " takes no value");
  }
  Source& source = m_sources[pin];
  source.streaming = false;
  source.signal = nullptr;
  source.value = stored;
  if (!m_open) return;
  if (m_pos >= m_options.block_size) StartBlock();
  FillFrom(pin, m_pos);
  Deliver(pin, STATUS_ONCE);
}

void HostedModule::SetList(int32_t pin, int16_t item) {
  if (pin < 0 || pin >= static_cast<int32_t>(m_pins.size()) || !m_pins[pin].IsList()) {
    throw HostError(HostError::Kind::kPin, "pin " + std::to_string(pin) + " is no list");
  }
  m_sources[pin].item = item;
  m_lists[pin] = item;
  if (!m_open) return;
  if (int16_t* member = ListMember(pin)) *member = item;
  Deliver(pin, STATUS_ONCE);
}

void HostedModule::SetSignal(int32_t pin, Signal signal) {
  if (pin < 0 || pin >= static_cast<int32_t>(m_pins.size()) || !m_pins[pin].IsInput() ||
      !m_pins[pin].IsAudio()) {
    throw HostError(HostError::Kind::kPin, "pin " + std::to_string(pin) + " takes no signal");
  }
  Source& source = m_sources[pin];
  source.streaming = true;
  source.signal = std::move(signal);
  if (!m_open) return;
  if (m_pos >= m_options.block_size) StartBlock();
  FillFrom(pin, m_pos);
  Deliver(pin, STATUS_RUN);
}

void HostedModule::SetStream(int32_t pin, const float* samples, int64_t length) {
  const int64_t start = m_open ? m_clock : 0;
  SetSignal(pin, [samples, length, start](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      const int64_t k = clock + i - start;
      out[i] = length <= 0 ? 0.0f : samples[std::clamp<int64_t>(k, 0, length - 1)];
    }
  });
}

void HostedModule::SendPinStatus(int32_t pin, int32_t status) {
  if (!m_open) return;
  if (m_pos >= m_options.block_size) StartBlock();
  Deliver(pin, status);
}

void HostedModule::SendEvent(const ModuleEvent& event) {
  if (!m_open) return;
  if (m_pos >= m_options.block_size) StartBlock();
  WakeForEvent();
  ModuleEvent copy = event;
  CallScope scope(this);
  m_block->event_entry(m_block->module_object, &copy);
}

void HostedModule::Deliver(int32_t pin, int32_t status) {
  const int32_t reported = m_options.reported_pin_count >= 0 ? m_options.reported_pin_count
                                                             : static_cast<int32_t>(m_pins.size());
  if (pin < 0 || pin >= reported) return;  // the host holds no such pin
  ModuleEvent event;
  std::memset(&event, 0, sizeof event);
  event.time_stamp = static_cast<int32_t>(m_clock);
  event.event_type = ET_PIN_STATUS;
  event.arg_a = status;
  event.arg_ptr = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
  SendEvent(event);
}

void HostedModule::WakeForEvent() {
  if (m_asleep) Resume();
}

void HostedModule::Resume() {
  m_asleep = false;
  ++m_record.resumes;
  Dispatch(MD_RESUME);
}

void HostedModule::StartBlock() {
  m_block_start = m_clock;
  m_pos = 0;
  m_block_started = true;
  for (size_t i = 0; i < m_pins.size(); ++i) {
    if (m_pins[i].IsInput() && m_pins[i].IsAudio()) FillFrom(static_cast<int32_t>(i), 0);
  }
}

void HostedModule::FillFrom(int32_t pin, int32_t from) {
  float* buffer = Buffer(pin);
  const int32_t n = m_options.block_size - from;
  if (buffer == nullptr || n <= 0) return;
  const Source& source = m_sources[pin];
  if (source.streaming && source.signal) {
    source.signal(m_block_start + from, buffer + from, n);
  } else {
    std::fill(buffer + from, buffer + from + n, source.value);
  }
}

void HostedModule::Run(int64_t n, float* out) {
  if (!m_open) Open();
  // After Close the block is gone: there is nothing left to call.
  if (!m_open) throw HostError(HostError::Kind::kProtocol, "run after the module was closed");
  const int32_t main = MainOutput();
  int64_t done = 0;
  while (done < n) {
    if (!m_block_started || m_pos >= m_options.block_size) StartBlock();
    const int32_t count =
        static_cast<int32_t>(std::min<int64_t>(n - done, m_options.block_size - m_pos));
    if (m_asleep) {
      for (size_t i = 0; i < m_pins.size(); ++i) {
        if (m_pins[i].IsInput() || !m_pins[i].IsAudio()) continue;
        float* buffer = Buffer(static_cast<int32_t>(i));
        std::fill(buffer + m_pos, buffer + m_pos + count, m_last_out[i]);
      }
    } else {
      CallProcess(m_pos, count);
      for (size_t i = 0; i < m_pins.size(); ++i) {
        if (m_pins[i].IsInput() || !m_pins[i].IsAudio()) continue;
        m_last_out[i] = Buffer(static_cast<int32_t>(i))[m_pos + count - 1];
      }
      if (m_sleep_asked && m_options.honour_sleep) m_asleep = true;
    }
    if (out != nullptr && main >= 0) {
      std::copy(Buffer(main) + m_pos, Buffer(main) + m_pos + count, out + done);
    }
    m_pos += count;
    m_clock += count;
    done += count;
  }
}

CallProbe& HostedModule::AttachProbe(const ProbeOptions& options) {
  m_probe = std::make_unique<CallProbe>(*this, options);
  return *m_probe;
}

void HostedModule::CallProcess(int32_t start, int32_t count) {
  if (!m_open) throw HostError(HostError::Kind::kProtocol, "process call on a module not open");
  if (m_observer) m_observer(true, start, count);
  CallProbe* const probe = m_probe.get();
  if (probe != nullptr) probe->Before(start, count);
  m_sleep_asked = false;
  m_in_process = true;
  {
    CallScope scope(this);
    if (probe != nullptr && probe->Options().timing) {
      // Nothing but the call between the two readings of the clock.
      const CallProbe::Clock::time_point t0 = CallProbe::Clock::now();
      m_block->process_entry(m_block->module_object, start, count);
      const CallProbe::Clock::time_point t1 = CallProbe::Clock::now();
      probe->AddCallTime(t1 - t0);
    } else {
      m_block->process_entry(m_block->module_object, start, count);
    }
  }
  m_in_process = false;
  ++m_record.process_calls;
  if (probe != nullptr) probe->After(start, count);
  if (m_observer) m_observer(false, start, count);
}

void HostedModule::RunInCalls(int64_t n, int32_t max_call, float* out) {
  const int64_t step = std::max<int32_t>(max_call, 1);
  for (int64_t done = 0; done < n; done += step) {
    const int64_t count = std::min(step, n - done);
    Run(count, out != nullptr ? out + done : nullptr);
  }
}

void HostedModule::Violation(const std::string& what) {
  m_record.violations.push_back("at clock " + std::to_string(m_clock) + ": " + what);
}

intptr_t HostedModule::Callback(void* block, int32_t opcode, int32_t index, int32_t value,
                                void* ptr, float) {
  HostedModule* host = t_current;
  if (host == nullptr) return 0;
  // The host's own work in answering is not the module's allocation.
  HeapCounter::Pause not_the_module;
  if (block != host->m_block) {
    host->Violation("host callback with a block that is not the caller's");
    return 0;
  }
  return host->Answer(opcode, index, value, ptr);
}

intptr_t HostedModule::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
  const int32_t held = static_cast<int32_t>(m_pins.size());
  switch (opcode) {
    case HC_PIN_STATUS: {
      const int64_t clock = static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr));
      m_record.statuses.push_back({index, value, clock, m_clock});
      if (index < 0 || index >= held || m_pins[index].IsInput()) {
        Violation("status " + std::to_string(value) + " sent on pin " + std::to_string(index) +
                  ", which is no output");
      }
      if (clock != static_cast<int32_t>(m_clock)) {
        Violation("status sent for clock " + std::to_string(clock) + ", not the current clock");
      }
      if (value < STATUS_STOP || value > STATUS_RUN) {
        Violation("status value " + std::to_string(value) + " is none of STOP, ONCE, RUN");
      }
      return 0;
    }
    case HC_SAMPLE_CLOCK:
      return static_cast<int32_t>(m_clock);
    case HC_PIN_BUFFER:
      ++m_record.buffer_requests;
      if (index < 0 || index >= held || !m_pins[index].IsAudio()) {
        Violation("buffer asked for pin " + std::to_string(index) + ", which has none");
        return 0;
      }
      return reinterpret_cast<intptr_t>(Buffer(index));
    case HC_BUFFER_CLOCK:
      return static_cast<int32_t>(m_block_start);
    case HC_SLEEP:
      ++m_record.sleep_requests;
      m_record.last_sleep_clock = m_clock;
      if (m_in_process) m_sleep_asked = true;
      return 0;
    case HC_PIN_COUNT:
      ++m_record.pin_count_requests;
      return m_options.reported_pin_count >= 0 ? m_options.reported_pin_count : held;
    case HC_PROCESS_CHANGED:
      ++m_record.process_changes;
      return 0;
    default:
      Violation("unknown host opcode " + std::to_string(opcode));
      return 0;
  }
}
