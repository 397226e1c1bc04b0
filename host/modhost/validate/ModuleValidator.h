// The scenario driver of `modhost validate`, which the check groups
// (*Checks.cpp, found by name in CheckRegistry) run on. A check drives fresh
// objects of the module through the host library, with a call probe watching
// every process call, and passes or fails with a one-line detail. Everything
// random comes from the --seed value, so a failure repeats when it is given
// again.
//
// Each check runs twice: under the polite host, then under a seeded mix of
// host behaviours (HostBehaviour) of its own, the same for all of that run's
// objects so that its comparisons hold; or once, under the behaviours named
// by SetHost. A failure names the host it ran under.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CallProbe.h"
#include "CheckResult.h"
#include "ConfigEnumerator.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "PinInfo.h"
#include "SplitMix64.h"

class ModuleValidator {
 public:
  // level 1 (quick), 2 (default) or 3 (thorough) sets how many cases each check walks.
  ModuleValidator(const ModuleLibrary& library, uint64_t seed, int level);

  // Runs every check under these behaviours ("in-place+clock-wrap", or
  // "polite") instead of a mix. False for an unknown name.
  bool SetHost(const std::string& names);
  // Called with the name of the host behaviours before each run of a check
  // (so that a parent process can name them when the module crashes).
  void SetRunListener(std::function<void(const std::string& host)> listener) {
    m_part_listener = std::move(listener);
  }

  // Runs the check of that name (CheckRegistry::Run): under the polite host,
  // then under its mix (or once, under the behaviours SetHost named).
  using CheckRun = CheckResult (*)(ModuleValidator& validator);
  CheckResult Run(const std::string& name, CheckRun run);

  using Config = ListConfig;
  // A stretch of a scenario: the settings delivered at its first sample.
  struct Phase {
    Config config;
    std::vector<std::pair<int32_t, float>> values;  // stored values of DT_FSAMPLE inputs
    enum class Input { kNoise, kConstant, kKeep } input = Input::kNoise;
    float level = 0.5f;  // noise peak or the constant, stored
    int64_t frames = 4096;
  };
  // `probe` says what the call probe watches; routine switches without
  // opcode 22 are watched in every scenario.
  struct Scenario {
    HostOptions options;
    ProbeOptions probe;
    std::vector<Phase> phases;
    std::vector<int32_t> calls;  // lengths of successive Run calls, cycled; empty: one per phase
  };
  struct Outcome {
    std::vector<float> out;
    HostRecord record;
    std::vector<int64_t> change_clocks;  // where each phase began
    CallProbe::Findings found;

    int64_t Count(CallProbe::Fault fault) const { return found.count[fault]; }
    const std::string& First(CallProbe::Fault fault) const { return found.first[fault]; }
    double SecondsInCalls() const { return static_cast<double>(found.nanoseconds) * 1e-9; }
    // The first fault of the buffers (unwritten, outside, guard zone, and the
    // inputs when asked) or of the protocol, in that order; "" when none.
    std::string BufferFault(bool with_inputs) const;
  };
  Outcome Drive(const Scenario& scenario) const;
  // The probed scenarios that the buffer, allocation and FP checks share,
  // each driven once per call; `visit` returns false to stop.
  void DriveProbeScenarios(const std::function<bool(const Scenario&, const Outcome&)>& visit) const;
  // A check of one kind of fault in the probed scenarios: passes with `pass`,
  // or fails with "(configuration): first fault".
  CheckResult NoProbeFault(CallProbe::Fault fault, const std::string& pass) const;

  // The options for an object of the check that runs: `options` under the
  // check's host behaviours. Every object a check makes takes its options here.
  HostOptions Host(const HostOptions& options) const;

  // What the checks work with.
  const ModuleLibrary& Library() const { return m_library; }
  const std::vector<PinInfo>& Pins() const { return m_pins; }
  const std::vector<Config>& Configs() const { return m_configs; }  // default first
  int32_t InputPin() const { return m_input_pin; }                  // -1: no audio input
  int32_t OutputPin() const { return m_output_pin; }
  uint64_t Seed() const { return m_seed; }
  // The level's choice of three.
  template <typename T>
  T ByLevel(T quick, T normal, T thorough) const {
    return m_level <= 1 ? quick : m_level == 2 ? normal : thorough;
  }
  // How many configurations to walk: thorough walks them all.
  size_t ConfigCount(size_t quick, size_t normal) const {
    return ByLevel(quick, normal, m_configs.size());
  }
  std::vector<Config> SomeConfigs(size_t count) const;
  // Stored values for every ranged control pin (DT_FSAMPLE inputs but the
  // audio input), and with `unranged` the others too, taken as -10 to 10 V:
  // the defaults for draw 0, else a random point of each range;
  // ", Label=volts" for each is added to `text`.
  std::vector<std::pair<int32_t, float>> ControlValues(int draw, std::string& text,
                                                       bool unranged = false) const;
  Phase MakePhase(const Config& config, int64_t frames) const;
  std::vector<int32_t> RandomSplits(size_t n, int32_t longest) const;
  uint64_t NextRandom() const;
  double Uniform() const;  // [0, 1)
  // Noise that depends on `seed` and the clock alone, so that any split of
  // the same run feeds the module the same samples.
  static HostedModule::Signal Noise(uint64_t seed, float level);

 private:
  const ModuleLibrary& m_library;
  uint64_t m_seed;
  int m_level;
  std::string m_host;           // behaviours for every check; empty: a mix per check
  std::string m_current_check;  // the check that runs
  bool m_mixed_part = false;    // it runs under its mix
  std::function<void(const std::string&)> m_part_listener;
  mutable SplitMix64 m_random;
  std::vector<PinInfo> m_pins;
  std::vector<Config> m_configs;
  int32_t m_input_pin = -1;
  int32_t m_output_pin = -1;
};
