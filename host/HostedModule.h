// One signal-processing module object, driven as the host drives it.
//
// The host holds one float buffer per DT_FSAMPLE pin, covering one block, and
// the list values. Every input pin has a source: a constant (stored value, the
// shown volts / 10) or a signal that streams. A change of source is delivered
// to the module at once, at the current sample clock, as a pin status:
// STATUS_ONCE after a constant changes, STATUS_RUN when a signal starts.
// Run() walks the clock through blocks and calls the current process routine;
// a Run that ends inside a block leaves the rest of the block for the next
// Run, so changes between Runs split the block at their sample.
//
// Sleep: after the module asks to sleep (HC_SLEEP) the host stops calling it
// and holds its outputs at their last value, until a status must be delivered;
// then it resumes the object (MD_RESUME) before the event.
//
// Observers (CallObserver, such as CallProbe) watch the process calls: each
// is told before every call in the order they were added, and after it in
// the reverse order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../sdk/SEHostRecords.h"
#include "CallObserver.h"
#include "HostBuffers.h"
#include "ModuleLibrary.h"
#include "PinInfo.h"

// How the host behaves. The defaults are the polite host; every other setting
// is a choice the host contract leaves to the host (HostBehaviour names them).
// Plain fields, so that a fuzzer can set them from bytes.
struct HostOptions {
  // Order of the first statuses, delivered after open.
  enum class StatusOrder : uint8_t { kPinOrder, kReversed, kShuffled };

  float sample_rate = 44100.0f;
  int32_t block_size = 1024;

  // Pins held. More than described: copies of a repeating last pin that the
  // host keeps beyond the described pins.
  int32_t extra_repeats = 0;
  // Fewer than described: the last missing_pins described pins are not held.
  // The host writes no member of a pin it does not hold, delivers no status
  // and hands out no buffer for it.
  int32_t missing_pins = 0;
  // The pin count answered to HC_PIN_COUNT; negative: the pins the host
  // holds. A count below that holds only the pins below it.
  int32_t reported_pin_count = -1;

  // Deliver the first statuses after open: one for each input pin held.
  bool initial_statuses = true;
  // The first statuses include the output pins held (STATUS_STOP each).
  bool output_statuses = false;
  StatusOrder status_order = StatusOrder::kPinOrder;
  uint32_t status_seed = 0;  // of the kShuffled order
  // No status before the first process call: the first statuses come after
  // the first call that Run makes; changes made until then (SetValue and the
  // like, SendPinStatus too) are held back and go with them.
  bool late_statuses = false;

  // Describe-pin requests in a record of the host's own, every byte
  // pre-filled with kRecordTag rather than zeroes. A field still holding the
  // tag afterwards was not written and reads as 0.
  bool prefilled_records = false;
  // Each audio output shares the buffer of the audio input of its rank (the
  // first output the first input's, and so on): processing in place.
  bool in_place = false;
  // Stop calling the module after it asks to sleep, until an event wakes it.
  bool honour_sleep = true;
  // The module's sample clock starts a few blocks before the signed 32-bit
  // wrap (opcodes 3 and 8 and event time stamps then wrap mid-block); the
  // host's own clock (Clock()) still counts from 0.
  bool clock_near_wrap = false;
  // 32-bit Windows: every entry (getModuleProperties, makeModule, dispatch,
  // process, event) called with its arguments this many bytes past a 16-byte
  // boundary (0, 4, 8, 12); negative: as the compiler calls. Elsewhere ignored.
  int32_t stack_offset = -1;

  int32_t host_value = 0;

  // As flags the tag reads IO_PRIVATE with IO_PATCH_STORE: a record whose
  // flags the module leaves alone still passes the describe-pin check.
  static constexpr uint32_t kRecordTag = 0xA5A5A5A5u;
};

// What the module asked of the host, for tests and the validator to read.
struct HostRecord {
  struct Status {
    int32_t pin;
    int32_t status;
    int64_t clock;       // the clock the module named, on the host's clock (Clock())
    int64_t host_clock;  // the host's clock when it was sent
  };
  std::vector<Status> statuses;  // HC_PIN_STATUS
  int64_t sleep_requests = 0;    // HC_SLEEP
  int64_t last_sleep_clock = -1;
  int64_t process_changes = 0;  // HC_PROCESS_CHANGED
  int64_t resumes = 0;          // MD_RESUME sent by the host
  int64_t process_calls = 0;
  int64_t pin_count_requests = 0;
  int64_t buffer_requests = 0;
  std::vector<std::string> violations;  // protocol faults, one line each
};

class HostedModule {
 public:
  static constexpr const char* kBadBlock = "makeModule returned a bad block";
  // Signal source: fills out[0..n) with the pin's stored values from `clock` on.
  using Signal = std::function<void(int64_t clock, float* out, int32_t n)>;

  // Creates the object (makeModule kind 1) and reads its pin descriptions.
  // Throws HostError kNotModule if the library refuses to make it, or makes a
  // block that is no object (the message then holds kBadBlock).
  HostedModule(const ModuleLibrary& library, const HostOptions& options = {});
  ~HostedModule();
  HostedModule(const HostedModule&) = delete;
  HostedModule& operator=(const HostedModule&) = delete;

  // Sample rate, block size, open; writes the buffer addresses and list values
  // into the members of the pins it holds, then delivers the first statuses
  // (as the options say).
  void Open();
  // Dispatcher opcode 1; the object is gone afterwards.
  void Close();
  bool IsOpen() const { return m_open; }

  // Every pin the module describes, plus the repeats the host keeps; the host
  // holds the first Held() of them.
  const std::vector<PinInfo>& Pins() const { return m_pins; }
  int32_t Held() const { return m_held; }
  bool Holds(int32_t pin) const { return pin >= 0 && pin < m_held; }
  // The input pin whose buffer this output shares (in place), or -1.
  int32_t SharedInput(int32_t pin) const;
  // The pins the first statuses go to, in the order the options give them.
  std::vector<int32_t> FirstStatusPins() const;
  // Host pin index for a name as PinLookup reads it; -1 if none.
  int32_t FindPin(const std::string& name) const;
  // Throws HostError kPin listing the pins when there is none.
  int32_t PinIndex(const std::string& name) const;
  // The first DT_FSAMPLE output pin, or -1.
  int32_t MainOutput() const;

  // Sources. Before Open they set the start values; after Open each is
  // delivered at once at the current clock.
  void SetValue(int32_t pin, float stored);
  void SetVolts(int32_t pin, double volts) { SetValue(pin, static_cast<float>(volts / 10.0)); }
  void SetList(int32_t pin, int16_t item);
  void SetSignal(int32_t pin, Signal signal);
  // Streams samples[0..length) from the current clock on, then holds the last one.
  void SetStream(int32_t pin, const float* samples, int64_t length);
  // Delivers a pin status event now without changing the source.
  void SendPinStatus(int32_t pin, int32_t status);
  // Delivers a raw event now (time stamp as given).
  void SendEvent(const ModuleEvent& event);

  // Processes n samples from the current clock; the main output's samples go to
  // out when it is not null: 0.0 where the module was not called on to write
  // them (an output the host does not hold, calls while the base's empty
  // routine is current: before any status, or when no status selects one).
  void Run(int64_t n, float* out = nullptr);
  // Processes n samples in calls of at most max_call samples each.
  void RunInCalls(int64_t n, int32_t max_call, float* out = nullptr);
  // One call of the current process routine at the current clock, observed
  // and probed as Run makes it; the clock stays where it is. For callers that
  // fill the buffers themselves.
  void CallProcess(int32_t start, int32_t count);

  // Raw access.
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  SEModuleHostBlock* Block() const { return m_block; }
  float* Buffer(int32_t pin) { return m_buffers.Buffer(pin); }  // block_size floats
  int16_t* ListMember(int32_t pin);
  // The host's clock: samples processed since open.
  int64_t Clock() const { return m_clock; }
  // The sample clock the module sees (opcode 3) at host clock `clock`.
  int32_t ModuleClock(int64_t clock) const;
  int32_t ModuleClock() const { return ModuleClock(m_clock); }
  // True once the module has made a routine of its own current: until then
  // the base's empty routine leaves the outputs as the host gave them.
  bool RoutineSelected() const;
  int32_t BlockOffset() const { return m_pos; }
  bool Asleep() const { return m_asleep; }
  void Resume();
  const HostOptions& Options() const { return m_options; }
  const HostRecord& Record() const { return m_record; }
  HostRecord& Record() { return m_record; }
  // Tells the observer of every process call from now on; it must outlive
  // the host, or be removed before it is gone.
  void AddObserver(CallObserver& observer);
  void RemoveObserver(CallObserver& observer);
  // True while every buffer's guard zone still holds its tag (nothing written past the ends).
  bool GuardsIntact() const { return m_buffers.GuardsIntact(); }

  // The host callback; finds the object through the thread's current call.
  static intptr_t SE_CDECL Callback(void* block, int32_t opcode, int32_t index, int32_t value,
                                    void* ptr, float opt);

 private:
  struct Source {
    bool streaming = false;
    float value = 0.0f;
    int16_t item = 0;
    Signal signal;
  };
  class CallScope;

  intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr);
  void DescribePins();
  void LayOutPins();
  void DeliverFirstStatuses();
  void StartBlock();
  void FillFrom(int32_t pin, int32_t from);
  void Deliver(int32_t pin, int32_t status);
  void WakeForEvent();
  void Violation(const std::string& what);
  void FindBinding();
  void CheckCallbackState(int32_t opcode);
  ObservedPins Observed();
  CallState State(int32_t start, int32_t count) const;

  HostOptions m_options;
  SEModuleHostBlock* m_block = nullptr;
  SEProcessEntry m_empty_routine = nullptr;   // process_entry as makeModule left it
  SEModuleHostBlock m_made{};                 // the block as makeModule left it
  const SEBoundRoutine* m_binding = nullptr;  // the object's bound routine (opcode 13), or null
  const void* m_told = nullptr;               // process_entry at the last HC_PROCESS_CHANGED
  std::vector<PinInfo> m_pins;
  std::vector<Source> m_sources;
  HostBuffers m_buffers;
  std::vector<int16_t> m_lists;   // per pin: the list value
  std::vector<float> m_last_out;  // per pin: last output sample
  bool m_open = false;
  bool m_block_started = false;
  bool m_asleep = false;
  bool m_sleep_asked = false;
  bool m_in_process = false;
  bool m_first_statuses_due = false;  // late statuses: after the first call
  int32_t m_held = 0;
  int64_t m_clock_origin = 0;  // the module's clock at host clock 0
  int64_t m_clock = 0;
  int64_t m_block_start = 0;
  int32_t m_pos = 0;
  std::vector<CallObserver*> m_observers;
  bool m_timed = false;  // an observer times the calls
  HostRecord m_record;
};
