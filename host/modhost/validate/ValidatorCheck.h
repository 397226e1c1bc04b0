// The checks of `modhost validate`, in groups, one file each; a group lists
// its checks in the order they run, and the groups run in the order below.
// A check is added by one entry in its group's table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModuleValidator.h"

// What a check of the library itself is given: the file and the run's choices.
struct LibraryCheckArgs {
  std::string path;
  uint64_t seed = 0;
  int level = 2;
  // The level's choice of three.
  template <typename T>
  T ByLevel(T quick, T normal, T thorough) const {
    return level <= 1 ? quick : level == 2 ? normal : thorough;
  }
};

// A check drives objects of the loaded library (run), or works on the library
// file itself (run_library): loading and unloading it as it pleases, or, with
// `file_only`, reading the file without running any of its code, which
// validate then does in its own process.
struct ValidatorCheck {
  const char* name;
  const char* summary;
  CheckResult (*run)(ModuleValidator& validator);
  CheckResult (*run_library)(const LibraryCheckArgs& library) = nullptr;
  bool file_only = false;
};
using CheckGroup = std::vector<ValidatorCheck>;

// The driver's words, as the checks use them.
using Config = ModuleValidator::Config;
using Phase = ModuleValidator::Phase;
using Scenario = ModuleValidator::Scenario;
using Outcome = ModuleValidator::Outcome;

const CheckGroup& LibraryChecks();    // the file's exports and imports, load and unload
const CheckGroup& RecordChecks();     // description, host block, pin table, GUI object
const CheckGroup& LifecycleChecks();  // open and close, many objects
const CheckGroup& BufferChecks();     // rates, block sizes, what a call writes and reads
const CheckGroup& ProtocolChecks();   // statuses and sleep
const CheckGroup& CostChecks();       // allocation, FP state, time, determinism
