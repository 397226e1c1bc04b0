// Watches the process calls of one hosted module object and records what a
// call may not do: leave a sample of its range unwritten or write outside it
// (outputs are pre-filled with the host's tag before every call), write past a
// buffer's end (guard zones), change an input buffer or a list member the host
// wrote, change the caller's floating-point state, allocate or free, exchange
// its process routine without telling the host (opcode 22), or break a rule of
// the host protocol. The host also hands it the faults it finds in the
// module's block and bound routine whenever the module calls back
// (HostBlock::CallbackFault). Optionally it also measures the time spent
// inside the calls.
//
// The probe watches the pins the host holds. Under a host that processes in
// place an output's range holds input before the call, so there only writes
// outside the range are seen, and the shared input is not compared; while
// the base's empty routine is current (before any status, or when none chose
// a routine) a call need not write.
//
// With `subnormal_flags` it also counts the calls whose arithmetic met a
// subnormal operand or made a subnormal result (SubnormalFlags, cleared just
// before each call and read just after), among the calls made while the
// caller's flush-to-zero and denormals-are-zero modes were off.
//
// A probe is one observer of the host's calls (CallObserver), and sees what
// the host hands every observer, nothing more. With timing the
// time is taken by the host right around the call's entry, with all of the
// probe's own work outside it, and the clock's own cost (calibrated once) is
// subtracted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "CallObserver.h"
#include "ProbeOptions.h"

class CallProbe final : public CallObserver {
 public:
  // The kinds of fault, each counted with the text of its first occurrence.
  enum Fault {
    FT_UNWRITTEN,       // per sample of the call's range left at the tag
    FT_OUTSIDE,         // per sample outside the range written
    FT_GUARD,           // per call that wrote a guard zone
    FT_INPUT,           // per input pin changed in a call
    FT_LIST,            // per list member changed in a call
    FT_FP_STATE,        // per call that changed the FP state
    FT_ALLOCATION,      // per allocation or free
    FT_SILENT_SWITCH,   // per call whose routine changed without opcode 22
    FT_PROTOCOL,        // per protocol fault recorded since the call before
    FT_CALLBACK_STATE,  // per host callback that found the block or bound routine out of order
    FT_COUNT
  };
  // What the probe found so far, kept after the probe is gone.
  struct Findings {
    std::array<int64_t, FT_COUNT> count{};
    std::array<std::string, FT_COUNT> first;  // text of each kind's first fault
    int64_t nanoseconds = 0;                  // time inside the calls, less the clock's own cost
    // With subnormal_flags: the calls watched, and of those the ones that
    // met a subnormal operand, and that made a subnormal result.
    int64_t flag_calls = 0;
    int64_t operand_calls = 0;
    int64_t result_calls = 0;
  };

  // Watches nothing until a host takes it on (HostedModule::AddObserver).
  explicit CallProbe(const ProbeOptions& options);

  const ProbeOptions& Options() const { return m_options; }
  // Called by the host when it takes the probe on.
  void Attach(const ObservedPins& pins, const CallState& now) override;
  // Called by the host just before and just after each process call.
  void BeforeCall(const CallState& call) override;
  void AfterCall(const CallState& call) override;
  // Called by the host when a callback of the module found its block or bound
  // routine out of order (HostBlock::CallbackFault), with the host's text.
  void CallbackFault(const std::string& text) override;
  // With timing: the host's measurement of one call, the clock read included.
  bool TimesCalls() const override { return m_options.timing; }
  void CallTime(Clock::duration inside) override;

  const Findings& Found() const { return m_found; }
  int64_t Count(Fault fault) const { return m_found.count[fault]; }
  const std::string& First(Fault fault) const { return m_found.first[fault]; }
  // The first fault of any kind in the order of Fault, or "" when none.
  std::string FirstFault() const;
  bool Clean() const;
  // Time inside the calls, less the clock's own cost; 0 without timing.
  int64_t Nanoseconds() const { return m_found.nanoseconds; }
  double Seconds() const { return static_cast<double>(m_found.nanoseconds) * 1e-9; }
  // Floats copied and compared so far: the probe's own cost.
  int64_t Work() const { return m_work; }
  // The cost of one empty timed call on this machine (measured once).
  static int64_t ClockNanoseconds();

 private:
  void Note(Fault fault, int64_t n, const std::string& text);
  static std::string At(const CallState& call);
  void CheckRoutine(const char* when, const CallState& call);
  void CheckOutputs(const CallState& call);
  void CheckInputs(const CallState& call);
  void CheckLists(const CallState& call);
  void CheckProtocol(const CallState& call);

  ProbeOptions m_options;
  size_t m_block = 0;
  const HostBuffers* m_buffers = nullptr;
  std::vector<ObservedPins::Audio> m_outputs, m_inputs;
  std::vector<ObservedPins::List> m_lists;
  std::vector<std::vector<float>> m_input_copy;
  std::vector<int16_t> m_list_copy;
  std::vector<float> m_tags;                   // one block of the host's tag
  std::vector<std::vector<float>> m_expected;  // per in-place output: its buffer before the call
  bool m_told = false;                         // a routine of the module's own is current
  uint32_t m_fp_before = 0;
  bool m_flags_watched = false;  // the call under way is counted for the flags
  const void* m_known_entry = nullptr;
  int64_t m_known_changes = 0;
  size_t m_violations_seen = 0;
  Findings m_found;
  int64_t m_clock_ns = 0;
  int64_t m_work = 0;
};

// The caller's floating-point control as one word: the rounding mode, and on
// x86 the SSE control (rounding, flush-to-zero, denormals-are-zero, exception
// masks; the sticky exception flags may change in any computation).
uint32_t FloatingPointControl();
