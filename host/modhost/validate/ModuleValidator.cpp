/*
 * Runs checks against a module library and gives them their tools: configurations, control values,
 * noise, random call lengths and driven runs. The constructor learns the pins from a short-lived
 * object and derives the configurations. Run calls a check once or twice under different host
 * behaviours, and Host applies the current one to any options the check passes. Drive plays a
 * scenario's phases on a fresh object and returns the samples, the record and the probe's
 * findings. The random draws share one sequence, so their order affects reproducibility.
 */
#include "ModuleValidator.h"

#include <algorithm>

#include "HostBehaviour.h"
#include "PinSettings.h"

namespace {

float NoiseAt(uint64_t seed, int64_t clock, float level) {
  // The sample depends only on seed and clock, with no running state, so the same stretch of
  // signal is identical however it is split into calls.
  const uint64_t r = SplitMix64::Mix(seed * SplitMix64::kGamma + static_cast<uint64_t>(clock) + 1);
  // The top 53 bits fill a double's mantissa, giving u from 0 up to but not including 1; u = 0.75
  // then becomes half the level.
  const double u = static_cast<double>(r >> 11) * 0x1.0p-53;
  return static_cast<float>(level * (2.0 * u - 1.0));
}

}  // namespace

HostedModule::Signal ModuleValidator::Noise(uint64_t seed, float level) {
  return [seed, level](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = NoiseAt(seed, clock + i, level);
  };
}

bool ModuleValidator::SetHost(const std::string& names) {
  // The names are tried on throwaway options first, so a rejected string leaves the current host
  // setting untouched.
  HostOptions options;
  if (!HostBehaviour::Apply(names, options)) return false;
  m_host = names;
  return true;
}

HostOptions ModuleValidator::Host(const HostOptions& options) const {
  HostOptions host = options;
  // Behaviours asked for by name take precedence over the mix, in whichever part the check is.
  if (!m_host.empty()) {
    HostBehaviour::Apply(m_host, host);
    return host;
  }
  if (!m_mixed_part) return host;
  // A mix of the check's own, drawn from --seed and the check's name.
  uint64_t h = SplitMix64::Mix(m_seed + 0x4057);
  // The name is chained into the hash rather than drawn from the shared sequence, so a check gets
  // the same mix for the same seed whatever ran before it.
  for (char c : m_current_check) h = SplitMix64::Mix(h ^ static_cast<unsigned char>(c));
  return HostBehaviour::Mix(host, h);
}

ModuleValidator::ModuleValidator(const ModuleLibrary& library, uint64_t seed, int level)
    : m_library(library), m_seed(seed), m_level(level), m_random(SplitMix64::Mix(seed + 0x5EED)) {
  {
    // Lives only for this block, just long enough to copy the pins and the main output.
    HostedModule probe(library);
    m_pins = probe.Pins();
    m_output_pin = probe.MainOutput();
  }
  for (const PinInfo& pin : m_pins) {
    if (pin.IsInput() && pin.IsAudio()) {
      m_input_pin = pin.index;
      break;
    }
  }
  // Needs the pins to be filled in. The size excludes the defaults, so the lowest level holds up
  // to 17 configurations.
  m_configs = ConfigEnumerator(m_pins).Configs(ByLevel<size_t>(16, 256, 1024), m_random);
}

uint64_t ModuleValidator::NextRandom() const {
  return m_random.Next();
}

double ModuleValidator::Uniform() const {
  return m_random.Uniform();
}

std::vector<ModuleValidator::Config> ModuleValidator::SomeConfigs(size_t count) const {
  return std::vector<Config>(m_configs.begin(),
                             m_configs.begin() + std::min(count, m_configs.size()));
}

std::vector<std::pair<int32_t, float>> ModuleValidator::ControlValues(int draw, std::string& text,
                                                                      bool unranged) const {
  std::vector<std::pair<int32_t, float>> values;
  for (const PinInfo& pin : m_pins) {
    if (!pin.IsInput() || !pin.IsAudio() || pin.index == m_input_pin) continue;
    const bool ranged = pin.range_low && pin.range_high;
    // A pin lacking either bound is left out, unless the caller accepts the substitute range of
    // -10 to 10 volts.
    if (!ranged && !unranged) continue;
    const double low = ranged ? *pin.range_low : -10.0, high = ranged ? *pin.range_high : 10.0;
    // Draw 0 takes the defaults and uses no random number; any other draw picks uniformly within
    // the range.
    const double volts = draw == 0 ? pin.DefaultVolts() : low + Uniform() * (high - low);
    // Values are passed at a tenth of the voltage, so 5 V becomes 0.5, while the text keeps volts.
    values.push_back({pin.index, static_cast<float>(volts / 10)});
    text += ", " + pin.label + "=" + FormatVolts(volts);
  }
  return values;
}

ModuleValidator::Phase ModuleValidator::MakePhase(const Config& config, int64_t frames) const {
  Phase phase;
  phase.config = config;
  phase.frames = frames;
  return phase;
}

std::vector<int32_t> ModuleValidator::RandomSplits(size_t n, int32_t longest) const {
  std::vector<int32_t> calls(n);
  // Lengths run from 1 to longest, which must be positive.
  for (int32_t& c : calls) c = 1 + static_cast<int32_t>(NextRandom() % longest);
  return calls;
}

CheckResult ModuleValidator::Run(const std::string& name, CheckRun run) {
  CheckResult result;
  m_current_check = name;
  // The polite host first, then the check's mix (or the behaviours asked for).
  for (const bool mixed : {false, true}) {
    // With named behaviours the first pass already used them, so there is no second one.
    if (mixed && !m_host.empty()) break;
    // Must be set before Host is called below and by the check, since Host reads it to choose
    // between the plain options and the mix.
    m_mixed_part = mixed || !m_host.empty();
    const std::string host = HostBehaviour::NameOf(Host(HostOptions{}));
    if (m_part_listener) m_part_listener(host);
    CheckResult part = CheckResult::Caught([&] { return run(*this); });
    if (part.outcome == CheckResult::Outcome::kFail) part.detail += " (host: " + host + ")";
    // A pass keeps the polite host's detail; a failure or skip ends the check.
    if (!mixed || part.outcome != CheckResult::Outcome::kPass) result = part;
    if (part.outcome != CheckResult::Outcome::kPass) break;
  }
  m_mixed_part = false;
  return result;
}

ModuleValidator::Outcome ModuleValidator::Drive(const Scenario& s) const {
  Outcome o;
  // The host calls whatever process_entry holds; a module must say so
  // (opcode 22) when it exchanges the routine.
  ProbeOptions watch = s.probe;
  watch.silent_switches = true;
  CallProbe probe(watch);  // outlives the object
  HostedModule module(m_library, Host(s.options));
  module.AddObserver(probe);
  int64_t total = 0;
  for (const Phase& p : s.phases) total += p.frames;
  o.out.assign(static_cast<size_t>(total), 0.0f);

  // Remembers what each pin was last given, so a later phase sends only the items that change. The
  // separate flag makes the first delivery happen even when the item is 0.
  std::vector<int16_t> items(module.Pins().size(), 0);
  std::vector<bool> set(module.Pins().size(), false);
  auto apply = [&](const Phase& p) {
    for (const auto& [pin, item] : p.config.items) {
      if (set[pin] && items[pin] == item) continue;
      module.SetList(pin, item);
      set[pin] = true;
      items[pin] = item;
    }
    for (const auto& [pin, value] : p.values) module.SetValue(pin, value);
    if (m_input_pin < 0) return;
    if (p.input == Phase::Input::kNoise) {
      module.SetSignal(m_input_pin, Noise(m_seed, p.level));
    } else if (p.input == Phase::Input::kConstant) {
      module.SetValue(m_input_pin, p.level);
    }
  };
  int64_t pos = 0;
  size_t call = 0;
  for (size_t i = 0; i < s.phases.size(); ++i) {
    const Phase& phase = s.phases[i];
    // The object's clock just before this phase's settings arrive, one entry per phase.
    o.change_clocks.push_back(module.Clock());
    apply(phase);
    // The first phase's settings are delivered before opening; those of later phases reach a
    // running object.
    if (i == 0) module.Open();
    for (int64_t left = phase.frames; left > 0;) {
      // Without a call list the whole phase is one call. The list position carries over between
      // phases: with {400, 300}, a phase of 1000 runs 400, 300, 300, and the next starts at 300.
      const int64_t n =
          s.calls.empty() ? left : std::min<int64_t>(s.calls[call++ % s.calls.size()], left);
      module.Run(n, o.out.data() + pos);
      pos += n;
      left -= n;
    }
  }
  // Both are taken before Close, so they cover the run up to its last frame.
  o.record = module.Record();
  o.found = probe.Found();
  module.Close();
  return o;
}

std::string ModuleValidator::Outcome::BufferFault(bool with_inputs) const {
  // The order sets which fault is reported when there are several; recorded violations come last,
  // and an empty string means none was found.
  for (const CallProbe::Fault fault :
       {CallProbe::FT_UNWRITTEN, CallProbe::FT_OUTSIDE, CallProbe::FT_GUARD, CallProbe::FT_INPUT}) {
    if (fault == CallProbe::FT_INPUT && !with_inputs) continue;
    if (Count(fault) > 0) return First(fault);
  }
  return record.violations.empty() ? "" : record.violations[0];
}

void ModuleValidator::DriveProbeScenarios(
    const std::function<bool(const Scenario&, const Outcome&)>& visit) const {
  const size_t configs = ConfigCount(8, 48);
  std::vector<Scenario> scenarios;
  // One scenario walks the configurations one after another, changing items
  // while the object runs; the others open on a configuration.
  Scenario walk;
  walk.options.block_size = 512;
  walk.probe = ProbeOptions::AllChecks();
  walk.calls = RandomSplits(97, 700);
  for (const Config& config : SomeConfigs(configs)) {
    Phase p = MakePhase(config, 1500);
    walk.phases.push_back(p);
    // The second stretch keeps the configuration, so no list item is sent again and only the input
    // changes, to a steady 0.3.
    p.input = Phase::Input::kConstant;
    p.level = 0.3f;
    p.frames = 1100;
    walk.phases.push_back(p);
  }
  scenarios.push_back(walk);
  for (const Config& config : SomeConfigs(configs)) {
    for (int32_t size : {1, 17, 1024}) {
      Scenario s;
      s.options.block_size = size;
      s.probe = ProbeOptions::AllChecks();
      // Only the largest block size gets random call lengths; sizes 1 and 17 run the phase as one
      // call. With 8 configurations this makes 24 scenarios besides the walk.
      if (size == 1024) s.calls = RandomSplits(31, 900);
      s.phases.push_back(MakePhase(config, 3000));
      scenarios.push_back(s);
    }
  }
  for (const Scenario& s : scenarios) {
    // Each scenario is driven only when its turn comes, so a visitor that returns false saves the
    // remaining runs.
    if (!visit(s, Drive(s))) return;
  }
}

CheckResult ModuleValidator::NoProbeFault(CallProbe::Fault fault, const std::string& pass) const {
  CheckResult result = CheckResult::Pass(pass);
  DriveProbeScenarios([&](const Scenario& s, const Outcome& o) {
    if (o.Count(fault) == 0) return true;
    // Names the configuration the scenario opened on, which for the walk is the first of many.
    result = CheckResult::Fail("(" + s.phases[0].config.text + "): " + o.First(fault));
    return false;
  });
  return result;
}
