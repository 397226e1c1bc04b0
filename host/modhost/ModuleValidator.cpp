/*
 * Runs named conformance checks against a module and supplies what they work with: pin
 * configurations, pseudo-random draws, host options and driven scenarios. The group tables are
 * merged once in Checks(); Run and RunOnFile look a check up there and wrap it in Timed. The
 * constructor opens a probe object to learn the pins and builds m_configs from them, defaults
 * first. Drive turns a Scenario into an Outcome with a fresh object, and DriveProbeScenarios and
 * NoProbeFault build on it. Draws share the one state m_random, so their order decides which
 * values a seed yields.
 */
#include "ModuleValidator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "FloatBits.h"
#include "HostBehaviour.h"
#include "PinSettings.h"
#include "validate/ValidatorCheck.h"

namespace {

// The SplitMix64 finalizer. It is a bijection, so distinct inputs never collide, but it maps 0 to
// 0; NoiseAt adds 1 so that seed 0 at clock 0 does not start from that fixed point.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Each sample depends on seed and clock alone, not on earlier calls, so the same stretch of noise
// comes out however a run is split. The top 53 bits make u in [0, 1), which is stretched to
// -level..level: u = 0.25 at level 0.5 gives -0.25.
float NoiseAt(uint64_t seed, int64_t clock, float level) {
  const uint64_t r = Mix(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(clock) + 1);
  const double u = static_cast<double>(r >> 11) * 0x1.0p-53;
  return static_cast<float>(level * (2.0 * u - 1.0));
}

const std::vector<ValidatorCheck>& Checks() {
  // Built on first use and never changed afterwards, so the pointers that FindCheck returns stay
  // valid. The order of the groups is the order of CheckNames().
  static const std::vector<ValidatorCheck> checks = [] {
    std::vector<ValidatorCheck> all;
    for (const CheckGroup* group : {&LibraryChecks(), &RecordChecks(), &LifecycleChecks(),
                                    &BufferChecks(), &ProtocolChecks(), &CostChecks()}) {
      all.insert(all.end(), group->begin(), group->end());
    }
    return all;
  }();
  return checks;
}

const ValidatorCheck* FindCheck(const std::string& name) {
  for (const ValidatorCheck& c : Checks()) {
    if (name == c.name) return &c;
  }
  // Callers must handle null: names come from outside and may match no check.
  return nullptr;
}

// The check's result, named and timed; an exception of the host library fails it.
template <typename Run>
CheckResult Timed(const std::string& name, Run run) {
  CheckResult result;
  const auto start = std::chrono::steady_clock::now();
  try {
    result = run();
  } catch (const std::exception& error) {
    result = CheckResult::Fail(std::string("the host library gave up: ") + error.what());
  }
  // Set after the run because the assignment from run() replaces the whole result, name and time
  // included.
  result.name = name;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace

CheckResult CheckResult::Pass(const std::string& detail) {
  CheckResult r;
  r.detail = detail;
  return r;
}

CheckResult CheckResult::Fail(const std::string& detail) {
  CheckResult r;
  r.outcome = Outcome::kFail;
  r.detail = detail;
  return r;
}

CheckResult CheckResult::Skip(const std::string& detail) {
  CheckResult r;
  r.outcome = Outcome::kSkip;
  r.detail = detail;
  return r;
}

// Captures by value, so the signal needs neither the validator nor the caller's variables once it
// is made.
HostedModule::Signal ModuleValidator::Noise(uint64_t seed, float level) {
  return [seed, level](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = NoiseAt(seed, clock + i, level);
  };
}

// Two NaNs count as the same sample whatever their bits, since NaN == NaN would be false.
bool ModuleValidator::SameSample(float a, float b) {
  return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b));
}

bool ModuleValidator::SetHost(const std::string& names) {
  HostOptions options;
  // The scratch options only test the names; on failure m_host keeps its earlier value.
  if (!HostBehaviour::Apply(names, options)) return false;
  m_host = names;
  return true;
}

// Behaviours set with SetHost win over everything; without them the options pass unchanged, except
// in the mixed part of Run.
HostOptions ModuleValidator::Host(const HostOptions& options) const {
  HostOptions host = options;
  if (!m_host.empty()) {
    HostBehaviour::Apply(m_host, host);
    return host;
  }
  if (!m_mixed_part) return host;
  // A mix of the check's own, drawn from --seed and the check's name.
  uint64_t h = Mix(m_seed + 0x4057);
  // Without the cast a char above 127 would be sign-extended where char is signed, and the mix
  // would differ between platforms.
  for (char c : m_current_check) h = Mix(h ^ static_cast<unsigned char>(c));
  return HostBehaviour::Mix(host, h);
}

std::vector<std::string> ModuleValidator::CheckNames() {
  std::vector<std::string> names;
  for (const ValidatorCheck& c : Checks()) names.push_back(c.name);
  return names;
}

std::string ModuleValidator::CheckSummary(const std::string& name) {
  const ValidatorCheck* check = FindCheck(name);
  return check != nullptr ? check->summary : "";
}

bool ModuleValidator::TakesLibraryFile(const std::string& name) {
  const ValidatorCheck* check = FindCheck(name);
  return check != nullptr && check->run_library != nullptr;
}

bool ModuleValidator::ReadsFileOnly(const std::string& name) {
  const ValidatorCheck* check = FindCheck(name);
  return check != nullptr && check->run_library != nullptr && check->file_only;
}

// Works from the path alone, with no loaded module. An unknown name, or a check without
// run_library, becomes a failed result and not a null call.
CheckResult ModuleValidator::RunOnFile(const std::string& name, const std::string& path,
                                       uint64_t seed, int level) {
  const ValidatorCheck* check = FindCheck(name);
  return Timed(name, [&] {
    if (check == nullptr || check->run_library == nullptr)
      return CheckResult::Fail("no check of the library file");
    LibraryCheckArgs args;
    args.path = path;
    args.seed = seed;
    args.level = level;
    return check->run_library(args);
  });
}

ModuleValidator::ModuleValidator(const ModuleLibrary& library, uint64_t seed, int level)
    : m_library(library), m_seed(seed), m_level(level), m_random(Mix(seed + 0x5EED)) {
  {
    // The inner scope ends the probe object before the constructor goes on; only the pin data is
    // kept.
    HostedModule probe(library);
    m_pins = probe.Pins();
    m_output_pin = probe.MainOutput();
  }
  for (const PinInfo& pin : m_pins) {
    if (pin.IsInput() && pin.IsAudio()) {
      // The first audio input carries the test signal. Without one the index stays -1, and Drive
      // then delivers no input signal.
      m_input_pin = pin.index;
      break;
    }
  }
  // Every combination of list items when there are few, else a sample; the
  // defaults come first.
  std::vector<int32_t> lists;
  size_t combinations = 1;
  for (const PinInfo& pin : m_pins) {
    if (pin.IsInput() && pin.IsList() && !pin.items.empty()) {
      lists.push_back(pin.index);
      // Capped at every step so that many lists cannot overflow the product. The cap lies above
      // every limit below, so the comparison with the limit still comes out right.
      combinations = std::min<size_t>(combinations * pin.items.size(), 1u << 20);
    }
  }
  // A choice holds positions in pin.items, one per entry of lists, not item values. The text names
  // only the pins that differ from their default.
  auto make = [&](const std::vector<size_t>& choice) {
    Config config;
    for (size_t k = 0; k < lists.size(); ++k) {
      const PinInfo& pin = m_pins[lists[k]];
      const ListItem& item = pin.items[choice[k]];
      config.items.emplace_back(pin.index, item.value);
      if (item.value != pin.DefaultItem()) {
        config.text += (config.text.empty() ? "" : ", ") + pin.label + "=" + item.text;
      }
    }
    if (config.text.empty()) config.text = "defaults";
    return config;
  };
  std::vector<size_t> defaults;
  for (int32_t index : lists) {
    const PinInfo& pin = m_pins[index];
    size_t k = 0;
    while (k < pin.items.size() && pin.items[k].value != pin.DefaultItem()) ++k;
    // A default that matches no item falls back to the first item, which the text then names
    // because its value differs from DefaultItem().
    defaults.push_back(k < pin.items.size() ? k : 0);
  }
  m_configs.push_back(make(defaults));
  const size_t limit = ByLevel<size_t>(16, 256, 1024);
  std::vector<Config> rest;
  if (combinations <= limit) {
    for (size_t n = 0; n < combinations; ++n) {
      std::vector<size_t> choice;
      // Reads n as a number with one digit per list. With lists of 3 and 2 items, n = 4 gives 4 %
      // 3 = 1, then 4 / 3 = 1 and 1 % 2 = 1, so the choice is {1, 1}; n from 0 to 5 meets each
      // combination once.
      size_t rem = n;
      for (int32_t index : lists) {
        choice.push_back(rem % m_pins[index].items.size());
        rem /= m_pins[index].items.size();
      }
      // The defaults are already in m_configs. Without list pins both vectors are empty and equal,
      // so the defaults remain the only configuration.
      if (choice != defaults) rest.push_back(make(choice));
    }
  } else {
    // Drawn independently, so a combination may repeat or equal the defaults.
    for (size_t n = 0; n < limit; ++n) {
      std::vector<size_t> choice;
      for (int32_t index : lists) choice.push_back(NextRandom() % m_pins[index].items.size());
      rest.push_back(make(choice));
    }
  }
  // A shuffle, so that a check that walks only some configurations still
  // meets a mix of them.
  for (size_t i = rest.size(); i > 1; --i) std::swap(rest[i - 1], rest[NextRandom() % i]);
  m_configs.insert(m_configs.end(), rest.begin(), rest.end());
}

// Const for the callers, yet it advances the mutable m_random: an added or reordered draw changes
// all later ones for the same seed.
uint64_t ModuleValidator::NextRandom() const {
  m_random += 0x9E3779B97F4A7C15ull;
  return Mix(m_random);
}

double ModuleValidator::Uniform() const {
  return static_cast<double>(NextRandom() >> 11) * 0x1.0p-53;
}

// A prefix of m_configs, cut to what exists, so any count above zero includes the defaults.
std::vector<ModuleValidator::Config> ModuleValidator::SomeConfigs(size_t count) const {
  return std::vector<Config>(m_configs.begin(),
                             m_configs.begin() + std::min(count, m_configs.size()));
}

// Gives values for the audio inputs other than the signal input. Draw 0 takes the defaults and
// uses no random number; other draws pick within the pin's range, or -10 to 10 V for a pin without
// one if unranged is set. The pins are appended to text, which is not cleared.
std::vector<std::pair<int32_t, float>> ModuleValidator::ControlValues(int draw, std::string& text,
                                                                      bool unranged) const {
  std::vector<std::pair<int32_t, float>> values;
  for (const PinInfo& pin : m_pins) {
    if (!pin.IsInput() || !pin.IsAudio() || pin.index == m_input_pin) continue;
    const bool ranged = pin.range_low && pin.range_high;
    if (!ranged && !unranged) continue;
    const double low = ranged ? *pin.range_low : -10.0, high = ranged ? *pin.range_high : 10.0;
    const double volts = draw == 0 ? pin.DefaultVolts() : low + Uniform() * (high - low);
    // Pins store a tenth of the volts: 5 V becomes 0.5.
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

// Lengths run from 1 to longest, which must be positive because it is the divisor.
std::vector<int32_t> ModuleValidator::RandomSplits(size_t n, int32_t longest) const {
  std::vector<int32_t> calls(n);
  for (int32_t& c : calls) c = 1 + static_cast<int32_t>(NextRandom() % longest);
  return calls;
}

CheckResult ModuleValidator::Run(const std::string& name) {
  const ValidatorCheck* check = FindCheck(name);
  return Timed(name, [&] {
    if (check == nullptr || check->run == nullptr)
      return CheckResult::Fail("no check of loaded objects");
    CheckResult result;
    // Must be set before Host is called, since the mix is hashed from this name.
    m_current_check = name;
    // The polite host first, then the check's mix (or the behaviours asked for).
    for (const bool mixed : {false, true}) {
      // With behaviours asked for, both parts would use the same host, so one is enough.
      if (mixed && !m_host.empty()) break;
      m_mixed_part = mixed || !m_host.empty();
      const std::string host = HostBehaviour::NameOf(Host(HostOptions{}));
      if (m_part_listener) m_part_listener(host);
      CheckResult part;
      // Caught here as well as in Timed, so that the failure can still name the host it happened
      // under.
      try {
        part = check->run(*this);
      } catch (const std::exception& error) {
        part = CheckResult::Fail(std::string("the host library gave up: ") + error.what());
      }
      if (part.outcome == CheckResult::Outcome::kFail) part.detail += " (host: " + host + ")";
      // A pass keeps the polite host's detail; a failure or skip ends the check.
      if (!mixed || part.outcome != CheckResult::Outcome::kPass) result = part;
      if (part.outcome != CheckResult::Outcome::kPass) break;
    }
    m_mixed_part = false;
    return result;
  });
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
  // Sized once for all phases, because each Run call writes through a pointer into it.
  o.out.assign(static_cast<size_t>(total), 0.0f);

  std::vector<int16_t> items(module.Pins().size(), 0);
  std::vector<bool> set(module.Pins().size(), false);
  auto apply = [&](const Phase& p) {
    for (const auto& [pin, item] : p.config.items) {
      // An item is sent the first time and then only when it changes, so phases that share a
      // configuration cause no list change. Values are sent again in every phase.
      if (set[pin] && items[pin] == item) continue;
      module.SetList(pin, item);
      set[pin] = true;
      items[pin] = item;
    }
    for (const auto& [pin, value] : p.values) module.SetValue(pin, value);
    // Input::kKeep matches neither branch below and leaves the signal as the previous phase set
    // it.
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
    o.change_clocks.push_back(module.Clock());
    apply(phase);
    // Opened only after the first phase's settings are delivered, so the object starts with them.
    if (i == 0) module.Open();
    for (int64_t left = phase.frames; left > 0;) {
      // The call lengths cycle on across phases, and the last one in a phase is cut to fit. With
      // calls {700, 500} and phases of 1500 frames, the first runs 700, 500 and 300, and the next
      // starts with 500. Lengths must be positive for the loop to advance.
      const int64_t n =
          s.calls.empty() ? left : std::min<int64_t>(s.calls[call++ % s.calls.size()], left);
      module.Run(n, o.out.data() + pos);
      pos += n;
      left -= n;
    }
  }
  // Taken before Close, so the outcome covers the run and not the closing.
  o.record = module.Record();
  o.found = probe.Found();
  module.Close();
  return o;
}

// Returns the first fault in this fixed order, not in order of time, then the host's own first
// violation; empty means none was found.
std::string ModuleValidator::Outcome::BufferFault(bool with_inputs) const {
  for (const CallProbe::Fault fault :
       {CallProbe::FT_UNWRITTEN, CallProbe::FT_OUTSIDE, CallProbe::FT_GUARD, CallProbe::FT_INPUT}) {
    if (fault == CallProbe::FT_INPUT && !with_inputs) continue;
    if (Count(fault) > 0) return First(fault);
  }
  return record.violations.empty() ? "" : record.violations[0];
}

void ModuleValidator::DriveProbeScenarios(
    const std::function<bool(const Scenario&, const Outcome&)>& visit) const {
  // All scenarios are built before the first is driven, so stopping early in visit does not change
  // how many random numbers are used. With 8 configurations there are 1 + 3 * 8 = 25.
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
    // The same configuration again, so only the input changes: from noise to a constant 0.3, which
    // is 3 V.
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
      // The small block sizes run the whole phase in one call; only this one also meets uneven
      // call lengths.
      if (size == 1024) s.calls = RandomSplits(31, 900);
      s.phases.push_back(MakePhase(config, 3000));
      scenarios.push_back(s);
    }
  }
  for (const Scenario& s : scenarios) {
    if (!visit(s, Drive(s))) return;
  }
}

// Starts from a pass and lets the first scenario that shows the fault replace it, which also ends
// the walk. The text names the configuration the object opened with.
CheckResult ModuleValidator::NoProbeFault(CallProbe::Fault fault, const std::string& pass) const {
  CheckResult result = CheckResult::Pass(pass);
  DriveProbeScenarios([&](const Scenario& s, const Outcome& o) {
    if (o.Count(fault) == 0) return true;
    result = CheckResult::Fail("(" + s.phases[0].config.text + "): " + o.First(fault));
    return false;
  });
  return result;
}
