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
// HostedModule carries a probe (HostOptions::probe, or AttachProbe) and calls
// Before and After around every process call; the time is taken by the host
// right around the call's entry, with all of the probe's own work outside it,
// and the clock's own cost (calibrated once) is subtracted.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class HostedModule;

// What a probe looks at; everything off by default.
struct ProbeOptions {
  bool outputs = false;          // tag outputs: unwritten samples, writes outside the call
  bool guards = false;           // guard zones past every buffer's ends
  bool inputs = false;           // input buffers unchanged by a call
  bool lists = false;            // list members unchanged by a call
  bool fp_state = false;         // the caller's rounding mode and FP control unchanged
  bool allocations = false;      // no allocation or free inside a call (needs the hook)
  bool silent_switches = false;  // process_entry changed only with opcode 22
  bool protocol = false;         // protocol faults the host recorded, looked at after each call
  bool callback_state = false;   // the module's block and bound routine in order at each callback
  bool timing = false;           // time spent inside the calls
  bool subnormal_flags = false;  // calls whose arithmetic met subnormal numbers

  // Every check, no timing.
  static ProbeOptions AllChecks();
  bool Any() const;
};

class CallProbe {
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
  using Clock = std::chrono::steady_clock;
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

  // The host must outlive the probe; it carries it.
  CallProbe(HostedModule& host, const ProbeOptions& options);

  const ProbeOptions& Options() const { return m_options; }
  // Called by the host just before and just after each process call.
  void Before(int32_t start, int32_t count);
  void After(int32_t start, int32_t count);
  // Called by the host when a callback of the module found its block or bound
  // routine out of order (HostBlock::CallbackFault), with the host's text.
  void NoteCallbackFault(const std::string& text);
  // The host's measurement of one call, the clock read included.
  void AddCallTime(Clock::duration inside);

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
  std::string At(int32_t start, int32_t count) const;
  void CheckRoutine(const char* when, int32_t start, int32_t count);
  void CheckOutputs(int32_t start, int32_t count);
  void CheckInputs(int32_t start, int32_t count);
  void CheckLists(int32_t start, int32_t count);

  HostedModule& m_host;
  ProbeOptions m_options;
  std::vector<int32_t> m_outputs, m_inputs, m_lists;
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
