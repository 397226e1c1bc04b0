// What a call probe (CallProbe) looks at; everything off by default.
#pragma once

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
