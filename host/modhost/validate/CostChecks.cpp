#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "CostVerdict.h"
#include "HeapCounter.h"
#include "PinSettings.h"
#include "SubnormalPenalty.h"
#include "validate/FirstDifference.h"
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

// Time comparisons of two ways of running the same configuration, with the
// status flags of the second's calls. A cost is in ns per sample inside the
// process calls; costs below kFloor count as kFloor, since on a very cheap
// routine the difference is timer noise. The verdict is CostVerdict's.
class CostRatio {
 public:
  static constexpr double kFloor = 0.5;

  explicit CostRatio(const ModuleValidator& v)
      : m_v(v), m_repeats(v.ByLevel(3, 5, 5)), m_cpu_ratio(SubnormalPenalty::Ratio()) {}

  // Measures `other` against `normal`; a ratio over the limit is measured
  // once more (a busy machine can stall one series), and that one counts.
  // Keeps the worst ratio; returns false once the verdict is a failure.
  bool Within(const Scenario& normal, Scenario other, int64_t frames, const std::string& subject,
              const std::string& text) {
    other.probe.subnormal_flags = true;
    double n = Cost(normal, frames, false), o = Cost(other, frames, true);
    if (Ratio(n, o) > CostVerdict::kLimit) {
      n = Cost(normal, frames, false);
      o = Cost(other, frames, false);
    }
    if (Ratio(n, o) > m_evidence.cost_ratio) {
      m_evidence.cost_ratio = Ratio(n, o);
      m_worst_subject = subject;
      m_worst_text = text;
      m_normal = n;
      m_other = o;
    }
    return Verdict().Outcome() != CheckResult::Outcome::kFail;
  }
  CostVerdict Verdict() const {
    CostVerdict::Evidence e = m_evidence;
    e.cpu_ratio = m_cpu_ratio;
    return CostVerdict::Judge(e);
  }
  CheckResult Result() const { return Verdict().Result(m_worst_subject, Worst()); }

 private:
  // The best of the repeats, in ns per sample of the stretch timed; the
  // flags of the first repeat's calls are counted with `flags`.
  double Cost(const Scenario& s, int64_t frames, bool flags) {
    double best = 1e300;
    for (int r = 0; r < m_repeats; ++r) {
      const Outcome o = m_v.Drive(s);
      best = std::min(best, o.SecondsInCalls());
      if (flags && r == 0) {
        m_evidence.calls += o.found.flag_calls;
        m_evidence.operand_calls += o.found.operand_calls;
        m_evidence.result_calls += o.found.result_calls;
      }
    }
    return best * 1e9 / static_cast<double>(frames);
  }
  static double Ratio(double normal, double other) { return other / std::max(normal, kFloor); }
  // "3.10x (config; 2.40 vs 0.77 ns/sample inside the process calls)"
  std::string Worst() const {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "; %.2f vs %.2f ns/sample inside the process calls)",
                  m_other, m_normal);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2fx (", m_evidence.cost_ratio);
    return ratio + m_worst_text + numbers;
  }

  const ModuleValidator& m_v;
  int m_repeats;
  double m_cpu_ratio;
  CostVerdict::Evidence m_evidence;
  double m_normal = 0.0, m_other = 0.0;
  std::string m_worst_subject = "subnormal input", m_worst_text = "none";
};

CheckResult DenormalCost(ModuleValidator& v) {
  const size_t configs = v.ByLevel<size_t>(4, 16, 48);
  const int64_t frames = 1 << 16;
  const float subnormal_level = std::numeric_limits<float>::min() * 0.5f;
  CostRatio cost(v);
  for (const Config& config : v.SomeConfigs(configs)) {
    Scenario normal;
    normal.probe.timing = true;
    normal.phases.push_back(v.MakePhase(config, frames));
    Scenario subnormal = normal;
    subnormal.phases[0].level = subnormal_level;
    if (!cost.Within(normal, subnormal, frames, "subnormal input", config.text)) break;
  }
  return cost.Result();
}

CheckResult SubnormalTail(ModuleValidator& v) {
  // Subnormals the module makes itself: after loud input, silence (a
  // feedback tail decays through them) or input so quiet that any gain
  // below 1/16 makes them, at defaults and at random in-range pin values
  // (feedback on). The stretch after the loud lead-in is compared with the
  // same stretch of loud input.
  const size_t configs = v.ConfigCount(3, 12);
  const int64_t lead = 8192, frames = 1 << 16;
  const float tiny = std::numeric_limits<float>::min() * 16.0f;
  CostRatio cost(v);
  for (const Config& config : v.SomeConfigs(configs)) {
    for (int d = 0; d < 2; ++d) {
      Scenario loud;
      loud.probe.timing = true;
      Phase p = v.MakePhase(config, lead);
      std::string drawn;
      p.values = v.ControlValues(d, drawn, true);
      loud.phases.push_back(p);
      p.frames = frames;
      loud.phases.push_back(p);
      Scenario silent = loud, quiet = loud;
      silent.phases[1].input = Phase::Input::kConstant;
      silent.phases[1].level = 0.0f;
      quiet.phases[1].level = tiny;
      if (!cost.Within(loud, silent, lead + frames, "the tail after the input stops",
                       "silence after loud input; " + config.text + drawn) ||
          !cost.Within(loud, quiet, lead + frames, "very quiet input",
                       "input at 16 x FLT_MIN; " + config.text + drawn)) {
        return cost.Result();
      }
    }
  }
  return cost.Result();
}

CheckResult Determinism(ModuleValidator& v) {
  const size_t configs = v.ConfigCount(8, 32);
  for (const Config& config : v.SomeConfigs(configs)) {
    Scenario s;
    s.options.block_size = 333;
    s.phases.push_back(v.MakePhase(config, 5000));
    const Outcome a = v.Drive(s);
    const Outcome b = v.Drive(s);
    const size_t differs = FirstDifference(a.out.data(), b.out.data(), 0, a.out.size());
    if (differs < a.out.size()) {
      return CheckResult::Fail("(" + config.text + ") two identical runs differ at sample " +
                               std::to_string(differs));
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
    const size_t apart = FirstDifference(ox.data(), oy.data(), 0, ox.size());
    if (apart < ox.size()) {
      return CheckResult::Fail("(" + config.text +
                               ") two objects run side by side differ at sample " +
                               std::to_string(apart));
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
      {"denormal-cost",
       "subnormal input costs no more than twice normal input (rests on the status flags: none "
       "raised passes; else on the time where the CPU pays for subnormals; else cannot judge)",
       &DenormalCost},
      {"subnormal-tail",
       "subnormals made inside (feedback tails, very quiet input) cost no more than twice (rests "
       "on the flags and the time, as denormal-cost)",
       &SubnormalTail},
      {"deterministic", "identical runs, and objects side by side, give identical output",
       &Determinism},
  };
  return group;
}
