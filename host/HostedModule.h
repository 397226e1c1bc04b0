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
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../sdk/SEHostRecords.h"
#include "CallProbe.h"
#include "ModuleLibrary.h"
#include "PinInfo.h"

struct HostOptions {
  float sample_rate = 44100.0f;
  int32_t block_size = 1024;
  // Copies of a repeating last pin that the host keeps beyond the described pins.
  int32_t extra_repeats = 0;
  // The pin count answered to HC_PIN_COUNT; negative: the pins the host holds.
  int32_t reported_pin_count = -1;
  bool honour_sleep = true;
  int32_t host_value = 0;
  // Deliver each input pin's status right after open.
  bool initial_statuses = true;
  // What a probe carried from construction on watches; nothing: no probe.
  ProbeOptions probe;
};

// What the module asked of the host, for tests and the validator to read.
struct HostRecord {
  struct Status {
    int32_t pin;
    int32_t status;
    int64_t clock;       // the clock the module named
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
  // Signal source: fills out[0..n) with the pin's stored values from `clock` on.
  using Signal = std::function<void(int64_t clock, float* out, int32_t n)>;
  // Called around every process call (before: true, then false).
  using CallObserver = std::function<void(bool before, int32_t start, int32_t count)>;

  // Creates the object (makeModule kind 1) and reads its pin descriptions.
  // Throws HostError kNotModule if the library refuses to make it.
  HostedModule(const ModuleLibrary& library, const HostOptions& options = {});
  ~HostedModule();
  HostedModule(const HostedModule&) = delete;
  HostedModule& operator=(const HostedModule&) = delete;

  // Sample rate, block size, open; writes the buffer addresses and list values
  // into the module's members, then delivers every input pin's status.
  void Open();
  // Dispatcher opcode 1; the object is gone afterwards.
  void Close();
  bool IsOpen() const { return m_open; }

  const std::vector<PinInfo>& Pins() const { return m_pins; }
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
  // out when it is not null.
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
  float* Buffer(int32_t pin);  // the pin's buffer (block_size floats), or null
  int16_t* ListMember(int32_t pin);
  int64_t Clock() const { return m_clock; }
  int32_t BlockOffset() const { return m_pos; }
  bool Asleep() const { return m_asleep; }
  void Resume();
  const HostOptions& Options() const { return m_options; }
  const HostRecord& Record() const { return m_record; }
  HostRecord& Record() { return m_record; }
  void SetCallObserver(CallObserver observer) { m_observer = std::move(observer); }
  // Carries a probe from now on (replacing one carried before).
  CallProbe& AttachProbe(const ProbeOptions& options);
  CallProbe* Probe() const { return m_probe.get(); }
  // True while every buffer's guard zone still holds its tag (nothing written past the ends).
  bool GuardsIntact() const;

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
  void StartBlock();
  void FillFrom(int32_t pin, int32_t from);
  void Deliver(int32_t pin, int32_t status);
  void WakeForEvent();
  void Violation(const std::string& what);

  HostOptions m_options;
  SEModuleHostBlock* m_block = nullptr;
  std::vector<PinInfo> m_pins;
  std::vector<Source> m_sources;
  std::vector<std::vector<float>> m_storage;  // per pin: guard, block, guard
  std::vector<int16_t> m_lists;               // per pin: the list value
  std::vector<float> m_last_out;              // per pin: last output sample
  bool m_open = false;
  bool m_block_started = false;
  bool m_asleep = false;
  bool m_sleep_asked = false;
  bool m_in_process = false;
  int64_t m_clock = 0;
  int64_t m_block_start = 0;
  int32_t m_pos = 0;
  CallObserver m_observer;
  HostRecord m_record;
  std::unique_ptr<CallProbe> m_probe;
};

// The tag written into guard zones and unwritten output: a quiet NaN with a payload.
float HostGuardTag();
