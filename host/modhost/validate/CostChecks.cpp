#include <algorithm>
#include <cstdio>
#include <limits>

#include "HeapCounter.h"
#include "validate/ValidatorCheck.h"

namespace {

CheckResult NoAllocation(ModuleValidator& v) {
  if (!HeapCounter::CountsAllocations()) {
    return CheckResult::Skip("no allocation hook in this build");
  }
  int64_t calls = 0;
  CheckResult result;
  v.DriveProbeScenarios([&](const Scenario& s, const Outcome& o) {
    calls += o.record.process_calls;
    const int64_t allocations = o.Count(CallProbe::FT_ALLOCATION);
    if (allocations == 0) return true;
    result = CheckResult::Fail(
        std::to_string(allocations) + " allocations or frees in process routines (" +
        s.phases[0].config.text + "); first: " + o.First(CallProbe::FT_ALLOCATION));
    return false;
  });
  if (result.outcome == CheckResult::Outcome::kFail) return result;
  return CheckResult::Pass(std::to_string(calls) + " process calls counted");
}

CheckResult FpEnvironment(ModuleValidator& v) {
  return v.NoProbeFault(CallProbe::FT_FP_STATE,
                        "rounding mode and control word compared around every call");
}

CheckResult DenormalCost(ModuleValidator& v) {
  const size_t configs = v.ByLevel<size_t>(4, 16, 48);
  const int repeats = v.ByLevel(3, 5, 5);
  const int64_t frames = 1 << 16;
  const float subnormal_level = std::numeric_limits<float>::min() * 0.5f;
  double worst = 0.0;
  std::string worst_text = "none";
  for (const Config& config : v.SomeConfigs(configs)) {
    auto time = [&](float level) {
      Scenario s;
      s.options.probe.timing = true;
      Phase p = v.MakePhase(config, frames);
      p.level = level;
      s.phases.push_back(p);
      double best = 1e300;
      for (int r = 0; r < repeats; ++r) best = std::min(best, v.Drive(s).SecondsInCalls());
      return best * 1e9 / frames;  // ns per sample inside the module
    };
    // Too slow only when the ratio is high and the difference is more than
    // timer noise on a very cheap routine.
    auto too_slow = [](double normal, double subnormal) {
      return subnormal > 2.0 * normal && subnormal - normal > 0.5;
    };
    const double normal = time(0.5f);
    const double subnormal = time(subnormal_level);
    const double ratio = subnormal / std::max(normal, 1e-3);
    if (ratio > worst) {
      worst = ratio;
      worst_text = config.text;
    }
    if (too_slow(normal, subnormal)) {
      // A busy machine can stall one series: measure once more before failing.
      const double normal_again = time(0.5f);
      const double subnormal_again = time(subnormal_level);
      if (too_slow(normal_again, subnormal_again)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "(%s) subnormal input costs %.1fx normal input (%.2f vs %.2f ns/sample "
                      "inside the process calls)",
                      config.text.c_str(), subnormal_again / std::max(normal_again, 1e-3),
                      subnormal_again, normal_again);
        return CheckResult::Fail(text);
      }
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "worst %.2fx (%s)", worst, worst_text.c_str());
  return CheckResult::Pass(text);
}

CheckResult Determinism(ModuleValidator& v) {
  const size_t configs = v.ConfigCount(8, 32);
  for (const Config& config : v.SomeConfigs(configs)) {
    Scenario s;
    s.options.block_size = 333;
    s.phases.push_back(v.MakePhase(config, 5000));
    const Outcome a = v.Drive(s);
    const Outcome b = v.Drive(s);
    for (size_t n = 0; n < a.out.size(); ++n) {
      if (!ModuleValidator::SameSample(a.out[n], b.out[n])) {
        return CheckResult::Fail("(" + config.text + ") two identical runs differ at sample " +
                                 std::to_string(n));
      }
    }
    // Two objects side by side, called in turn.
    HostedModule x(v.Library(), v.Host(s.options)), y(v.Library(), v.Host(s.options));
    for (HostedModule* m : {&x, &y}) {
      for (const auto& [pin, item] : config.items) m->SetList(pin, item);
      if (v.InputPin() >= 0) {
        m->SetSignal(v.InputPin(), ModuleValidator::Noise(v.Seed(), 0.5f));
      }
      m->Open();
    }
    std::vector<float> ox(5000), oy(5000);
    for (int64_t done = 0; done < 5000;) {
      const int64_t n = std::min<int64_t>(1 + v.NextRandom() % 400, 5000 - done);
      x.Run(n, ox.data() + done);
      y.Run(n, oy.data() + done);
      done += n;
    }
    for (size_t n = 0; n < ox.size(); ++n) {
      if (!ModuleValidator::SameSample(ox[n], oy[n])) {
        return CheckResult::Fail("(" + config.text +
                                 ") two objects run side by side differ at sample " +
                                 std::to_string(n));
      }
    }
  }
  return CheckResult::Pass(std::to_string(std::min(configs, v.Configs().size())) +
                           " configurations");
}

}  // namespace

const CheckGroup& CostChecks() {
  static const CheckGroup group = {
      {"no-allocation", "no allocation or free inside a process routine", &NoAllocation},
      {"fp-environment", "process routines leave the rounding mode and FP control as found",
       &FpEnvironment},
      {"denormal-cost", "subnormal input costs no more than twice normal input", &DenormalCost},
      {"deterministic", "identical runs, and objects side by side, give identical output",
       &Determinism},
  };
  return group;
}
