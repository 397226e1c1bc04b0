// The checks of `modhost validate`, in groups, one file each; a group lists
// its checks in the order they run, and the groups run in the order below.
// A check is added by one entry in its group's table.
#pragma once

#include <vector>

#include "ModuleValidator.h"

struct ValidatorCheck {
  const char* name;
  const char* summary;
  CheckResult (*run)(ModuleValidator& validator);
};
using CheckGroup = std::vector<ValidatorCheck>;

// The driver's words, as the checks use them.
using Config = ModuleValidator::Config;
using Phase = ModuleValidator::Phase;
using Scenario = ModuleValidator::Scenario;
using Outcome = ModuleValidator::Outcome;

const CheckGroup& RecordChecks();     // description, host block, pin table, GUI object
const CheckGroup& LifecycleChecks();  // open and close, many objects
const CheckGroup& BufferChecks();     // rates, block sizes, what a call writes and reads
const CheckGroup& ProtocolChecks();   // statuses and sleep
const CheckGroup& CostChecks();       // allocation, FP state, time, determinism
