/*
 * Plays the host for one module object. The constructor creates the object, checks its block and
 * describes its pins; Open hands over rate, block size and buffers; Run cuts the requested samples
 * into process calls that stay within a block. Inputs are written to their buffers before the
 * module hears of a change through Deliver and SendEvent. Calls from the module arrive at the
 * static Callback, which finds the object through t_current, checks the block's state and lets
 * Answer reply. Close ends it: m_block becomes null and the object cannot be reopened.
 */
#include "HostedModule.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "AlignedCall.h"
#include "HeapCounter.h"
#include "HostBlock.h"
#include "HostError.h"
#include "ModuleStage.h"
#include "PinLookup.h"

namespace {

constexpr int32_t kMaxDescribed = 4096;  // stops a module that never answers 0

// Per thread, so a callback is matched to its object only on the thread from which the host called
// the module.
thread_local HostedModule* t_current = nullptr;

// A describe-pin field left holding the host's tag was not written: 0.
template <typename T>
void Untag(T& field) {
  // memcpy reads the raw bytes whatever the field's type, so pointers and integers share one test.
  // A field that the module itself set to the tag's value counts as unwritten too.
  uint32_t word = 0;
  std::memcpy(&word, &field, sizeof word < sizeof field ? sizeof word : sizeof field);
  if (word != HostOptions::kRecordTag) return;
  if constexpr (sizeof field > sizeof word) {
    // A 64-bit pointer: tagged in both halves.
    uint32_t high = 0;
    std::memcpy(&high, reinterpret_cast<const char*>(&field) + sizeof word, sizeof high);
    if (high != HostOptions::kRecordTag) return;
  }
  std::memset(&field, 0, sizeof field);
}

}  // namespace

// Marks this object as the one whose calls into the module are under way, so
// that the callback can find it; nests for callbacks that call back in.
class HostedModule::CallScope {
 public:
  explicit CallScope(HostedModule* host) : m_previous(t_current) { t_current = host; }
  ~CallScope() { t_current = m_previous; }

 private:
  // Restored at the end, so that after a nested call the outer object is current again, or none
  // after the outermost.
  HostedModule* m_previous;
};

HostedModule::HostedModule(const ModuleLibrary& library, const HostOptions& options)
    : m_options(options) {
  // Reserved here so that recording the first 4096 statuses and 64 violations does not regrow the
  // vectors while the module runs.
  m_record.statuses.reserve(4096);
  m_record.violations.reserve(64);
  if (options.clock_near_wrap) {
    // The wrap falls two and a half blocks in, inside a block.
    const int64_t block = std::max<int32_t>(options.block_size, 1);
    // With a block size of 64 the origin is 2147483487: host clock 160 reads as 2147483647 and 161
    // as -2147483648, which is 33 samples into the third block.
    m_clock_origin = (int64_t{1} << 31) - 2 * block - block / 2 - 1;
  }
  {
    ModuleStage::Set("create");
    // Creation runs module code that may already call back, so the scope has to be in place.
    // m_block is assigned only when makeModule has returned.
    CallScope scope(this);
    // A record of the host's own for the description, as the host reads it
    // before it makes each object.
    ModuleProperties properties;
    std::memset(&properties, options.prefilled_records ? 0xA5 : 0, sizeof properties);
    AlignedCall::Call(options.stack_offset, library.PropertiesEntry(), 0, &properties);
    m_block = static_cast<SEModuleHostBlock*>(
        AlignedCall::Call(options.stack_offset, library.MakeEntry(), 0, MK_SIGNAL,
                          &HostedModule::Callback, options.host_value));
  }
  if (m_block == nullptr) {
    throw HostError(HostError::Kind::kNotModule,
                    library.Path() + ": not a module: makeModule refused to create an object");
  }
  // Checked before the host reads the block or calls through it. A throw here leaves the
  // constructor unfinished, so the destructor does not run and no MD_CLOSE goes through a refused
  // block.
  const std::string fault = HostBlock::ModuleFault(m_block);
  if (!fault.empty()) {
    throw HostError(HostError::Kind::kNotModule,
                    library.Path() + ": not a module: " + kBadBlock + ": " + fault);
  }
  // These three are taken before the first Dispatch, because a callback made during it is already
  // checked against them. m_empty_routine is the routine at creation; RoutineSelected reports
  // whether another one has taken its place.
  m_empty_routine = m_block->process_entry;
  m_made = *m_block;
  m_told = reinterpret_cast<const void*>(m_empty_routine);
  FindBinding();
  ModuleStage::Set("describe");
  DescribePins();
}

HostedModule::~HostedModule() {
  Close();
}

// The object's bound-routine record, read once: its address stays for the
// object's life, and the host compares it with process_entry at every callback.
void HostedModule::FindBinding() {
  // The answer is a plain integer used as an address, so it is tested for null and readability
  // before use, and so is the record it names. If either test fails m_binding is not set here, and
  // CallbackFault skips the binding checks while it is null.
  const auto* info = reinterpret_cast<const ProcessBindingInfo*>(Dispatch(MD_PROCESS_BINDING));
  if (info == nullptr || !HostBlock::Readable(info, sizeof *info)) return;
  if (info->binding != nullptr && HostBlock::Readable(info->binding, sizeof *info->binding)) {
    m_binding = info->binding;
  }
}

void HostedModule::DescribePins() {
  // j counts the module's descriptions, while pin.index counts only pins that are not GUI-only.
  // With descriptions 0, 1 and 2 of which 1 is GUI-only, description 2 becomes pin 1.
  for (int32_t j = 0; j < kMaxDescribed; ++j) {
    SEPinProperties properties;
    std::memset(&properties, m_options.prefilled_records ? 0xA5 : 0, sizeof properties);
    if (Dispatch(MD_DESCRIBE_PIN, j, 0, &properties) == 0) break;
    if (m_options.prefilled_records) {
      // The module is expected to leave this field alone, so any value but the tag shows a write.
      if (static_cast<uint32_t>(properties.reserved) != HostOptions::kRecordTag) {
        Violation("describing pin " + std::to_string(j) + " wrote the record's reserved field");
      }
      Untag(properties.value_address);
      Untag(properties.direction);
      Untag(properties.datatype);
      Untag(properties.label);
      Untag(properties.default_text);
      Untag(properties.type_detail);
      Untag(properties.flags);
    }
    PinInfo pin = MakePinInfo(j, properties);
    if (pin.IsGuiOnly()) continue;
    pin.index = static_cast<int32_t>(m_pins.size());
    m_pins.push_back(pin);
  }
  // Copies are made only when the last pin is marked as repeating. A last pin "In" with two extra
  // repeats adds "In #2" and "In #3". The copies have no member in the module, hence the null
  // value_address, which Open skips.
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
  LayOutPins();
}

// The pins the host holds, their buffers (shared in place), start values and items.
void HostedModule::LayOutPins() {
  const size_t n = m_pins.size();
  // With 5 pins and 1 missing the host holds pins 0 to 3. A reported count of 3 lowers that to 3,
  // while a reported count of 9 leaves it at 4. Pins past m_held stay in m_pins as described but
  // not held.
  m_held = std::max<int32_t>(static_cast<int32_t>(n) - std::max(m_options.missing_pins, 0), 0);
  if (m_options.reported_pin_count >= 0) m_held = std::min(m_held, m_options.reported_pin_count);
  m_sources.assign(n, Source{});
  std::vector<int32_t> buffer_of(n, -1);  // per pin: whose buffer it uses
  m_lists.assign(n, 0);
  m_last_out.assign(n, 0.0f);
  std::vector<int32_t> inputs;  // audio inputs held, in order, for in-place outputs
  size_t outputs = 0;
  for (size_t i = 0; i < n; ++i) {
    const PinInfo& pin = m_pins[i];
    const int32_t index = static_cast<int32_t>(i);
    if (pin.IsAudio()) {
      buffer_of[i] = index;
      if (m_options.in_place && Holds(index)) {
        if (pin.IsInput()) {
          // Outputs take the inputs seen so far, one each and in order: for in 0, in 1, out 2, out
          // 3, out 4, output 2 uses buffer 0, output 3 uses buffer 1 and output 4 keeps its own.
          // An output that comes before the inputs also keeps its own.
          inputs.push_back(index);
        } else if (outputs < inputs.size()) {
          buffer_of[i] = inputs[outputs++];
        }
      }
      // Samples are stored as a tenth of the voltage, so a default of 5 volts becomes 0.5.
      if (pin.IsInput()) m_sources[i].value = static_cast<float>(pin.DefaultVolts() / 10.0);
    } else if (pin.IsList()) {
      m_sources[i].item = pin.DefaultItem();
      m_lists[i] = m_sources[i].item;
    }
  }
  m_buffers.Assign(buffer_of, m_options.block_size);
}

// Owner gives -1 for a pin out of range, so testing it first also protects the access to m_pins.
int32_t HostedModule::SharedInput(int32_t pin) const {
  const int32_t owner = m_buffers.Owner(pin);
  if (owner < 0 || m_pins[pin].IsInput()) return -1;
  return owner != pin ? owner : -1;
}

bool HostedModule::RoutineSelected() const {
  return m_block != nullptr && m_block->process_entry != m_empty_routine;
}

int32_t HostedModule::ModuleClock(int64_t clock) const {
  // The module's clock is 32 bits wide and wraps; the host's does not.
  return static_cast<int32_t>(static_cast<uint32_t>(m_clock_origin + clock));
}

// After Close there is no block and the answer is 0. The scope is what lets callbacks made during
// the call find this object.
intptr_t HostedModule::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
  if (m_block == nullptr) return 0;
  CallScope scope(this);
  return AlignedCall::Call(m_options.stack_offset, m_block->dispatch_entry, m_block, opcode, index,
                           value, ptr, opt);
}

// Does nothing when already open or after Close. The module learns sample rate and block size
// before MD_OPEN, and the pin members are written after it, so its own opening code runs without
// the host's buffer pointers.
void HostedModule::Open() {
  if (m_block == nullptr || m_open) return;
  ModuleStage::Set("open");
  Dispatch(MD_SET_SAMPLE_RATE, 0, 0, nullptr, m_options.sample_rate);
  Dispatch(MD_SET_BLOCK_SIZE, 0, m_options.block_size);
  Dispatch(MD_OPEN);
  // Only the members of the pins it holds: the others stay as the module set them.
  for (int32_t i = 0; i < m_held; ++i) {
    const PinInfo& pin = m_pins[i];
    if (pin.value_address == nullptr) continue;
    if (pin.IsAudio()) *static_cast<float**>(pin.value_address) = Buffer(i);
    if (pin.IsList()) *static_cast<int16_t*>(pin.value_address) = m_lists[i];
  }
  // Has to be set before the first statuses go out, because SendEvent drops events while it is
  // false. StartBlock comes before them too, so that the inputs already hold their samples.
  m_open = true;
  StartBlock();
  if (!m_options.initial_statuses) return;
  if (m_options.late_statuses) {
    // Run delivers them after its first process call. Until then Deliver holds back single
    // changes, whose effect is in m_sources and m_lists anyway.
    m_first_statuses_due = true;
    return;
  }
  DeliverFirstStatuses();
}

std::vector<int32_t> HostedModule::FirstStatusPins() const {
  std::vector<int32_t> pins;
  for (int32_t i = 0; i < m_held; ++i) {
    if (m_pins[i].IsInput() || m_options.output_statuses) pins.push_back(i);
  }
  switch (m_options.status_order) {
    case HostOptions::StatusOrder::kPinOrder:
      break;
    case HostOptions::StatusOrder::kReversed:
      std::reverse(pins.begin(), pins.end());
      break;
    case HostOptions::StatusOrder::kShuffled: {
      // The state is seeded afresh on every call, so a seed gives the same order each time. The
      // loop swaps each place from the last down with one at or before it, chosen from the upper
      // bits of the state, since the low bits of such a generator repeat quickly.
      uint64_t state = m_options.status_seed;
      for (size_t i = pins.size(); i > 1; --i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(pins[i - 1], pins[(state >> 33) % i]);
      }
      break;
    }
  }
  return pins;
}

void HostedModule::DeliverFirstStatuses() {
  // Cleared first, or Deliver would hold back every status sent below.
  m_first_statuses_due = false;
  for (int32_t i : FirstStatusPins()) {
    // Outputs start as stopped; an input with a signal is running, and any other input, lists
    // included, has one fixed value.
    const int32_t status = !m_pins[i].IsInput()     ? STATUS_STOP
                           : m_sources[i].streaming ? STATUS_RUN
                                                    : STATUS_ONCE;
    Deliver(i, status);
  }
}

void HostedModule::Close() {
  if (m_block == nullptr) return;
  ModuleStage::Set("close");
  Dispatch(MD_CLOSE);
  // Cleared only after the dispatch, because callbacks during MD_CLOSE are still compared with the
  // block. A second Close, such as the destructor's, then returns at once.
  m_block = nullptr;
  m_open = false;
}

int32_t HostedModule::FindPin(const std::string& name) const {
  return PinLookup(m_pins).Find(name);
}

int32_t HostedModule::PinIndex(const std::string& name) const {
  return PinLookup(m_pins).Index(name);
}

// Looks through all described pins, so the result may be a pin the host does not hold; Run tests
// that separately.
int32_t HostedModule::MainOutput() const {
  for (const PinInfo& pin : m_pins) {
    if (!pin.IsInput() && pin.IsAudio()) return pin.index;
  }
  return -1;
}

// Null also for a held list pin without a member in the module, such as an added copy.
int16_t* HostedModule::ListMember(int32_t pin) {
  if (!Holds(pin) || !m_pins[pin].IsList()) return nullptr;
  return static_cast<int16_t*>(m_pins[pin].value_address);
}

// Before Open the value is only remembered, and Open's StartBlock writes it into the buffer.
// Afterwards it takes effect at the current position: with a block of 64 and m_pos 40, samples 40
// to 63 change and 0 to 39 stay.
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
  // At the end of a block nothing is left to fill, so the next block starts now and the change
  // applies from its first sample.
  if (m_pos >= m_options.block_size) StartBlock();
  // The buffer is filled before the status goes out, so a module that reads its input while
  // handling the event sees the new value.
  FillFrom(pin, m_pos);
  Deliver(pin, STATUS_ONCE);
}

void HostedModule::SetList(int32_t pin, int16_t item) {
  if (pin < 0 || pin >= static_cast<int32_t>(m_pins.size()) || !m_pins[pin].IsList()) {
    throw HostError(HostError::Kind::kPin, "pin " + std::to_string(pin) + " is no list");
  }
  m_sources[pin].item = item;
  // Kept apart from the module's member, so an item chosen before Open is written there by Open.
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
  // The signal gets the host's 64-bit clock, which does not wrap, and is asked again at every
  // block start. An empty one falls back to the pin's stored value.
  source.streaming = true;
  source.signal = std::move(signal);
  if (!m_open) return;
  if (m_pos >= m_options.block_size) StartBlock();
  FillFrom(pin, m_pos);
  Deliver(pin, STATUS_RUN);
}

void HostedModule::SetStream(int32_t pin, const float* samples, int64_t length) {
  // Sample 0 belongs to the clock at this moment, or to 0 before Open. With start 500 and length
  // 100, clock 500 reads samples[0], and from clock 599 on samples[99] is held. Only the pointer
  // is captured, so the array must live as long as the pin uses it.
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
  // The event belongs to the next sample to be processed, so a finished block is replaced first;
  // buffers and HC_BUFFER_CLOCK then describe the block to come.
  if (m_pos >= m_options.block_size) StartBlock();
  WakeForEvent();
  // The module gets the address of a copy, so whatever it writes there does not reach the caller's
  // event.
  ModuleEvent copy = event;
  CallScope scope(this);
  AlignedCall::Call(m_options.stack_offset, m_block->event_entry, m_block->module_object, &copy);
}

void HostedModule::Deliver(int32_t pin, int32_t status) {
  // A host that reports more pins than it holds still delivers to those.
  const int32_t reported =
      m_options.reported_pin_count >= 0 ? m_options.reported_pin_count : m_held;
  if (pin < 0 || pin >= reported) return;  // the host holds no such pin
  // With 5 described pins, 4 held and 6 reported, pin 4 is dropped because it is described but not
  // held, while pin 5, unknown to m_pins, still gets its event.
  if (pin < static_cast<int32_t>(m_pins.size()) && !Holds(pin)) return;
  // Before the first statuses are due, a change is part of them.
  if (m_first_statuses_due) return;
  ModuleEvent event;
  std::memset(&event, 0, sizeof event);
  event.time_stamp = ModuleClock();
  event.event_type = ET_PIN_STATUS;
  event.arg_a = status;
  // The pin number travels as an integer in the pointer field; there is no object behind it.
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
    // Refilled at every block even for a constant value, since an output sharing the buffer may
    // have overwritten it. Outputs keep what the last block left.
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
  // Open does nothing once the block is gone, so m_open is still false after it and the next test
  // reports the misuse.
  if (!m_open) Open();
  // After Close the block is gone: there is nothing left to call.
  if (!m_open) throw HostError(HostError::Kind::kProtocol, "run after the module was closed");
  const int32_t main = MainOutput();
  int64_t done = 0;
  while (done < n) {
    if (!m_block_started || m_pos >= m_options.block_size) StartBlock();
    // A call does not cross a block's end. With blocks of 64, Run(100) makes calls of 64 and 36
    // samples, and a second Run(100) goes on at position 36 with 28, 64 and 8.
    const int32_t count =
        static_cast<int32_t>(std::min<int64_t>(n - done, m_options.block_size - m_pos));
    // Read before the call, so a routine selected during it counts from the next piece on. Until
    // one is selected, out receives zeros whatever the buffer holds.
    const bool told = RoutineSelected();
    if (m_asleep) {
      // A sleeping module is not called; each held audio output repeats the last sample it had.
      for (int32_t i = 0; i < m_held; ++i) {
        if (m_pins[i].IsInput() || !m_pins[i].IsAudio()) continue;
        float* buffer = Buffer(i);
        std::fill(buffer + m_pos, buffer + m_pos + count, m_last_out[i]);
      }
    } else {
      CallProcess(m_pos, count);
      for (int32_t i = 0; i < m_held; ++i) {
        if (m_pins[i].IsInput() || !m_pins[i].IsAudio()) continue;
        m_last_out[i] = Buffer(i)[m_pos + count - 1];
      }
      // Sleep begins only after the call in which it was asked has finished, and lasts until an
      // event wakes the module.
      if (m_sleep_asked && m_options.honour_sleep) m_asleep = true;
    }
    if (out != nullptr && main >= 0) {
      if (told && Holds(main)) {
        std::copy(Buffer(main) + m_pos, Buffer(main) + m_pos + count, out + done);
      } else {
        std::fill(out + done, out + done + count, 0.0f);
      }
    }
    // Clock and position move on before late statuses go out, so these carry the time after the
    // first call: 64 samples past the start if that call covered 64.
    m_pos += count;
    m_clock += count;
    done += count;
    if (m_first_statuses_due) DeliverFirstStatuses();
  }
}

void HostedModule::AddObserver(CallObserver& observer) {
  // Only the address is kept, so an observer has to be removed before it is destroyed.
  m_observers.push_back(&observer);
  m_timed = m_timed || observer.TimesCalls();
  observer.Attach(Observed(), State(0, 0));
}

void HostedModule::RemoveObserver(CallObserver& observer) {
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), &observer),
                    m_observers.end());
  // Worked out anew, because another timing observer may remain.
  m_timed = std::any_of(m_observers.begin(), m_observers.end(),
                        [](const CallObserver* o) { return o->TimesCalls(); });
}

void HostedModule::CallProcess(int32_t start, int32_t count) {
  if (!m_open) throw HostError(HostError::Kind::kProtocol, "process call on a module not open");
  ModuleStage::Set("process");
  if (!m_observers.empty()) {
    const CallState before = State(start, count);
    for (CallObserver* observer : m_observers) observer->BeforeCall(before);
  }
  // Cleared right before the call, so only a request made during this one can put the module to
  // sleep.
  m_sleep_asked = false;
  m_in_process = true;
  {
    CallScope scope(this);
    if (m_timed) {
      // Nothing but the call between the two readings of the clock.
      const CallObserver::Clock::time_point t0 = CallObserver::Clock::now();
      // The entry is read from the block at each call, so a routine the module has exchanged is
      // used from the next call on.
      AlignedCall::Call(m_options.stack_offset, m_block->process_entry, m_block->module_object,
                        start, count);
      const CallObserver::Clock::time_point t1 = CallObserver::Clock::now();
      for (CallObserver* observer : m_observers) {
        if (observer->TimesCalls()) observer->CallTime(t1 - t0);
      }
    } else {
      AlignedCall::Call(m_options.stack_offset, m_block->process_entry, m_block->module_object,
                        start, count);
    }
  }
  m_in_process = false;
  ++m_record.process_calls;
  if (m_observers.empty()) return;
  const CallState after = State(start, count);
  // Reverse order, so observers nest: with A added before B the sequence is A before, B before,
  // the call, B after, A after.
  for (auto o = m_observers.rbegin(); o != m_observers.rend(); ++o) (*o)->AfterCall(after);
}

// The pins held, as every observer sees them.
ObservedPins HostedModule::Observed() {
  ObservedPins observed;
  observed.block_size = m_options.block_size;
  observed.buffers = &m_buffers;
  for (int32_t i = 0; i < m_held; ++i) {
    const PinInfo& pin = m_pins[i];
    if (pin.IsAudio()) {
      ObservedPins::Audio audio;
      audio.pin = i;
      audio.label = pin.label;
      audio.buffer = Buffer(i);
      audio.input = pin.IsInput();
      audio.shared = SharedInput(i) >= 0;
      // An input counts as shared when some held output uses its buffer. For an output the loop
      // does not run and the line above decides.
      for (int32_t k = 0; audio.input && k < m_held; ++k) audio.shared |= SharedInput(k) == i;
      observed.audio.push_back(audio);
    }
    if (pin.IsList() && pin.value_address != nullptr) {
      observed.lists.push_back({i, pin.label, ListMember(i)});
    }
  }
  return observed;
}

CallState HostedModule::State(int32_t start, int32_t count) const {
  CallState state;
  state.start = start;
  state.count = count;
  state.clock = m_clock;
  if (m_block != nullptr)
    state.process_entry = reinterpret_cast<const void*>(m_block->process_entry);
  state.routine_selected = RoutineSelected();
  state.process_changes = m_record.process_changes;
  // A pointer to the live list, so violations recorded later show through a state taken earlier.
  state.violations = &m_record.violations;
  return state;
}

void HostedModule::RunInCalls(int64_t n, int32_t max_call, float* out) {
  // A limit of 0 or less becomes 1, so the loop advances. With n 100 and a limit of 48 the pieces
  // are 48, 48 and 4, and Run may cut them further at block ends.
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
  // The function is static and is handed no host object, so the caller is found through t_current.
  // Outside any call scope there is none, and the answer is 0.
  HostedModule* host = t_current;
  if (host == nullptr) return 0;
  // The host's own work in answering is not the module's allocation.
  HeapCounter::Pause not_the_module;
  // Has to come before CheckCallbackState, which reads the state of m_block and would otherwise
  // judge this object by another caller's message.
  if (block != host->m_block) {
    host->Violation("host callback with a block that is not the caller's");
    return 0;
  }
  host->CheckCallbackState(opcode);
  return host->Answer(opcode, index, value, ptr);
}

void HostedModule::CheckCallbackState(int32_t opcode) {
  const std::string fault = HostBlock::CallbackFault(*m_block, m_made, m_binding, m_told, opcode);
  // Updated after the comparison: done earlier, every HC_PROCESS_CHANGED would find process_entry
  // equal to m_told and be reported.
  if (opcode == HC_PROCESS_CHANGED) m_told = reinterpret_cast<const void*>(m_block->process_entry);
  if (fault.empty()) return;
  Violation(fault);
  for (CallObserver* observer : m_observers) observer->CallbackFault(m_record.violations.back());
}

intptr_t HostedModule::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
  const int32_t held = m_held;
  switch (opcode) {
    case HC_PIN_STATUS: {
      // The module's 32-bit clock, placed on the host's own clock by its
      // distance from the module's clock now (the difference wraps with it).
      const int32_t named = static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr));
      // If the module's clock is now -2147483648 and it names 2147483647, the unsigned difference
      // is 0xFFFFFFFF, so ahead is -1: one sample earlier, across the wrap.
      const int32_t ahead =
          static_cast<int32_t>(static_cast<uint32_t>(named) - static_cast<uint32_t>(ModuleClock()));
      const int64_t clock = m_clock + ahead;
      // Recorded before the checks, so a status that breaks a rule appears in the record along
      // with its violations.
      m_record.statuses.push_back({index, value, clock, m_clock});
      if (index < 0 || index >= held || m_pins[index].IsInput()) {
        Violation("status " + std::to_string(value) + " sent on pin " + std::to_string(index) +
                  ", which is no output");
      }
      if (ahead != 0) {
        Violation("status sent for clock " + std::to_string(named) + ", not the current clock");
      }
      if (value < STATUS_STOP || value > STATUS_RUN) {
        Violation("status value " + std::to_string(value) + " is none of STOP, ONCE, RUN");
      }
      return 0;
    }
    case HC_SAMPLE_CLOCK:
      // During a process call this is the clock of the call's first sample, since Run advances
      // m_clock afterwards. HC_BUFFER_CLOCK below answers with the first sample of the whole
      // block.
      return ModuleClock();
    case HC_PIN_BUFFER:
      ++m_record.buffer_requests;
      if (index < 0 || index >= held || !m_pins[index].IsAudio()) {
        Violation("buffer asked for pin " + std::to_string(index) + ", which has none");
        return 0;
      }
      return reinterpret_cast<intptr_t>(Buffer(index));
    case HC_BUFFER_CLOCK:
      return ModuleClock(m_block_start);
    case HC_SLEEP:
      ++m_record.sleep_requests;
      m_record.last_sleep_clock = m_clock;
      // A request made outside a process call, for example from an event, is counted but does not
      // put the module to sleep.
      if (m_in_process) m_sleep_asked = true;
      return 0;
    case HC_PIN_COUNT:
      ++m_record.pin_count_requests;
      // May differ from the pins held on purpose; the pin checks above go by m_held, not by this
      // number.
      return m_options.reported_pin_count >= 0 ? m_options.reported_pin_count : m_held;
    case HC_PROCESS_CHANGED:
      // Only counted here; CheckCallbackState has already compared the routine and noted it in
      // m_told.
      ++m_record.process_changes;
      return 0;
    default:
      Violation("unknown host opcode " + std::to_string(opcode));
      return 0;
  }
}
