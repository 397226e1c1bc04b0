/*
 * Runs a module as a host would and checks that what it reports about its signals agrees with what
 * it outputs. Two of the checks build a Scenario, let ModuleValidator::Drive run it, and read the
 * Outcome's samples, statuses and violations; the order check drives a HostedModule by hand,
 * because it has to send the statuses itself between process calls. Random choices come from the
 * validator's seeded generator, so the order of the draws is part of what makes a failure repeat.
 * A check returns at its first failure, and the table at the end pairs each one with its name and
 * description.
 */
#include <algorithm>

#include "PinSettings.h"
#include "validate/FirstDifference.h"
#include "validate/ValidatorCheck.h"

namespace {

// Drives one long run with a phase per configuration, then goes back over the recorded statuses
// and tests the output samples after each STATUS_ONCE of the output pin.
CheckResult StatusProtocol(ModuleValidator& v) {
  const size_t configs = v.ConfigCount(8, 64);
  // Static inputs only, changed while running: whenever the module reports
  // its output static, the output must hold until the next change.
  Scenario s;
  s.options.block_size = 256;
  s.calls = v.RandomSplits(41, 400);
  std::vector<Config> list = v.SomeConfigs(configs);
  for (size_t i = 0; i < list.size(); ++i) {
    Phase p = v.MakePhase(list[i], 900);
    p.input = Phase::Input::kConstant;
    // The level cycles through 0.3, 0.2 and 0 stored (3 V, 2 V, silence), so each phase differs
    // from the one before even where the configuration has little effect.
    p.level = i % 3 == 2 ? 0.0f : 0.3f - 0.1f * static_cast<float>(i % 3);
    s.phases.push_back(p);
  }
  const Outcome o = v.Drive(s);
  if (!o.record.violations.empty()) return CheckResult::Fail(o.record.violations[0]);
  // Needs no setting in s.probe, since the probe watches routine switches in every scenario.
  if (o.Count(CallProbe::FT_SILENT_SWITCH)) {
    return CheckResult::Fail(o.First(CallProbe::FT_SILENT_SWITCH));
  }
  int64_t holds = 0;
  const auto& st = o.record.statuses;
  const int64_t end = static_cast<int64_t>(o.out.size());
  for (size_t i = 0; i < st.size(); ++i) {
    if (st[i].pin != v.OutputPin()) continue;
    // The last status sent at this clock counts.
    bool later_same_clock = false;
    // Stops at the first status with another clock, so it relies on statuses of one clock standing
    // next to each other in the record.
    for (size_t j = i + 1; j < st.size() && st[j].host_clock == st[i].host_clock; ++j) {
      if (st[j].pin == v.OutputPin()) later_same_clock = true;
    }
    if (later_same_clock || st[i].status != STATUS_ONCE) continue;
    const int64_t c = st[i].host_clock;
    // The stretch ends at the nearest later event: a phase start, a status of any pin, or the end
    // of the run. With phases of 900 samples, a STATUS_ONCE at clock 1000 is held to 1800, or to
    // 1500 if some pin reports then.
    int64_t next = end;
    for (int64_t change : o.change_clocks) {
      if (change > c) next = std::min(next, change);
    }
    for (const auto& other : st) {
      if (other.host_clock > c) next = std::min(next, other.host_clock);
    }
    ++holds;
    // Compares the samples from c up to but not including next with the one at c; a result equal
    // to next means that none differed.
    const size_t changed =
        FirstDifference(o.out.data(), o.out[c], static_cast<size_t>(c), static_cast<size_t>(next));
    if (changed < static_cast<size_t>(next)) {
      return CheckResult::Fail("output reported STATUS_ONCE at clock " + std::to_string(c) +
                               " changed at clock " + std::to_string(changed) + " (" +
                               FormatVolts(o.out[c] * 10.0) + " V to " +
                               FormatVolts(o.out[changed] * 10.0) + " V), before any change");
    }
  }
  return CheckResult::Pass(std::to_string(st.size()) + " statuses, " + std::to_string(holds) +
                           " static stretches held");
}

// Sends each input one status in a shuffled order, with a short run after each, and looks for
// violations and damaged guard zones. The output samples are not judged.
CheckResult StatusOrder(ModuleValidator& v) {
  // A host delivers the first statuses in an order of its own and may run the
  // module between them, so a routine can be current before every pin it
  // needs has reported (the output may stay unwritten until then).
  const size_t configs = v.ConfigCount(8, 32);
  const int orders = v.ByLevel(2, 4, 16);
  std::vector<int32_t> inputs;
  for (const PinInfo& pin : v.Pins()) {
    if (pin.IsInput()) inputs.push_back(pin.index);
  }
  int64_t cases = 0;
  for (const Config& config : v.SomeConfigs(configs)) {
    for (int order = 0; order < orders; ++order) {
      HostOptions options;
      options.block_size = 64 + static_cast<int32_t>(v.NextRandom() % 1000);
      // The loop below sends the first statuses, so the host must not send its own at Open.
      options.initial_statuses = false;
      HostedModule module(v.Library(), v.Host(options));
      for (const auto& [pin, item] : config.items) module.SetList(pin, item);
      if (v.InputPin() >= 0) {
        module.SetSignal(v.InputPin(), ModuleValidator::Noise(v.Seed(), 0.5f));
      }
      module.Open();
      std::vector<int32_t> pins = inputs;
      // A Fisher-Yates shuffle from the seeded generator. With three pins, slot 2 swaps with one
      // of slots 0 to 2, then slot 1 with slot 0 or itself.
      for (size_t i = pins.size(); i > 1; --i) std::swap(pins[i - 1], pins[v.NextRandom() % i]);
      std::string sent;
      for (int32_t pin : pins) {
        // The audio input carries noise and so reports STATUS_RUN; the other inputs get
        // STATUS_STOP about one time in three, else STATUS_ONCE.
        const int32_t status = pin == v.InputPin()       ? STATUS_RUN
                               : v.NextRandom() % 3 == 0 ? STATUS_STOP
                                                         : STATUS_ONCE;
        module.SendPinStatus(pin, status);
        sent += (sent.empty() ? "" : ", ") + v.Pins()[pin].label +
                (status == STATUS_STOP  ? " STOP"
                 : status == STATUS_RUN ? " RUN"
                                        : " ONCE");
        // 1 to 300 samples, so the module runs while the remaining pins have not reported yet.
        module.Run(1 + v.NextRandom() % 300);
        ++cases;
        const std::string where = "(" + config.text + "; statuses " + sent + "): ";
        if (!module.Record().violations.empty()) {
          return CheckResult::Fail(where + module.Record().violations[0]);
        }
        if (!module.GuardsIntact())
          return CheckResult::Fail(where + "a buffer's guard zone was written");
      }
      // By now each input has reported, so this longer run exercises the routine the module
      // settled on.
      module.Run(2000);
      if (!module.Record().violations.empty()) {
        return CheckResult::Fail("(" + config.text + "; statuses " + sent +
                                 "): " + module.Record().violations[0]);
      }
    }
  }
  return CheckResult::Pass(std::to_string(cases) + " statuses delivered one by one");
}

// Drives the same scenario twice, with sleep honoured and without, and compares the two outputs
// sample by sample.
CheckResult SleepResume(ModuleValidator& v) {
  const size_t configs = v.ConfigCount(8, 48);
  Scenario s;
  s.options.block_size = 128;
  s.calls = v.RandomSplits(29, 300);
  for (const Config& config : v.SomeConfigs(configs)) {
    // Each configuration gets 1000 samples of a constant, 500 of noise and 900 of silence: the
    // steady stretches give the module a reason to sleep, and the change after each has to wake
    // it.
    Phase p = v.MakePhase(config, 1000);
    p.input = Phase::Input::kConstant;
    p.level = 0.25f;
    s.phases.push_back(p);
    p.input = Phase::Input::kNoise;
    p.level = 0.5f;
    p.frames = 500;
    s.phases.push_back(p);
    p.input = Phase::Input::kConstant;
    p.level = 0.0f;
    p.frames = 900;
    s.phases.push_back(p);
  }
  // A copy taken after the phases and call lengths are complete, so that honour_sleep is the only
  // setting in which the two runs differ.
  Scenario awake = s;
  awake.options.honour_sleep = false;
  const Outcome slept = v.Drive(s);
  const Outcome want = v.Drive(awake);
  if (!slept.record.violations.empty()) return CheckResult::Fail(slept.record.violations[0]);
  const size_t n = FirstDifference(slept.out.data(), want.out.data(), 0, want.out.size());
  if (n < want.out.size()) {
    // Finds the last phase that began at or before sample n. With phases starting at 0, 1000, 1500
    // and 2400, sample 1600 belongs to phase 2.
    size_t phase = 0;
    while (phase + 1 < slept.change_clocks.size() &&
           slept.change_clocks[phase + 1] <= static_cast<int64_t>(n)) {
      ++phase;
    }
    return CheckResult::Fail("sample " + std::to_string(n) + " (" + s.phases[phase].config.text +
                             ") is " + FormatVolts(slept.out[n] * 10.0) +
                             " V with sleep honoured, " + FormatVolts(want.out[n] * 10.0) +
                             " V when never put to sleep");
  }
  // Not sleeping is allowed; the outputs have been compared by then all the same.
  if (slept.record.sleep_requests == 0) return CheckResult::Pass("the module never asked to sleep");
  return CheckResult::Pass(std::to_string(slept.record.sleep_requests) + " sleep requests, " +
                           std::to_string(slept.record.resumes) + " resumes");
}

}  // namespace

// The group is built at the first call and lives until the program ends, so the returned reference
// stays valid.
const CheckGroup& ProtocolChecks() {
  static const CheckGroup group = {
      {"status-protocol", "statuses on outputs at the current clock; STATUS_ONCE output holds",
       &StatusProtocol},
      {"status-order",
       "pin statuses in any order, STATUS_STOP among them, with process calls in between",
       &StatusOrder},
      {"sleep-resume",
       "a module that sleeps and is resumed gives the output of one never put to sleep",
       &SleepResume},
  };
  return group;
}
