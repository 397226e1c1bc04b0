/*
 * AllChecks turns on nine switches and leaves timing and subnormal_flags off, while Any counts
 * those two as well.
 */
#include "ProbeOptions.h"

ProbeOptions ProbeOptions::AllChecks() {
  ProbeOptions o;
  o.outputs = o.guards = o.inputs = o.lists = o.fp_state = o.allocations = o.silent_switches =
      o.protocol = o.callback_state = true;
  return o;
}

bool ProbeOptions::Any() const {
  return outputs || guards || inputs || lists || fp_state || allocations || silent_switches ||
         protocol || callback_state || timing || subnormal_flags;
}
