// Base of every signal-processing module object.
//
// The host reaches an object through the three entries of its host-facing
// block (dispatch, process, event) and nothing else; the object reaches the
// host only through AskHost. The host makes one call at a time into an object.
#pragma once

#include <cstdint>

#include "SEHostRecords.h"

class SEPin;
class SEModule_base;

namespace se_detail {
template <class T>
struct MemberOf;
template <class M>
struct MemberOf<void (M::*)(int32_t, int32_t)> {
  using type = M;
};
template <class M>
struct MemberOf<void (M::*)()> {
  using type = M;
};
}  // namespace se_detail

// The plain cdecl address through which the host calls a module's process
// routine: SEProcessThunk<&Module::ProcessA>. The object arrives as the first
// argument (the block's module_object), whatever the compiler's member
// calling convention is.
template <auto Routine>
void SE_CDECL SEProcessThunk(void* object, int32_t start, int32_t count) {
  using M = typename se_detail::MemberOf<decltype(Routine)>::type;
  (static_cast<M*>(static_cast<SEModule_base*>(object))->*Routine)(start, count);
}

// The same for a routine named by an ET_CALL event.
template <auto Routine>
void SE_CDECL SECallThunk(void* object) {
  using M = typename se_detail::MemberOf<decltype(Routine)>::type;
  (static_cast<M*>(static_cast<SEModule_base*>(object))->*Routine)();
}

class SEModule_base {
 public:
  // Sets up the host-facing block; does not call the host. signature is the
  // host-defined constant of the deliverable.
  SEModule_base(HostCallback callback, int32_t host_value, uint32_t signature);
  SEModule_base(const SEModule_base&) = delete;
  SEModule_base& operator=(const SEModule_base&) = delete;

  // The virtual operations are declared in the host's slot order, which
  // access does not change: the hooks that a module overrides are protected
  // (the base calls them from the dispatcher, the event handler and the
  // pins); the dispatcher, the event handler and the sample-rate and
  // block-size accessors are public. Each hook says when it is called.
  virtual ~SEModule_base();

 protected:
  // From an event (ET_PIN_STATUS, through the pin's StatusChanged), the pin's
  // new status already stored.
  virtual void OnPinStatus(SEPin* pin);

 public:
  // The event entry, for each timed event at the current sample clock.
  virtual void HandleEvent(ModuleEvent* e);
  // The dispatch entry, for every request (MD_*).
  virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

 protected:
  // Dispatch MD_OPEN: builds the pins; an override calls it first.
  virtual void OnOpen();
  // Dispatch MD_CLOSE, right before the object destroys itself.
  virtual void OnClose();
  // Dispatch MD_SET_SAMPLE_RATE (its float argument), before or after open.
  virtual void SetSampleRate(float sample_rate);
  // Dispatch MD_SET_BLOCK_SIZE (its value argument), before or after open.
  virtual void SetBlockSize(int32_t block_size);

 public:
  // The rate and block size last set, else 44100 and 1024.
  virtual float SampleRate();
  virtual int32_t BlockSize();

 protected:
  // Dispatch MD_DESCRIBE_PIN (before or after open), and OnOpen for each pin
  // it builds: fills the record for pin index, false past the last pin.
  virtual bool DescribePin(int32_t index, SEPinProperties* properties);
  // Dispatch MD_RESUME: the host wakes the module, as after a sleep request;
  // an override calls it first.
  virtual void OnResume();
  // Dispatch MD_RESUME with an index above 0, right after OnResume.
  virtual void OnResumeArgument(int32_t argument);
  // From an event (ET_DATA): its time stamp, arg_a and the low 16 bits of arg_b.
  virtual void OnDataEvent(int32_t time_stamp, int32_t value, int16_t value16);
  // Dispatch MD_HOST_COMMAND: its value, index and pointer, in that order.
  virtual void OnHostCommand(int32_t value, int32_t index, void* ptr);

 public:
  SEModuleHostBlock* HostBlock() { return &m_host_block; }

  intptr_t AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  int32_t SampleClock();
  void GoToSleep();
  // The sleep countdown of a module whose output holds still: takes a call's
  // count off remaining (armed with the block size by the module) and asks
  // the host to sleep on every call once it has reached 0. remaining stops at
  // 0 rather than running on below it: the host may go on calling a module
  // that asked to sleep for as long as it likes, and the count must not wrap
  // round to a large positive value and stop the requests.
  void CountDownToSleep(int32_t& remaining, int32_t count);
  // Makes routine current; tells the host (HC_PROCESS_CHANGED) only on a change.
  void SelectProcess(SEProcessEntry routine);
  // index must lie below PinCount().
  SEPin* PinAt(int32_t index);
  // The number of pins the host reported at open, all of them bound.
  int32_t PinCount() const { return m_pin_count; }

 private:
  // The pins report each status change to OnPinStatus.
  friend class SEPin;

  void DefaultProcess(int32_t start, int32_t count);

  HostCallback m_callback;
  SEModuleHostBlock m_host_block;
  float m_host_sample_rate;
  int32_t m_host_block_size;
  SEPin* m_pins;
  SEBoundRoutine m_process_binding;
  int32_t m_pin_count;
};
