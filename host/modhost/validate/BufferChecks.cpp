/*
 * Drives a module through prepared scenarios and judges what it does to its buffers. A check
 * builds a Scenario out of phases, hands it to the validator's Drive and reads the Outcome: the
 * faults recorded by the probe, the output samples, or both. Five checks walk the configurations
 * themselves and stop at the first fault, naming the configuration; the other four leave the walk
 * to the validator. They share no state except the validator passed in, and the table at the end
 * publishes them by name.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "PinSettings.h"
#include "validate/FirstDifference.h"
#include "validate/ValidatorCheck.h"

namespace {

CheckResult SampleRates(ModuleValidator& v) {
  std::vector<float> rates = {8000,  11025,  16000,  22050,   32000,     44100,    48000,    88200,
                              96000, 176400, 192000, 8000.5f, 44100.25f, 47999.9f, 191999.5f};
  const size_t configs = v.ConfigCount(4, 16);
  for (float rate : rates) {
    for (const Config& config : v.SomeConfigs(configs)) {
      Scenario s;
      s.options.sample_rate = rate;
      s.probe = ProbeOptions::AllChecks();
      // A tenth of a second at each rate, cut to whole frames: 44100 Hz gives 4410 frames, and
      // 8000.5 Hz gives 800.05, so 800.
      s.phases.push_back(v.MakePhase(config, static_cast<int64_t>(rate * 0.1)));
      const Outcome o = v.Drive(s);
      const std::string where = "at " + FormatVolts(rate) + " Hz (" + config.text + "): ";
      const std::string fault = o.BufferFault(false);
      if (!fault.empty()) return CheckResult::Fail(where + fault);
      for (size_t n = 0; n < o.out.size(); ++n) {
        if (!std::isfinite(o.out[n]))
          return CheckResult::Fail(where + "output " + std::to_string(n) + " is not finite");
      }
    }
  }
  // The wanted number of configurations may exceed what the module has, so the smaller one is
  // reported: 16 wanted of 6 available reads as 6.
  return CheckResult::Pass(std::to_string(rates.size()) + " rates x " +
                           std::to_string(std::min(configs, v.Configs().size())) +
                           " configurations");
}

// The first `frames` samples of a run: "" when finite and the same in a
// second run, else the first fault.
std::string Unsound(const Outcome& got, const Outcome& again, int64_t frames) {
  const size_t end = static_cast<size_t>(frames);
  // Index of the first non-finite sample, or `frames` if there is none. Both runs must hold at
  // least `frames` samples, as neither size is checked here.
  const auto infinite =
      static_cast<size_t>(std::find_if(got.out.begin(), got.out.begin() + frames,
                                       [](float x) { return !std::isfinite(x); }) -
                          got.out.begin());
  const size_t differs = FirstDifference(got.out.data(), again.out.data(), 0, end);
  // The earlier fault is named, and a tie goes to the non-finite sample. With a NaN at 120 and a
  // difference at 120 the NaN is reported; with a difference at 50, the difference is.
  if (infinite < end && infinite <= differs) {
    return "output " + std::to_string(infinite) + " is not finite";
  }
  if (differs < end) return "two identical runs differ at sample " + std::to_string(differs);
  return "";
}

CheckResult BlockSizes(ModuleValidator& v) {
  // The host may pick any block size and split a block anywhere (at events).
  // Each way must be sound and repeatable. The same output for every split is
  // not demanded: a module may follow its controls, or advance state, per call.
  const size_t configs = v.ConfigCount(4, 24);
  const int64_t frames = 9000;
  size_t split_dependent = 0;
  std::string first_dependent;
  for (const Config& config : v.SomeConfigs(configs)) {
    Scenario reference;
    reference.phases.push_back(v.MakePhase(config, frames));
    // The yardstick for the split comparison only: it runs with the default block size and calls,
    // and without the full probe that the variants get below.
    const Outcome whole = v.Drive(reference);
    std::vector<Scenario> variants;
    // Six fixed sizes here and three random splits below make the 9 ways that the pass text states
    // as a literal; a change to either list must change that text too.
    for (int32_t size : {1, 2, 17, 64, 1024, 4096}) {
      Scenario s = reference;
      s.options.block_size = size;
      variants.push_back(s);
    }
    for (int32_t longest : {7, 300, 3000}) {
      Scenario s = reference;
      s.calls = v.RandomSplits(64, longest);
      variants.push_back(s);
    }
    bool dependent = false;
    for (Scenario& s : variants) {
      s.probe = ProbeOptions::AllChecks();
      // An empty call list marks a fixed block size. For random splits the text gives the longest
      // call really drawn, which can be shorter than the limit asked for.
      const std::string how =
          s.calls.empty() ? "block size " + std::to_string(s.options.block_size)
                          : "random calls of at most " +
                                std::to_string(*std::max_element(s.calls.begin(), s.calls.end()));
      const std::string where = "(" + config.text + ") with " + how + ": ";
      const Outcome got = v.Drive(s);
      const std::string fault = got.BufferFault(false);
      if (!fault.empty()) return CheckResult::Fail(where + fault);
      // The same scenario is driven a second time, so that the module is compared with itself
      // under one split and not with the reference run.
      const std::string unsound = Unsound(got, v.Drive(s), frames);
      if (!unsound.empty()) return CheckResult::Fail(where + unsound);
      const size_t end = static_cast<size_t>(frames);
      // A difference from the reference is noted, not failed. The flag spares further comparisons
      // for this configuration, while the remaining variants are still checked for faults.
      if (!dependent && FirstDifference(got.out.data(), whole.out.data(), 0, end) < end) {
        dependent = true;
        if (first_dependent.empty()) first_dependent = config.text + ", " + how;
      }
    }
    // Adds 0 or 1, so this counts configurations, not ways: one that differs under three splits
    // still adds 1.
    split_dependent += dependent;
  }
  const size_t walked = std::min(configs, v.Configs().size());
  std::string detail = std::to_string(walked) + " configurations x 9 ways";
  detail += split_dependent == 0
                ? "; output the same for every split"
                : "; output depends on the split in " + std::to_string(split_dependent) +
                      " (allowed: a module may read its controls once per call, at its first "
                      "sample; first: " +
                      first_dependent + ")";
  return CheckResult::Pass(detail);
}

CheckResult OutputWritten(ModuleValidator& v) {
  CheckResult result = CheckResult::Pass("outputs pre-filled with the tag NaN before every call");
  // The callback replaces the prepared pass as soon as samples are unwritten and then returns
  // false; it returns true as long as there is nothing to report.
  v.DriveProbeScenarios([&](const Scenario& s, const Outcome& o) {
    const int64_t unwritten = o.Count(CallProbe::FT_UNWRITTEN);
    if (unwritten == 0) return true;
    result = CheckResult::Fail(
        std::to_string(unwritten) + " samples unwritten (" + s.phases[0].config.text + ", block " +
        std::to_string(s.options.block_size) + "); first: " + o.First(CallProbe::FT_UNWRITTEN));
    return false;
  });
  return result;
}

CheckResult WritesOnlyItsRange(ModuleValidator& v) {
  CheckResult result = CheckResult::Pass("no write outside the calls' ranges or past the buffers");
  v.DriveProbeScenarios([&](const Scenario& s, const Outcome& o) {
    const std::string where =
        "(" + s.phases[0].config.text + ", block " + std::to_string(s.options.block_size) + "): ";
    // Writes outside the call's range are reported ahead of guard faults, so a run with both names
    // only the former.
    if (const int64_t outside = o.Count(CallProbe::FT_OUTSIDE)) {
      result =
          CheckResult::Fail(std::to_string(outside) + " samples outside the call's range written " +
                            where + o.First(CallProbe::FT_OUTSIDE));
    } else if (o.Count(CallProbe::FT_GUARD)) {
      result = CheckResult::Fail(where + o.First(CallProbe::FT_GUARD));
    }
    // The result starts as a pass and is only ever replaced by a failure, so its outcome doubles
    // as the callback's answer.
    return result.outcome == CheckResult::Outcome::kPass;
  });
  return result;
}

CheckResult InputsUnchanged(ModuleValidator& v) {
  return v.NoProbeFault(CallProbe::FT_INPUT, "input buffers compared after every call");
}

CheckResult ListMembersUnchanged(ModuleValidator& v) {
  return v.NoProbeFault(CallProbe::FT_LIST, "list members compared after every call");
}

CheckResult ExtremeValues(ModuleValidator& v) {
  const size_t configs = v.ByLevel<size_t>(3, 12, 48);
  // Still subnormal after the scaling: about 1.4e-45 * 1000 = 1.4e-42, well below the smallest
  // normal float, about 1.2e-38.
  const float subnormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  int64_t cases = 0;
  for (const PinInfo& pin : v.Pins()) {
    if (!pin.IsInput() || !pin.IsAudio()) continue;
    std::vector<std::pair<std::string, float>> values = {
        {"0", 0.0f},
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"+inf", inf},
        {"-inf", -inf},
        {"subnormal", subnormal},
        {"-subnormal", -subnormal},
        {"max", big},
        {"-max", -big}};
    if (pin.range_low && pin.range_high) {
      // The probes beyond the ends lie one span outside, and at least 1 V. A range of 0 to 10 V
      // gives -10 V and 20 V, stored as -1.0 and 2.0; a range of 0 to 0.5 V uses a span of 1 and
      // gives -1 V and 1.5 V.
      const double low = *pin.range_low, high = *pin.range_high, span = std::max(high - low, 1.0);
      values.push_back({FormatVolts(low) + " V (range low)", static_cast<float>(low / 10)});
      values.push_back({FormatVolts(high) + " V (range high)", static_cast<float>(high / 10)});
      values.push_back(
          {FormatVolts(low - span) + " V (below range)", static_cast<float>((low - span) / 10)});
      values.push_back(
          {FormatVolts(high + span) + " V (above range)", static_cast<float>((high + span) / 10)});
    }
    for (const auto& [text, value] : values) {
      for (const Config& config : v.SomeConfigs(configs)) {
        Scenario s;
        s.options.block_size = 256;
        s.probe = ProbeOptions::AllChecks();
        s.calls = v.RandomSplits(13, 300);
        Phase first = v.MakePhase(config, 1000);
        // The validator's input pin gets its level through the phase's input signal, held
        // constant; other pins are set through the list of pin values.
        if (pin.index == v.InputPin()) {
          first.input = Phase::Input::kConstant;
          first.level = value;
        } else {
          first.values.push_back({pin.index, value});
        }
        s.phases.push_back(first);
        // Back to the defaults while running: the module must go on.
        Phase back = v.MakePhase(config, 1000);
        // The input pin needs no entry here, since the new phase comes with its own input. Another
        // pin must be set back explicitly, with its default volts divided by 10.
        if (pin.index != v.InputPin())
          back.values.push_back({pin.index, static_cast<float>(pin.DefaultVolts() / 10)});
        s.phases.push_back(back);
        const Outcome o = v.Drive(s);
        ++cases;
        const std::string where = "'" + pin.label + "' = " + text + " (" + config.text + "): ";
        // The samples are not examined in this loop; BufferFault alone decides. Whether the output
        // becomes finite again is tested by Recovery.
        const std::string fault = o.BufferFault(true);
        if (!fault.empty()) return CheckResult::Fail(where + fault);
      }
    }
  }
  return CheckResult::Pass(std::to_string(cases) + " cases");
}

CheckResult FiniteOutput(ModuleValidator& v) {
  const size_t configs = v.ConfigCount(8, 64);
  const int draws = v.ByLevel(1, 3, 3);
  int64_t samples = 0;
  for (const Config& config : v.SomeConfigs(configs)) {
    for (int d = 0; d < draws; ++d) {
      Scenario s;
      Phase p = v.MakePhase(config, 6000);
      std::string values;
      // Returns the pin values of draw d and leaves their description in `values`, which the
      // failure text puts right after the configuration.
      p.values = v.ControlValues(d, values);
      s.phases.push_back(p);
      const Outcome o = v.Drive(s);
      samples += static_cast<int64_t>(o.out.size());
      for (size_t n = 0; n < o.out.size(); ++n) {
        const float sample = o.out[n];
        // Exact zero is allowed, but a nonzero magnitude below the smallest normal float is not:
        // 1e-39 fails as subnormal, 2e-38 passes.
        if (!std::isfinite(sample) ||
            (sample != 0.0f && std::fabs(sample) < std::numeric_limits<float>::min())) {
          return CheckResult::Fail("(" + config.text + values + ") output sample " +
                                   std::to_string(n) + " is " +
                                   (std::isnan(sample)   ? "NaN"
                                    : std::isinf(sample) ? "infinite"
                                                         : "subnormal"));
        }
      }
    }
  }
  return CheckResult::Pass(std::to_string(samples) + " samples of noise at in-range pin values");
}

CheckResult Recovery(ModuleValidator& v) {
  // Finite input again after a short stretch of non-finite or extreme
  // values: the output must be finite again once the module's memory (a
  // delay line of up to 65536 samples, say) has had time to pass it out.
  const size_t configs = v.ConfigCount(3, 8);
  const int draws = v.ByLevel(2, 2, 3);
  // Each case runs 4096 good frames, 64 bad ones and 131072 + 8192 good ones. The settling time is
  // twice the 65536 samples of memory allowed for, and only the last 8192 frames are judged.
  const int64_t lead = 4096, bad = 64, settle = 1 << 17, checked = 8192;
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  int64_t cases = 0;
  double rate = 44100.0;  // the rate in force, under the check's host behaviours
  for (const Config& config : v.SomeConfigs(configs)) {
    for (int d = 0; d < draws; ++d) {
      std::string drawn;
      const std::vector<std::pair<int32_t, float>> values = v.ControlValues(d, drawn, true);
      for (const PinInfo& pin : v.Pins()) {
        if (!pin.IsInput() || !pin.IsAudio()) continue;
        std::vector<std::pair<std::string, float>> extremes = {
            {"NaN", std::numeric_limits<float>::quiet_NaN()},
            {"+inf", inf},
            {"-inf", -inf},
            {"max", big}};
        if (pin.index != v.InputPin()) extremes.push_back({"-max", -big});
        for (const auto& [text, value] : extremes) {
          Scenario s;
          s.options.block_size = 512;
          Phase p = v.MakePhase(config, lead);
          p.values = values;
          s.phases.push_back(p);
          // Copied from the lead phase, so that only the length and the pin under test change. The
          // drawn values may already contain that pin; the extreme is appended behind them, so the
          // case relies on the later entry taking effect.
          Phase wrong = p;
          wrong.frames = bad;
          if (pin.index == v.InputPin()) {
            wrong.input = Phase::Input::kConstant;
            wrong.level = value;
          } else {
            wrong.values.push_back({pin.index, value});
          }
          s.phases.push_back(wrong);
          Phase back = p;
          back.frames = settle + checked;
          if (pin.index != v.InputPin()) {
            // The pin returns to the value it had in the lead phase: its drawn value if the draw
            // includes it, else its default.
            const auto own = std::find_if(values.begin(), values.end(),
                                          [&](const auto& pv) { return pv.first == pin.index; });
            back.values.push_back({pin.index, own != values.end()
                                                  ? own->second
                                                  : static_cast<float>(pin.DefaultVolts() / 10)});
          }
          s.phases.push_back(back);
          const Outcome o = v.Drive(s);
          // Read back from the validator, because the rate in force may differ from the one in the
          // options; it serves only to turn samples into seconds.
          rate = v.Host(s.options).sample_rate;
          ++cases;
          // The first judged sample is 4096 + 64 + 131072 = 135232; non-finite output before it is
          // tolerated.
          const int64_t from = lead + bad + settle;
          for (int64_t n = from; n < static_cast<int64_t>(o.out.size()); ++n) {
            if (std::isfinite(o.out[n])) continue;
            char when[64];
            // Counted from the end of the bad stretch: sample 135232 lies 131072 samples after it,
            // which is 3.0 s at 44100 Hz.
            std::snprintf(when, sizeof when, "%.1f s", static_cast<double>(n - lead - bad) / rate);
            return CheckResult::Fail("'" + pin.label + "' = " + text + " for " +
                                     std::to_string(bad) + " samples (" + config.text + drawn +
                                     "): the output is still " +
                                     (std::isnan(o.out[n]) ? "NaN" : "infinite") + " " + when +
                                     " after the values were finite again");
          }
        }
      }
    }
  }
  char within[64];
  // Uses the rate of the last case driven, or the initial 44100 if there was no case.
  std::snprintf(within, sizeof within, "%.1f s", static_cast<double>(settle) / rate);
  return CheckResult::Pass(std::to_string(cases) + " cases; finite output again within " + within +
                           " of finite values");
}

}  // namespace

// CheckRegistry copies these entries in this order, which is therefore also their running order.
// The first string is the key that its lookups compare, so it must be unique among all groups.
const CheckGroup& BufferChecks() {
  static const CheckGroup group = {
      {"sample-rates", "sample rates from 8000 to 192000, fractional ones too", &SampleRates},
      {"block-sizes", "block sizes 1 to 4096 and random call splits: sound and repeatable",
       &BlockSizes},
      {"output-written", "every output sample of a call's range is written (outputs pre-tagged)",
       &OutputWritten},
      {"writes-only-its-range", "no buffer sample outside the call's range or past a buffer end",
       &WritesOnlyItsRange},
      {"inputs-unchanged", "input buffers are left as the host filled them", &InputsUnchanged},
      {"list-members-unchanged", "list members unchanged by a process call", &ListMembersUnchanged},
      {"extreme-values", "every input at its range ends, beyond them, NaN, inf, subnormal, max",
       &ExtremeValues},
      {"finite-output", "finite in-range input gives no NaN, inf or subnormal output",
       &FiniteOutput},
      {"recovery", "finite output again after NaN, inf or extreme values on any input", &Recovery},
  };
  return group;
}
