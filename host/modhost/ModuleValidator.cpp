#include "ModuleValidator.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "AllocationCounter.h"
#include "CommandLine.h"
#include "FloatBits.h"
#include "PinSettings.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define MODHOST_HAVE_MXCSR 1
#else
#define MODHOST_HAVE_MXCSR 0
#endif

namespace {

using Clock = std::chrono::steady_clock;

bool SameSample(float a, float b) {
  return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b));
}

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Noise that depends on the clock alone, so that any split of the same run
// feeds the module the same samples.
float NoiseAt(uint64_t seed, int64_t clock, float level) {
  const uint64_t r = Mix(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(clock) + 1);
  const double u = static_cast<double>(r >> 11) * 0x1.0p-53;
  return static_cast<float>(level * (2.0 * u - 1.0));
}

uint32_t FpState() {
  uint32_t state = static_cast<uint32_t>(std::fegetround()) << 16;
#if MODHOST_HAVE_MXCSR
  // Rounding, flush-to-zero, denormals-are-zero and the exception masks; the
  // sticky exception flags may change in any computation.
  state ^= _mm_getcsr() & 0xFFC0u;
#endif
  return state;
}

std::string At(int64_t clock, int32_t start, int32_t count) {
  return "at clock " + std::to_string(clock) + " (call of " + std::to_string(count) +
         " samples from offset " + std::to_string(start) + ")";
}

CheckResult Pass(const std::string& detail) {
  CheckResult r;
  r.detail = detail;
  return r;
}

CheckResult Fail(const std::string& detail) {
  CheckResult r;
  r.outcome = CheckResult::Outcome::kFail;
  r.detail = detail;
  return r;
}

CheckResult Skip(const std::string& detail) {
  CheckResult r;
  r.outcome = CheckResult::Outcome::kSkip;
  r.detail = detail;
  return r;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

const std::vector<ModuleValidator::Entry>& ModuleValidator::Entries() {
  static const std::vector<Entry> entries = {
      {"description",
       "module description: identifiers, help, interface 2230; other indexes refused",
       &ModuleValidator::CheckDescription},
      {"object-block", "makeModule kinds, host block layout, inert dispatcher opcodes, opcode 13",
       &ModuleValidator::CheckObjectBlock},
      {"pin-table", "pin descriptions: labels, codes, members, defaults inside ranges, list items",
       &ModuleValidator::CheckPinTable},
      {"describe-past-last", "describing a pin past the last returns 0 and leaves the record alone",
       &ModuleValidator::CheckDescribePastLast},
      {"gui-object", "GUI object block and its thirteen opcodes", &ModuleValidator::CheckGuiObject},
      {"open-close", "repeated create, open, run and close; objects closed unopened",
       &ModuleValidator::CheckOpenClose},
      {"many-objects", "many objects open at once, run interleaved, closed in random order",
       &ModuleValidator::CheckManyObjects},
      {"sample-rates", "sample rates from 8000 to 192000, fractional ones too",
       &ModuleValidator::CheckSampleRates},
      {"block-sizes", "block sizes 1 to 4096 and random call splits: sound and repeatable",
       &ModuleValidator::CheckBlockSizes},
      {"output-written", "every output sample of a call's range is written (outputs pre-tagged)",
       &ModuleValidator::CheckOutputWritten},
      {"writes-only-its-range", "no buffer sample outside the call's range or past a buffer end",
       &ModuleValidator::CheckWritesOnlyItsRange},
      {"inputs-unchanged", "input buffers are left as the host filled them",
       &ModuleValidator::CheckInputsUnchanged},
      {"extreme-values", "every input at its range ends, beyond them, NaN, inf, subnormal, max",
       &ModuleValidator::CheckExtremeValues},
      {"finite-output", "finite in-range input gives no NaN, inf or subnormal output",
       &ModuleValidator::CheckFiniteOutput},
      {"status-protocol", "statuses on outputs at the current clock; STATUS_ONCE output holds",
       &ModuleValidator::CheckStatusProtocol},
      {"status-order",
       "pin statuses in any order, STATUS_STOP among them, with process calls in between",
       &ModuleValidator::CheckStatusOrder},
      {"sleep-resume",
       "a module that sleeps and is resumed gives the output of one never put to sleep",
       &ModuleValidator::CheckSleepResume},
      {"no-allocation", "no allocation or free inside a process routine",
       &ModuleValidator::CheckNoAllocation},
      {"fp-environment", "process routines leave the rounding mode and FP control as found",
       &ModuleValidator::CheckFpEnvironment},
      {"denormal-cost", "subnormal input costs no more than twice normal input",
       &ModuleValidator::CheckDenormalCost},
      {"deterministic", "identical runs, and objects side by side, give identical output",
       &ModuleValidator::CheckDeterminism},
  };
  return entries;
}

std::vector<std::string> ModuleValidator::CheckNames() {
  std::vector<std::string> names;
  for (const Entry& e : Entries()) names.push_back(e.name);
  return names;
}

std::string ModuleValidator::CheckSummary(const std::string& name) {
  for (const Entry& e : Entries()) {
    if (name == e.name) return e.summary;
  }
  return "";
}

ModuleValidator::ModuleValidator(const ModuleLibrary& library, uint64_t seed, int level)
    : m_library(library), m_seed(seed), m_level(level), m_random(Mix(seed + 0x5EED)) {
  {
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
  // Every combination of list items when there are few, else a sample; the
  // defaults come first.
  std::vector<int32_t> lists;
  size_t combinations = 1;
  for (const PinInfo& pin : m_pins) {
    if (pin.IsInput() && pin.IsList() && !pin.items.empty()) {
      lists.push_back(pin.index);
      combinations = std::min<size_t>(combinations * pin.items.size(), 1u << 20);
    }
  }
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
    defaults.push_back(k < pin.items.size() ? k : 0);
  }
  m_configs.push_back(make(defaults));
  const size_t limit = level <= 1 ? 16 : level == 2 ? 256 : 1024;
  std::vector<Config> rest;
  if (combinations <= limit) {
    for (size_t n = 0; n < combinations; ++n) {
      std::vector<size_t> choice;
      size_t rem = n;
      for (int32_t index : lists) {
        choice.push_back(rem % m_pins[index].items.size());
        rem /= m_pins[index].items.size();
      }
      if (choice != defaults) rest.push_back(make(choice));
    }
  } else {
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

uint64_t ModuleValidator::NextRandom() const {
  m_random += 0x9E3779B97F4A7C15ull;
  return Mix(m_random);
}

double ModuleValidator::Uniform() const {
  return static_cast<double>(NextRandom() >> 11) * 0x1.0p-53;
}

std::vector<ModuleValidator::Config> ModuleValidator::SomeConfigs(size_t count) const {
  return std::vector<Config>(m_configs.begin(),
                             m_configs.begin() + std::min(count, m_configs.size()));
}

ModuleValidator::Phase ModuleValidator::MakePhase(const Config& config, int64_t frames) const {
  Phase phase;
  phase.config = config;
  phase.frames = frames;
  return phase;
}

std::vector<int32_t> ModuleValidator::RandomSplits(size_t n, int32_t longest) const {
  std::vector<int32_t> calls(n);
  for (int32_t& c : calls) c = 1 + static_cast<int32_t>(NextRandom() % longest);
  return calls;
}

CheckResult ModuleValidator::Run(const std::string& name) {
  CheckResult result;
  const auto start = Clock::now();
  for (const Entry& e : Entries()) {
    if (name != e.name) continue;
    try {
      result = (this->*e.check)();
    } catch (const std::exception& error) {
      result = Fail(std::string("the host library gave up: ") + error.what());
    }
    break;
  }
  result.name = name;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

ModuleValidator::Outcome ModuleValidator::Drive(const Scenario& s) const {
  Outcome o;
  HostedModule module(m_library, s.options);
  int64_t total = 0;
  for (const Phase& p : s.phases) total += p.frames;
  o.out.assign(static_cast<size_t>(total), 0.0f);

  const int32_t block = s.options.block_size;
  std::vector<int32_t> outputs, inputs;
  for (const PinInfo& pin : module.Pins()) {
    if (pin.IsAudio()) (pin.IsInput() ? inputs : outputs).push_back(pin.index);
  }
  std::vector<std::vector<float>> snapshot(inputs.size(), std::vector<float>(block));
  const uint32_t tag = Bits(HostGuardTag());
  uint32_t fp_before = 0;
  // The host calls whatever process_entry holds; a module must say so
  // (opcode 22) when it exchanges the routine.
  Clock::time_point call_start;
  SEProcessEntry known_entry = nullptr;
  int64_t known_changes = 0;
  o.first_allocation.reserve(256);
  module.SetCallObserver([&](bool before, int32_t start, int32_t count) {
    const int64_t clock = module.Clock();
    if (before && module.Block()->process_entry != known_entry &&
        module.Record().process_changes == known_changes) {
      if (o.silent_switches++ == 0) {
        o.first_switch = "process_entry changed without host opcode 22 before the call " +
                         At(clock, start, count);
      }
    }
    known_entry = module.Block()->process_entry;
    known_changes = module.Record().process_changes;
    if (s.time_calls) {
      if (before) {
        call_start = Clock::now();
      } else {
        o.seconds_in_calls += std::chrono::duration<double>(Clock::now() - call_start).count();
      }
    }
    if (!s.probe) return;
    if (before) {
      for (int32_t pin : outputs)
        std::fill(module.Buffer(pin), module.Buffer(pin) + block, HostGuardTag());
      for (size_t k = 0; k < inputs.size(); ++k) {
        std::copy(module.Buffer(inputs[k]), module.Buffer(inputs[k]) + block, snapshot[k].begin());
      }
      fp_before = FpState();
      AllocationCounter::Start();
      return;
    }
    const int64_t allocations = AllocationCounter::Stop();
    if (allocations > 0 && o.allocations == 0) {
      o.first_allocation =
          std::to_string(allocations) + " allocations or frees " + At(clock, start, count);
    }
    o.allocations += allocations;
    const uint32_t fp_after = FpState();
    if (fp_after != fp_before) {
      if (o.fp_changed++ == 0) {
        o.first_fp =
            "state " + Hex(fp_before) + " became " + Hex(fp_after) + " " + At(clock, start, count);
      }
    }
    for (int32_t pin : outputs) {
      const float* buffer = module.Buffer(pin);
      for (int32_t k = 0; k < block; ++k) {
        const bool tagged = Bits(buffer[k]) == tag;
        const bool inside = k >= start && k < start + count;
        if (inside && tagged) {
          if (o.unwritten++ == 0) {
            o.first_unwritten = "pin '" + m_pins[pin].label + "' offset " + std::to_string(k) +
                                " left unwritten " + At(clock, start, count);
          }
        } else if (!inside && !tagged) {
          if (o.outside++ == 0) {
            o.first_outside = "pin '" + m_pins[pin].label + "' offset " + std::to_string(k) +
                              " written " + At(clock, start, count);
          }
        }
      }
    }
    for (size_t k = 0; k < inputs.size(); ++k) {
      const float* buffer = module.Buffer(inputs[k]);
      for (int32_t n = 0; n < block; ++n) {
        if (Bits(buffer[n]) != Bits(snapshot[k][n])) {
          if (o.inputs_changed++ == 0) {
            o.first_input = "input pin '" + m_pins[inputs[k]].label + "' offset " +
                            std::to_string(n) + " changed " + At(clock, start, count);
          }
          break;
        }
      }
    }
    if (!module.GuardsIntact()) {
      if (o.guards_broken++ == 0) {
        o.first_guard = "a buffer's guard zone past its end was written " + At(clock, start, count);
      }
    }
  });

  std::vector<int16_t> items(module.Pins().size(), 0);
  std::vector<bool> set(module.Pins().size(), false);
  const uint64_t seed = m_seed;
  auto apply = [&](const Phase& p) {
    for (const auto& [pin, item] : p.config.items) {
      if (set[pin] && items[pin] == item) continue;
      module.SetList(pin, item);
      set[pin] = true;
      items[pin] = item;
    }
    for (const auto& [pin, value] : p.values) module.SetValue(pin, value);
    if (m_input_pin < 0) return;
    const float level = p.level;
    if (p.input == Phase::Input::kNoise) {
      module.SetSignal(m_input_pin, [seed, level](int64_t clock, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) out[i] = NoiseAt(seed, clock + i, level);
      });
    } else if (p.input == Phase::Input::kConstant) {
      module.SetValue(m_input_pin, level);
    }
  };
  int64_t pos = 0;
  size_t call = 0;
  for (size_t i = 0; i < s.phases.size(); ++i) {
    const Phase& phase = s.phases[i];
    o.change_clocks.push_back(module.Clock());
    apply(phase);
    if (i == 0) {
      module.Open();
      known_entry = module.Block()->process_entry;
      known_changes = module.Record().process_changes;
    }
    for (int64_t left = phase.frames; left > 0;) {
      const int64_t n =
          s.calls.empty() ? left : std::min<int64_t>(s.calls[call++ % s.calls.size()], left);
      module.Run(n, o.out.data() + pos);
      pos += n;
      left -= n;
    }
  }
  o.record = module.Record();
  module.Close();
  return o;
}

// --- description and records ------------------------------------------------

CheckResult ModuleValidator::CheckDescription() {
  ModuleProperties p;
  std::memset(&p, 0x5A, sizeof p);
  const ModuleProperties pattern = p;
  if (m_library.GetModuleProperties(0, &p) != 1)
    return Fail("getModuleProperties(0) did not return 1");
  if (p.id == nullptr || *p.id == '\0') return Fail("no id text");
  if (p.name == nullptr || *p.name == '\0') return Fail("no name text");
  if (p.help == nullptr) return Fail("no help text");
  if (p.interface_version != SE_INTERFACE_VERSION) {
    return Fail("interface_version " + std::to_string(p.interface_version) + ", not 2230");
  }
  if (p.host_field_12 != pattern.host_field_12 || p.host_field_16 != pattern.host_field_16) {
    return Fail("the record's host fields (offsets 12 and 16) were written");
  }
  for (int32_t index : {1, 2, -1}) {
    ModuleProperties q = pattern;
    if (m_library.GetModuleProperties(index, &q) != 0) {
      return Fail("getModuleProperties(" + std::to_string(index) + ") did not return 0");
    }
    if (std::memcmp(&q, &pattern, sizeof q) != 0) {
      return Fail("getModuleProperties(" + std::to_string(index) + ") wrote the record");
    }
  }
  return Pass(std::string(p.id) + " / " + p.name);
}

CheckResult ModuleValidator::CheckObjectBlock() {
  for (int32_t kind : {0, 3, -1}) {
    if (m_library.MakeModule(0, kind, &HostedModule::Callback, 0) != nullptr) {
      return Fail("makeModule made something for kind " + std::to_string(kind));
    }
  }
  if (m_library.MakeModule(1, MK_SIGNAL, &HostedModule::Callback, 0) != nullptr) {
    return Fail("makeModule made something for module index 1");
  }
  HostOptions options;
  options.host_value = 0x1234567;
  HostedModule a(m_library, options);
  HostedModule b(m_library, options);
  const SEModuleHostBlock* block = a.Block();
  if (block == b.Block()) return Fail("two objects share one block");
  if (block->layout_version != 1)
    return Fail("layout_version " + std::to_string(block->layout_version));
  if (block->host_value != options.host_value) return Fail("host_value not stored as given");
  if (block->module_object == nullptr) return Fail("no module_object");
  if (block->dispatch_entry == nullptr || block->process_entry == nullptr ||
      block->event_entry == nullptr) {
    return Fail("an entry of the block is null");
  }
  if (block->zero_16 != 0 || block->zero_32[0] != 0 || block->zero_32[1] != 0 ||
      block->zero_32[2] != 0 || block->zero_32[3] != 0) {
    return Fail("a reserved field of the block is not 0");
  }
  if (block->dispatch_entry != b.Block()->dispatch_entry ||
      block->event_entry != b.Block()->event_entry) {
    return Fail("dispatch or event entries differ between objects of one library");
  }
  for (int32_t opcode : {4, 5, 9, 11, 99, 1000}) {
    if (a.Dispatch(opcode) != 0)
      return Fail("dispatcher opcode " + std::to_string(opcode) + " did not return 0");
  }
  const auto* info = reinterpret_cast<const ProcessBindingInfo*>(a.Dispatch(MD_PROCESS_BINDING));
  if (info == nullptr) return Fail("opcode 13 returned null");
  if (info->one != 1 || info->binding_size != 12 || info->zero_12 != 0 ||
      info->binding == nullptr) {
    return Fail("opcode 13's record is not {1, 12, binding, 0}");
  }
  if (info->binding->routine != block->process_entry) {
    return Fail("opcode 13's binding is not the current process routine");
  }
  const SEBoundRoutine* binding_a = info->binding;
  const auto* info_b = reinterpret_cast<const ProcessBindingInfo*>(b.Dispatch(MD_PROCESS_BINDING));
  if (info_b != info || info_b->binding == binding_a) {
    return Fail("opcode 13 of a second object did not rewrite the library's record");
  }
  a.Open();
  a.Run(options.block_size);
  if (a.Block()->process_entry !=
      reinterpret_cast<const ProcessBindingInfo*>(a.Dispatch(MD_PROCESS_BINDING))
          ->binding->routine) {
    return Fail("process_entry and the binding differ after open");
  }
  return Pass("signature " + Hex(block->signature));
}

CheckResult ModuleValidator::CheckPinTable() {
  if (m_pins.empty()) return Fail("the module describes no pins");
  if (m_output_pin < 0) return Fail("no DT_FSAMPLE output pin");
  std::vector<const void*> members;
  for (const PinInfo& pin : m_pins) {
    const std::string name = "pin " + std::to_string(pin.index) + " '" + pin.label + "'";
    if (pin.label.empty()) return Fail("pin " + std::to_string(pin.index) + " has no label");
    if (pin.direction != DR_IN && pin.direction != DR_OUT) {
      return Fail(name + ": direction " + std::to_string(pin.direction));
    }
    if (pin.datatype < 0 || pin.datatype > 8)
      return Fail(name + ": datatype " + std::to_string(pin.datatype));
    if ((pin.flags & IO_PATCH_STORE) && !(pin.flags & IO_PRIVATE) && pin.direction != DR_OUT &&
        !(pin.flags & IO_UI_COMMUNICATION)) {
      return Fail(name + ": IO_PATCH_STORE on a public input");
    }
    if ((pin.flags & IO_REPEATING) && pin.index + 1 != static_cast<int32_t>(m_pins.size())) {
      return Fail(name + ": IO_REPEATING on a pin that is not the last");
    }
    if (pin.value_address == nullptr && (pin.IsAudio() || pin.IsList())) {
      return Fail(name + ": no member address");
    }
    if (pin.value_address != nullptr) {
      if (std::find(members.begin(), members.end(), pin.value_address) != members.end()) {
        return Fail(name + ": shares its member with another pin");
      }
      members.push_back(pin.value_address);
    }
    if (pin.IsList() && pin.IsInput()) {
      if (pin.items.empty()) return Fail(name + ": a list without items");
      for (size_t i = 0; i < pin.items.size(); ++i) {
        for (size_t j = i + 1; j < pin.items.size(); ++j) {
          if (pin.items[i].value == pin.items[j].value)
            return Fail(name + ": two items with one value");
        }
      }
      if (!pin.default_text) return Fail(name + ": no default item");
      if (!pin.ItemText(pin.DefaultItem())) {
        return Fail(name + ": default '" + *pin.default_text + "' is no item's value");
      }
    }
    if (pin.IsAudio() && pin.IsInput()) {
      if (pin.default_text && !ParseDouble(*pin.default_text)) {
        return Fail(name + ": default '" + *pin.default_text + "' is no number");
      }
      if (pin.type_detail && !(pin.range_low && pin.range_high)) {
        return Fail(name + ": range text '" + *pin.type_detail + "' is not hi,lo,hi,lo");
      }
      if (pin.range_low && pin.range_high) {
        const double v = pin.DefaultVolts();
        if (*pin.range_low > *pin.range_high) return Fail(name + ": range low above high");
        if (v < *pin.range_low || v > *pin.range_high) {
          return Fail(name + ": default " + FormatVolts(v) + " outside " +
                      FormatVolts(*pin.range_low) + " to " + FormatVolts(*pin.range_high));
        }
      }
    }
  }
  // Asking again gives the same answers.
  HostedModule again(m_library);
  for (size_t i = 0; i < m_pins.size(); ++i) {
    const PinInfo& a = m_pins[i];
    const PinInfo& b = again.Pins()[i];
    if (a.label != b.label || a.direction != b.direction || a.datatype != b.datatype ||
        a.default_text != b.default_text || a.type_detail != b.type_detail || a.flags != b.flags) {
      return Fail("pin " + std::to_string(i) + " is described differently by a second object");
    }
  }
  return Pass(std::to_string(m_pins.size()) + " pins");
}

CheckResult ModuleValidator::CheckDescribePastLast() {
  HostedModule module(m_library);
  int32_t described = 0;
  while (true) {
    SEPinProperties p;
    std::memset(&p, 0, sizeof p);
    if (module.Dispatch(MD_DESCRIBE_PIN, described, 0, &p) == 0) break;
    if (++described > 4096) return Fail("the module describes more than 4096 pins");
  }
  for (int32_t index : {described, described + 1, described + 100, 1 << 20, -1, -2}) {
    SEPinProperties p;
    std::memset(&p, 0x5A, sizeof p);  // no IO_PATCH_STORE in the pattern's flags
    SEPinProperties pattern = p;
    const intptr_t answer = module.Dispatch(MD_DESCRIBE_PIN, index, 0, &p);
    if (answer != 0)
      return Fail("describing pin " + std::to_string(index) + " returned " +
                  std::to_string(answer));
    if (std::memcmp(&p, &pattern, sizeof p) != 0) {
      return Fail("describing pin " + std::to_string(index) + " wrote the record");
    }
  }
  return Pass(std::to_string(described) + " pins described, then 0");
}

CheckResult ModuleValidator::CheckGuiObject() {
  const int32_t host_value = 0x2468;
  void* made = m_library.MakeModule(0, MK_GUI, &HostedModule::Callback, host_value);
  if (made == nullptr) return Fail("makeModule made no GUI object");
  auto* block = static_cast<SEGUIHostBlock*>(made);
  if (block->signature != SE_GUI_SIGNATURE) return Fail("signature " + Hex(block->signature));
  if (block->layout_version != 1)
    return Fail("layout_version " + std::to_string(block->layout_version));
  if (block->dispatch_entry == nullptr) return Fail("no dispatch entry");
  if (block->host_value != host_value) return Fail("host_value not stored as given");
  if (block->gui_object == nullptr) return Fail("no GUI object pointer");
  for (uint32_t r : block->reserved) {
    if (r != 0) return Fail("a reserved field is not 0");
  }
  for (int32_t opcode : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99, -1}) {
    const intptr_t answer = block->dispatch_entry(block, opcode, 1, 2, nullptr, 0.0f);
    const intptr_t shown = opcode == 10 ? (answer & 0xFF) : answer;
    if (shown != 0)
      return Fail("GUI opcode " + std::to_string(opcode) + " returned " + std::to_string(answer));
  }
  const intptr_t closed = block->dispatch_entry(block, 1, 0, 0, nullptr, 0.0f);
  if (closed != 1) return Fail("GUI opcode 1 returned " + std::to_string(closed) + ", not 1");
  return Pass("13 opcodes answered");
}

// --- lifecycle ----------------------------------------------------------------

CheckResult ModuleValidator::CheckOpenClose() {
  const int cycles = m_level <= 1 ? 50 : m_level == 2 ? 200 : 1000;
  for (int i = 0; i < cycles; ++i) {
    HostOptions options;
    options.block_size = 1 + static_cast<int32_t>(NextRandom() % 2048);
    HostedModule module(m_library, options);
    const Config& config = m_configs[i % m_configs.size()];
    for (const auto& [pin, item] : config.items) module.SetList(pin, item);
    if (i % 5 == 4) continue;  // closed without ever being opened
    module.Open();
    module.Run(1 + NextRandom() % 3000);
    if (!module.Record().violations.empty()) {
      return Fail("cycle " + std::to_string(i) + " (" + config.text +
                  "): " + module.Record().violations[0]);
    }
    if (!module.GuardsIntact())
      return Fail("cycle " + std::to_string(i) + ": a buffer guard was written");
  }
  return Pass(std::to_string(cycles) + " cycles");
}

CheckResult ModuleValidator::CheckManyObjects() {
  const size_t count = m_level <= 1 ? 16 : m_level == 2 ? 64 : 256;
  HostOptions options;
  options.block_size = 256;
  std::vector<std::unique_ptr<HostedModule>> objects;
  for (size_t i = 0; i < count; ++i) {
    objects.push_back(std::make_unique<HostedModule>(m_library, options));
    for (const auto& [pin, item] : m_configs[i % m_configs.size()].items)
      objects.back()->SetList(pin, item);
    if (m_input_pin >= 0) {
      const uint64_t seed = m_seed + i;
      objects.back()->SetSignal(m_input_pin, [seed](int64_t clock, float* out, int32_t n) {
        for (int32_t k = 0; k < n; ++k) out[k] = NoiseAt(seed, clock + k, 0.5f);
      });
    }
    objects.back()->Open();
  }
  for (int round = 0; round < 8; ++round) {
    for (auto& object : objects) object->Run(100 + NextRandom() % 400);
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]->Record().violations.empty()) {
      return Fail("object " + std::to_string(i) + ": " + objects[i]->Record().violations[0]);
    }
    if (!objects[i]->GuardsIntact())
      return Fail("object " + std::to_string(i) + ": a buffer guard was written");
  }
  for (size_t i = objects.size(); i > 1; --i) std::swap(objects[i - 1], objects[NextRandom() % i]);
  objects.clear();
  return Pass(std::to_string(count) + " objects");
}

// --- buffers --------------------------------------------------------------------

CheckResult ModuleValidator::CheckSampleRates() {
  std::vector<float> rates = {8000,  11025,  16000,  22050,   32000,     44100,    48000,    88200,
                              96000, 176400, 192000, 8000.5f, 44100.25f, 47999.9f, 191999.5f};
  const size_t configs = m_level <= 1 ? 4 : m_level == 2 ? 16 : m_configs.size();
  for (float rate : rates) {
    for (const Config& config : SomeConfigs(configs)) {
      Scenario s;
      s.options.sample_rate = rate;
      s.probe = true;
      s.phases.push_back(MakePhase(config, static_cast<int64_t>(rate * 0.1)));
      const Outcome o = Drive(s);
      const std::string where = "at " + FormatVolts(rate) + " Hz (" + config.text + "): ";
      if (o.unwritten) return Fail(where + o.first_unwritten);
      if (o.outside) return Fail(where + o.first_outside);
      if (o.guards_broken) return Fail(where + o.first_guard);
      if (!o.record.violations.empty()) return Fail(where + o.record.violations[0]);
      for (size_t n = 0; n < o.out.size(); ++n) {
        if (!std::isfinite(o.out[n]))
          return Fail(where + "output " + std::to_string(n) + " is not finite");
      }
    }
  }
  return Pass(std::to_string(rates.size()) + " rates x " +
              std::to_string(std::min(configs, m_configs.size())) + " configurations");
}

CheckResult ModuleValidator::CheckBlockSizes() {
  // The host may pick any block size and split a block anywhere (at events).
  // Each way must be sound and repeatable. The same output for every split is
  // not demanded: a module may follow its controls, or advance state, per call.
  const size_t configs = m_level <= 1 ? 4 : m_level == 2 ? 24 : m_configs.size();
  const int64_t frames = 9000;
  size_t split_dependent = 0;
  std::string first_dependent;
  for (const Config& config : SomeConfigs(configs)) {
    Scenario reference;
    reference.phases.push_back(MakePhase(config, frames));
    const Outcome whole = Drive(reference);
    std::vector<Scenario> variants;
    for (int32_t size : {1, 2, 17, 64, 1024, 4096}) {
      Scenario s = reference;
      s.options.block_size = size;
      variants.push_back(s);
    }
    for (int32_t longest : {7, 300, 3000}) {
      Scenario s = reference;
      s.calls = RandomSplits(64, longest);
      variants.push_back(s);
    }
    bool dependent = false;
    for (Scenario& s : variants) {
      s.probe = true;
      const std::string how =
          s.calls.empty() ? "block size " + std::to_string(s.options.block_size)
                          : "random calls of at most " +
                                std::to_string(*std::max_element(s.calls.begin(), s.calls.end()));
      const std::string where = "(" + config.text + ") with " + how + ": ";
      const Outcome got = Drive(s);
      if (got.unwritten) return Fail(where + got.first_unwritten);
      if (got.outside) return Fail(where + got.first_outside);
      if (got.guards_broken) return Fail(where + got.first_guard);
      if (!got.record.violations.empty()) return Fail(where + got.record.violations[0]);
      const Outcome again = Drive(s);
      for (int64_t n = 0; n < frames; ++n) {
        if (!std::isfinite(got.out[n])) {
          return Fail(where + "output " + std::to_string(n) + " is not finite");
        }
        if (!SameSample(got.out[n], again.out[n])) {
          return Fail(where + "two identical runs differ at sample " + std::to_string(n));
        }
        if (!dependent && !SameSample(got.out[n], whole.out[n])) {
          dependent = true;
          if (first_dependent.empty()) first_dependent = config.text + ", " + how;
        }
      }
    }
    split_dependent += dependent;
  }
  const size_t walked = std::min(configs, m_configs.size());
  std::string detail = std::to_string(walked) + " configurations x 9 ways";
  detail += split_dependent == 0
                ? "; output the same for every split"
                : "; output depends on the split in " + std::to_string(split_dependent) +
                      " (first: " + first_dependent + ")";
  return Pass(detail);
}

std::vector<ModuleValidator::Scenario> ModuleValidator::ProbeScenarios() const {
  const size_t configs = m_level <= 1 ? 8 : m_level == 2 ? 48 : m_configs.size();
  std::vector<Scenario> scenarios;
  // One scenario walks the configurations one after another, changing items
  // while the object runs; the others open on a configuration.
  Scenario walk;
  walk.options.block_size = 512;
  walk.probe = true;
  walk.calls = RandomSplits(97, 700);
  for (const Config& config : SomeConfigs(configs)) {
    Phase p = MakePhase(config, 1500);
    walk.phases.push_back(p);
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
      s.probe = true;
      if (size == 1024) s.calls = RandomSplits(31, 900);
      s.phases.push_back(MakePhase(config, 3000));
      scenarios.push_back(s);
    }
  }
  return scenarios;
}

CheckResult ModuleValidator::CheckOutputWritten() {
  for (const Scenario& s : ProbeScenarios()) {
    const Outcome o = Drive(s);
    if (o.unwritten) {
      return Fail(std::to_string(o.unwritten) + " samples unwritten (" + s.phases[0].config.text +
                  ", block " + std::to_string(s.options.block_size) +
                  "); first: " + o.first_unwritten);
    }
  }
  return Pass("outputs pre-filled with the tag NaN before every call");
}

CheckResult ModuleValidator::CheckWritesOnlyItsRange() {
  for (const Scenario& s : ProbeScenarios()) {
    const Outcome o = Drive(s);
    const std::string where =
        "(" + s.phases[0].config.text + ", block " + std::to_string(s.options.block_size) + "): ";
    if (o.outside)
      return Fail(std::to_string(o.outside) + " samples outside the call's range written " + where +
                  o.first_outside);
    if (o.guards_broken) return Fail(where + o.first_guard);
  }
  return Pass("no write outside the calls' ranges or past the buffers");
}

CheckResult ModuleValidator::CheckInputsUnchanged() {
  for (const Scenario& s : ProbeScenarios()) {
    const Outcome o = Drive(s);
    if (o.inputs_changed) return Fail("(" + s.phases[0].config.text + "): " + o.first_input);
  }
  return Pass("input buffers compared after every call");
}

CheckResult ModuleValidator::CheckNoAllocation() {
  if (!AllocationCounter::Available()) return Skip("no allocation hook in this build");
  int64_t calls = 0;
  for (const Scenario& s : ProbeScenarios()) {
    const Outcome o = Drive(s);
    calls += o.record.process_calls;
    if (o.allocations) {
      return Fail(std::to_string(o.allocations) + " allocations or frees in process routines (" +
                  s.phases[0].config.text + "); first: " + o.first_allocation);
    }
  }
  return Pass(std::to_string(calls) + " process calls counted");
}

CheckResult ModuleValidator::CheckFpEnvironment() {
  for (const Scenario& s : ProbeScenarios()) {
    const Outcome o = Drive(s);
    if (o.fp_changed) return Fail("(" + s.phases[0].config.text + "): " + o.first_fp);
  }
  return Pass("rounding mode and control word compared around every call");
}

CheckResult ModuleValidator::CheckExtremeValues() {
  const size_t configs = m_level <= 1 ? 3 : m_level == 2 ? 12 : 48;
  const float subnormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  int64_t cases = 0;
  for (const PinInfo& pin : m_pins) {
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
      const double low = *pin.range_low, high = *pin.range_high, span = std::max(high - low, 1.0);
      values.push_back({FormatVolts(low) + " V (range low)", static_cast<float>(low / 10)});
      values.push_back({FormatVolts(high) + " V (range high)", static_cast<float>(high / 10)});
      values.push_back(
          {FormatVolts(low - span) + " V (below range)", static_cast<float>((low - span) / 10)});
      values.push_back(
          {FormatVolts(high + span) + " V (above range)", static_cast<float>((high + span) / 10)});
    }
    for (const auto& [text, value] : values) {
      for (const Config& config : SomeConfigs(configs)) {
        Scenario s;
        s.options.block_size = 256;
        s.probe = true;
        s.calls = RandomSplits(13, 300);
        Phase first = MakePhase(config, 1000);
        if (pin.index == m_input_pin) {
          first.input = Phase::Input::kConstant;
          first.level = value;
        } else {
          first.values.push_back({pin.index, value});
        }
        s.phases.push_back(first);
        // Back to the defaults while running: the module must go on.
        Phase back = MakePhase(config, 1000);
        if (pin.index != m_input_pin)
          back.values.push_back({pin.index, static_cast<float>(pin.DefaultVolts() / 10)});
        s.phases.push_back(back);
        const Outcome o = Drive(s);
        ++cases;
        const std::string where = "'" + pin.label + "' = " + text + " (" + config.text + "): ";
        if (o.unwritten) return Fail(where + o.first_unwritten);
        if (o.outside) return Fail(where + o.first_outside);
        if (o.guards_broken) return Fail(where + o.first_guard);
        if (o.inputs_changed) return Fail(where + o.first_input);
        if (!o.record.violations.empty()) return Fail(where + o.record.violations[0]);
      }
    }
  }
  return Pass(std::to_string(cases) + " cases");
}

CheckResult ModuleValidator::CheckFiniteOutput() {
  const size_t configs = m_level <= 1 ? 8 : m_level == 2 ? 64 : m_configs.size();
  const int draws = m_level <= 1 ? 1 : 3;
  int64_t samples = 0;
  for (const Config& config : SomeConfigs(configs)) {
    for (int d = 0; d < draws; ++d) {
      Scenario s;
      Phase p = MakePhase(config, 6000);
      std::string values;
      for (const PinInfo& pin : m_pins) {
        if (!pin.IsInput() || !pin.IsAudio() || pin.index == m_input_pin) continue;
        if (!pin.range_low || !pin.range_high) continue;
        const double v = d == 0 ? pin.DefaultVolts()
                                : *pin.range_low + Uniform() * (*pin.range_high - *pin.range_low);
        p.values.push_back({pin.index, static_cast<float>(v / 10)});
        values += ", " + pin.label + "=" + FormatVolts(v);
      }
      s.phases.push_back(p);
      const Outcome o = Drive(s);
      samples += static_cast<int64_t>(o.out.size());
      for (size_t n = 0; n < o.out.size(); ++n) {
        const float v = o.out[n];
        if (!std::isfinite(v) || (v != 0.0f && std::fabs(v) < std::numeric_limits<float>::min())) {
          return Fail("(" + config.text + values + ") output sample " + std::to_string(n) + " is " +
                      (std::isnan(v)   ? "NaN"
                       : std::isinf(v) ? "infinite"
                                       : "subnormal"));
        }
      }
    }
  }
  return Pass(std::to_string(samples) + " samples of noise at in-range pin values");
}

// --- protocol -------------------------------------------------------------------

CheckResult ModuleValidator::CheckStatusProtocol() {
  const size_t configs = m_level <= 1 ? 8 : m_level == 2 ? 64 : m_configs.size();
  // Static inputs only, changed while running: whenever the module reports
  // its output static, the output must hold until the next change.
  Scenario s;
  s.options.block_size = 256;
  s.calls = RandomSplits(41, 400);
  std::vector<Config> list = SomeConfigs(configs);
  for (size_t i = 0; i < list.size(); ++i) {
    Phase p = MakePhase(list[i], 900);
    p.input = Phase::Input::kConstant;
    p.level = i % 3 == 2 ? 0.0f : 0.3f - 0.1f * static_cast<float>(i % 3);
    s.phases.push_back(p);
  }
  const Outcome o = Drive(s);
  if (!o.record.violations.empty()) return Fail(o.record.violations[0]);
  if (o.silent_switches) return Fail(o.first_switch);
  int64_t holds = 0;
  const auto& st = o.record.statuses;
  const int64_t end = static_cast<int64_t>(o.out.size());
  for (size_t i = 0; i < st.size(); ++i) {
    if (st[i].pin != m_output_pin) continue;
    // The last status sent at this clock counts.
    bool later_same_clock = false;
    for (size_t j = i + 1; j < st.size() && st[j].host_clock == st[i].host_clock; ++j) {
      if (st[j].pin == m_output_pin) later_same_clock = true;
    }
    if (later_same_clock || st[i].status != STATUS_ONCE) continue;
    const int64_t c = st[i].host_clock;
    int64_t next = end;
    for (int64_t change : o.change_clocks) {
      if (change > c) next = std::min(next, change);
    }
    for (const auto& other : st) {
      if (other.host_clock > c) next = std::min(next, other.host_clock);
    }
    ++holds;
    for (int64_t n = c; n < next; ++n) {
      if (!SameSample(o.out[n], o.out[c])) {
        return Fail("output reported STATUS_ONCE at clock " + std::to_string(c) +
                    " changed at clock " + std::to_string(n) + " (" + FormatVolts(o.out[c] * 10.0) +
                    " V to " + FormatVolts(o.out[n] * 10.0) + " V), before any change");
      }
    }
  }
  return Pass(std::to_string(st.size()) + " statuses, " + std::to_string(holds) +
              " static stretches held");
}

CheckResult ModuleValidator::CheckStatusOrder() {
  // A host delivers the first statuses in an order of its own and may run the
  // module between them, so a routine can be current before every pin it
  // needs has reported (the output may stay unwritten until then).
  const size_t configs = m_level <= 1 ? 8 : m_level == 2 ? 32 : m_configs.size();
  const int orders = m_level <= 1 ? 2 : m_level == 2 ? 4 : 16;
  std::vector<int32_t> inputs;
  for (const PinInfo& pin : m_pins) {
    if (pin.IsInput()) inputs.push_back(pin.index);
  }
  int64_t cases = 0;
  for (const Config& config : SomeConfigs(configs)) {
    for (int order = 0; order < orders; ++order) {
      HostOptions options;
      options.block_size = 64 + static_cast<int32_t>(NextRandom() % 1000);
      options.initial_statuses = false;
      HostedModule module(m_library, options);
      for (const auto& [pin, item] : config.items) module.SetList(pin, item);
      if (m_input_pin >= 0) {
        const uint64_t seed = m_seed;
        module.SetSignal(m_input_pin, [seed](int64_t clock, float* out, int32_t n) {
          for (int32_t i = 0; i < n; ++i) out[i] = NoiseAt(seed, clock + i, 0.5f);
        });
      }
      module.Open();
      std::vector<int32_t> pins = inputs;
      for (size_t i = pins.size(); i > 1; --i) std::swap(pins[i - 1], pins[NextRandom() % i]);
      std::string sent;
      for (int32_t pin : pins) {
        const int32_t status = pin == m_input_pin      ? STATUS_RUN
                               : NextRandom() % 3 == 0 ? STATUS_STOP
                                                       : STATUS_ONCE;
        module.SendPinStatus(pin, status);
        sent += (sent.empty() ? "" : ", ") + m_pins[pin].label +
                (status == STATUS_STOP  ? " STOP"
                 : status == STATUS_RUN ? " RUN"
                                        : " ONCE");
        module.Run(1 + NextRandom() % 300);
        ++cases;
        const std::string where = "(" + config.text + "; statuses " + sent + "): ";
        if (!module.Record().violations.empty()) {
          return Fail(where + module.Record().violations[0]);
        }
        if (!module.GuardsIntact()) return Fail(where + "a buffer's guard zone was written");
      }
      module.Run(2000);
      if (!module.Record().violations.empty()) {
        return Fail("(" + config.text + "; statuses " + sent +
                    "): " + module.Record().violations[0]);
      }
    }
  }
  return Pass(std::to_string(cases) + " statuses delivered one by one");
}

CheckResult ModuleValidator::CheckSleepResume() {
  const size_t configs = m_level <= 1 ? 8 : m_level == 2 ? 48 : m_configs.size();
  Scenario s;
  s.options.block_size = 128;
  s.calls = RandomSplits(29, 300);
  for (const Config& config : SomeConfigs(configs)) {
    Phase p = MakePhase(config, 1000);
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
  Scenario awake = s;
  awake.options.honour_sleep = false;
  const Outcome slept = Drive(s);
  const Outcome want = Drive(awake);
  if (!slept.record.violations.empty()) return Fail(slept.record.violations[0]);
  for (size_t n = 0; n < want.out.size(); ++n) {
    if (!SameSample(slept.out[n], want.out[n])) {
      size_t phase = 0;
      while (phase + 1 < slept.change_clocks.size() &&
             slept.change_clocks[phase + 1] <= static_cast<int64_t>(n)) {
        ++phase;
      }
      return Fail("sample " + std::to_string(n) + " (" + s.phases[phase].config.text + ") is " +
                  FormatVolts(slept.out[n] * 10.0) + " V with sleep honoured, " +
                  FormatVolts(want.out[n] * 10.0) + " V when never put to sleep");
    }
  }
  if (slept.record.sleep_requests == 0) return Pass("the module never asked to sleep");
  return Pass(std::to_string(slept.record.sleep_requests) + " sleep requests, " +
              std::to_string(slept.record.resumes) + " resumes");
}

// --- cost and determinism ------------------------------------------------------

CheckResult ModuleValidator::CheckDenormalCost() {
  const size_t configs = m_level <= 1 ? 4 : m_level == 2 ? 16 : 48;
  const int repeats = m_level <= 1 ? 3 : 5;
  const int64_t frames = 1 << 16;
  const float subnormal_level = std::numeric_limits<float>::min() * 0.5f;
  double worst = 0.0;
  std::string worst_text = "none";
  for (const Config& config : SomeConfigs(configs)) {
    auto time = [&](float level) {
      Scenario s;
      s.time_calls = true;
      Phase p = MakePhase(config, frames);
      p.level = level;
      s.phases.push_back(p);
      double best = 1e300;
      for (int r = 0; r < repeats; ++r) best = std::min(best, Drive(s).seconds_in_calls);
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
        return Fail(text);
      }
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "worst %.2fx (%s)", worst, worst_text.c_str());
  return Pass(text);
}

CheckResult ModuleValidator::CheckDeterminism() {
  const size_t configs = m_level <= 1 ? 8 : m_level == 2 ? 32 : m_configs.size();
  for (const Config& config : SomeConfigs(configs)) {
    Scenario s;
    s.options.block_size = 333;
    s.phases.push_back(MakePhase(config, 5000));
    const Outcome a = Drive(s);
    const Outcome b = Drive(s);
    for (size_t n = 0; n < a.out.size(); ++n) {
      if (!SameSample(a.out[n], b.out[n])) {
        return Fail("(" + config.text + ") two identical runs differ at sample " +
                    std::to_string(n));
      }
    }
    // Two objects side by side, called in turn.
    HostedModule x(m_library, s.options), y(m_library, s.options);
    for (HostedModule* m : {&x, &y}) {
      for (const auto& [pin, item] : config.items) m->SetList(pin, item);
      if (m_input_pin >= 0) {
        const uint64_t seed = m_seed;
        m->SetSignal(m_input_pin, [seed](int64_t clock, float* out, int32_t n) {
          for (int32_t i = 0; i < n; ++i) out[i] = NoiseAt(seed, clock + i, 0.5f);
        });
      }
      m->Open();
    }
    std::vector<float> ox(5000), oy(5000);
    for (int64_t done = 0; done < 5000;) {
      const int64_t n = std::min<int64_t>(1 + NextRandom() % 400, 5000 - done);
      x.Run(n, ox.data() + done);
      y.Run(n, oy.data() + done);
      done += n;
    }
    for (size_t n = 0; n < ox.size(); ++n) {
      if (!SameSample(ox[n], oy[n])) {
        return Fail("(" + config.text + ") two objects run side by side differ at sample " +
                    std::to_string(n));
      }
    }
  }
  return Pass(std::to_string(std::min(configs, m_configs.size())) + " configurations");
}
