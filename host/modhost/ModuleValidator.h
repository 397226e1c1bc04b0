// The conformance and stress battery behind `modhost validate`. Each check
// has a name, drives fresh objects of the module through the host library and
// passes or fails with a one-line detail. Everything random comes from the
// seed, so a failure repeats with the same seed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "PinInfo.h"

struct CheckResult {
  std::string name;
  enum class Outcome { kPass, kFail, kSkip } outcome = Outcome::kPass;
  std::string detail;
  double seconds = 0.0;
};

class ModuleValidator {
 public:
  // level 1 (quick), 2 (default) or 3 (thorough) sets how many cases each check walks.
  ModuleValidator(const ModuleLibrary& library, uint64_t seed, int level);

  static std::vector<std::string> CheckNames();
  static std::string CheckSummary(const std::string& name);
  // Runs one check; an exception thrown by the host library fails it.
  CheckResult Run(const std::string& name);

  // One choice of every list pin's item, as delivered before open.
  struct Config {
    std::vector<std::pair<int32_t, int16_t>> items;
    std::string text;  // "System=A, Active=ON"
  };
  // A stretch of a scenario: the settings delivered at its first sample.
  struct Phase {
    Config config;
    std::vector<std::pair<int32_t, float>> values;  // stored values of DT_FSAMPLE inputs
    enum class Input { kNoise, kConstant, kKeep } input = Input::kNoise;
    float level = 0.5f;  // noise peak or the constant, stored
    int64_t frames = 4096;
  };
  struct Scenario {
    HostOptions options;
    std::vector<Phase> phases;
    std::vector<int32_t> calls;  // lengths of successive Run calls, cycled; empty: one per phase
    bool probe = false;          // tag outputs, snapshot inputs, count allocations
    bool time_calls = false;     // measure the time spent inside process calls
  };
  struct Outcome {
    std::vector<float> out;
    HostRecord record;
    std::vector<int64_t> change_clocks;  // where each phase began
    int64_t unwritten = 0, outside = 0, inputs_changed = 0, guards_broken = 0;
    int64_t allocations = 0, fp_changed = 0;
    int64_t silent_switches = 0;  // process_entry changed without opcode 22
    double seconds_in_calls = 0.0;
    std::string first_switch;
    std::string first_unwritten, first_outside, first_input, first_guard, first_allocation,
        first_fp;
  };
  Outcome Drive(const Scenario& scenario) const;

 private:
  using Check = CheckResult (ModuleValidator::*)();
  struct Entry {
    const char* name;
    const char* summary;
    Check check;
  };
  static const std::vector<Entry>& Entries();

  CheckResult CheckDescription();
  CheckResult CheckObjectBlock();
  CheckResult CheckPinTable();
  CheckResult CheckDescribePastLast();
  CheckResult CheckGuiObject();
  CheckResult CheckOpenClose();
  CheckResult CheckManyObjects();
  CheckResult CheckSampleRates();
  CheckResult CheckBlockSizes();
  CheckResult CheckOutputWritten();
  CheckResult CheckWritesOnlyItsRange();
  CheckResult CheckInputsUnchanged();
  CheckResult CheckExtremeValues();
  CheckResult CheckFiniteOutput();
  CheckResult CheckStatusProtocol();
  CheckResult CheckStatusOrder();
  CheckResult CheckSleepResume();
  CheckResult CheckNoAllocation();
  CheckResult CheckFpEnvironment();
  CheckResult CheckDenormalCost();
  CheckResult CheckDeterminism();

  // The probed scenarios that the buffer, allocation and fp checks share.
  std::vector<Scenario> ProbeScenarios() const;
  std::vector<Config> SomeConfigs(size_t count) const;
  Phase MakePhase(const Config& config, int64_t frames) const;
  std::vector<int32_t> RandomSplits(size_t n, int32_t longest) const;
  uint64_t NextRandom() const;
  double Uniform() const;  // [0, 1)

  const ModuleLibrary& m_library;
  uint64_t m_seed;
  int m_level;
  mutable uint64_t m_random;
  std::vector<PinInfo> m_pins;
  std::vector<Config> m_configs;  // default first
  int32_t m_input_pin = -1;
  int32_t m_output_pin = -1;
};
