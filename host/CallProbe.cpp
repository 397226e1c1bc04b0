#include "CallProbe.h"

#include <algorithm>
#include <cfenv>
#include <cstring>

#include "FloatBits.h"
#include "FloatUnits.h"
#include "HeapCounter.h"
#include "HostedModule.h"
#include "SubnormalFlags.h"

uint32_t FloatingPointControl() {
#if SE_HAVE_X87 && SE_HAVE_MXCSR
  // The x87 control word holds its own rounding mode and precision.
  uint16_t x87 = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(x87));
  return (static_cast<uint32_t>(x87 & 0x1F3Fu) << 16) | (_mm_getcsr() & 0xFFC0u);
#elif SE_HAVE_MXCSR
  return (static_cast<uint32_t>(std::fegetround()) << 16) ^ (_mm_getcsr() & 0xFFC0u);
#else
  return static_cast<uint32_t>(std::fegetround()) << 16;
#endif
}

namespace {

// What the clock calibration times: a call that does nothing, made the way
// the host makes a process call (through a pointer it cannot see through).
void EmptyCall(void*, int32_t, int32_t) {}
void (*volatile g_empty_call)(void*, int32_t, int32_t) = &EmptyCall;

}  // namespace

ProbeOptions ProbeOptions::AllChecks() {
  ProbeOptions o;
  o.outputs = o.guards = o.inputs = o.lists = o.fp_state = o.allocations = o.silent_switches =
      o.protocol = o.callback_state = true;
  return o;
}

bool ProbeOptions::Any() const {
  return outputs || guards || inputs || lists || fp_state || allocations || silent_switches ||
         protocol || callback_state || timing || subnormal_flags;
}

int64_t CallProbe::ClockNanoseconds() {
  // The median of many empty timed calls: what each measured call carries on
  // top of the module's own time (mostly one read of the clock).
  static const int64_t nanoseconds = [] {
    constexpr int kSamples = 1001;
    std::array<int64_t, kSamples> samples;
    for (int64_t& s : samples) {
      const Clock::time_point t0 = Clock::now();
      g_empty_call(nullptr, 0, 0);
      const Clock::time_point t1 = Clock::now();
      s = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    }
    std::nth_element(samples.begin(), samples.begin() + kSamples / 2, samples.end());
    return samples[kSamples / 2];
  }();
  return nanoseconds;
}

CallProbe::CallProbe(HostedModule& host, const ProbeOptions& options)
    : m_host(host), m_options(options) {
  const size_t block = static_cast<size_t>(host.Options().block_size);
  // The pins the host holds. An input whose buffer an output shares (in
  // place) is the output's to write: its snapshot cannot be compared.
  std::vector<int32_t> shared;
  for (const PinInfo& pin : host.Pins()) {
    if (!host.Holds(pin.index)) continue;
    if (pin.IsAudio() && !pin.IsInput()) {
      m_outputs.push_back(pin.index);
      if (host.SharedInput(pin.index) >= 0) shared.push_back(host.SharedInput(pin.index));
    }
    if (pin.IsList() && pin.value_address != nullptr) m_lists.push_back(pin.index);
  }
  for (const PinInfo& pin : host.Pins()) {
    if (host.Holds(pin.index) && pin.IsAudio() && pin.IsInput() &&
        std::find(shared.begin(), shared.end(), pin.index) == shared.end()) {
      m_inputs.push_back(pin.index);
    }
  }
  if (m_options.outputs) {
    m_tags.assign(block, HostGuardTag());
    for (int32_t pin : m_outputs) {
      m_expected.emplace_back(host.SharedInput(pin) >= 0 ? block : 0);
    }
  }
  if (m_options.inputs) m_input_copy.assign(m_inputs.size(), std::vector<float>(block));
  m_list_copy.assign(m_lists.size(), 0);
  for (std::string& text : m_found.first) text.reserve(160);
  if (host.Block() != nullptr)
    m_known_entry = reinterpret_cast<const void*>(host.Block()->process_entry);
  m_known_changes = host.Record().process_changes;
  m_violations_seen = host.Record().violations.size();
  if (m_options.timing) m_clock_ns = ClockNanoseconds();
}

bool CallProbe::Clean() const {
  return std::all_of(m_found.count.begin(), m_found.count.end(), [](int64_t n) { return n == 0; });
}

std::string CallProbe::FirstFault() const {
  for (int f = 0; f < FT_COUNT; ++f) {
    if (m_found.count[f] > 0) return m_found.first[f];
  }
  return "";
}

void CallProbe::Note(Fault fault, int64_t n, const std::string& text) {
  if (m_found.count[fault] == 0) m_found.first[fault] = text;
  m_found.count[fault] += n;
}

std::string CallProbe::At(int32_t start, int32_t count) const {
  return "at clock " + std::to_string(m_host.Clock()) + " (call of " + std::to_string(count) +
         " samples from offset " + std::to_string(start) + ")";
}

void CallProbe::Before(int32_t start, int32_t count) {
  const size_t block = static_cast<size_t>(m_host.Options().block_size);
  if (m_options.silent_switches) CheckRoutine("before", start, count);
  m_told = m_host.RoutineSelected();
  if (m_options.outputs) {
    // Every sample outside the call's range must stay as it is now: the tag,
    // or in place the input still to come after the range.
    for (size_t i = 0; i < m_outputs.size(); ++i) {
      float* out = m_host.Buffer(m_outputs[i]);
      if (m_host.SharedInput(m_outputs[i]) < 0) {
        std::memcpy(out, m_tags.data(), block * sizeof(float));
      } else {
        std::memcpy(out, m_tags.data(), static_cast<size_t>(start) * sizeof(float));
        std::memcpy(m_expected[i].data(), out, block * sizeof(float));
        m_work += static_cast<int64_t>(block);
      }
    }
    m_work += static_cast<int64_t>(block * m_outputs.size());
  }
  if (m_options.inputs) {
    for (size_t i = 0; i < m_inputs.size(); ++i) {
      std::memcpy(m_input_copy[i].data(), m_host.Buffer(m_inputs[i]), block * sizeof(float));
    }
    m_work += static_cast<int64_t>(block * m_inputs.size());
  }
  if (m_options.lists) {
    for (size_t i = 0; i < m_lists.size(); ++i) m_list_copy[i] = *m_host.ListMember(m_lists[i]);
  }
  // Last, so that nothing of the probe's own falls between these and the call.
  if (m_options.fp_state) m_fp_before = FloatingPointControl();
  if (m_options.allocations) HeapCounter::StartCounting();
  if (m_options.subnormal_flags) {
    m_flags_watched = !SubnormalFlags::CallerFlushes();
    SubnormalFlags::Clear();
  }
}

void CallProbe::AddCallTime(Clock::duration inside) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(inside).count();
  m_found.nanoseconds += std::max<int64_t>(ns - m_clock_ns, 0);
}

void CallProbe::After(int32_t start, int32_t count) {
  // First, for the same reason.
  if (m_options.subnormal_flags && m_flags_watched) {
    const uint32_t raised = SubnormalFlags::Read();
    ++m_found.flag_calls;
    m_found.operand_calls += (raised & SubnormalFlags::kOperand) != 0;
    m_found.result_calls += (raised & SubnormalFlags::kResult) != 0;
  }
  if (m_options.allocations) {
    const int64_t allocations = HeapCounter::StopCounting();
    if (allocations > 0) {
      Note(FT_ALLOCATION, allocations,
           std::to_string(allocations) + " allocations or frees " + At(start, count));
    }
  }
  if (m_options.fp_state) {
    const uint32_t fp_after = FloatingPointControl();
    if (fp_after != m_fp_before) {
      Note(FT_FP_STATE, 1,
           "state " + HexWord(m_fp_before) + " became " + HexWord(fp_after) + " " +
               At(start, count));
    }
  }
  if (m_options.silent_switches) CheckRoutine("during", start, count);
  if (m_options.outputs) CheckOutputs(start, count);
  if (m_options.inputs) CheckInputs(start, count);
  if (m_options.lists) CheckLists(start, count);
  if (m_options.guards && !m_host.GuardsIntact()) {
    Note(FT_GUARD, 1, "a buffer's guard zone past its end was written " + At(start, count));
  }
  if (m_options.protocol) {
    const std::vector<std::string>& violations = m_host.Record().violations;
    if (violations.size() > m_violations_seen) {
      Note(FT_PROTOCOL, static_cast<int64_t>(violations.size() - m_violations_seen),
           violations[m_violations_seen]);
      m_violations_seen = violations.size();
    }
  }
}

void CallProbe::NoteCallbackFault(const std::string& text) {
  if (m_options.callback_state) Note(FT_CALLBACK_STATE, 1, text);
}

void CallProbe::CheckRoutine(const char* when, int32_t start, int32_t count) {
  const void* entry = reinterpret_cast<const void*>(m_host.Block()->process_entry);
  const int64_t changes = m_host.Record().process_changes;
  if (entry != m_known_entry && changes == m_known_changes) {
    Note(FT_SILENT_SWITCH, 1,
         std::string("process_entry changed without host opcode 22 ") + when + " the call " +
             At(start, count));
  }
  m_known_entry = entry;
  m_known_changes = changes;
}

void CallProbe::CheckOutputs(int32_t start, int32_t count) {
  const int32_t block = m_host.Options().block_size;
  const uint32_t tag = Bits(HostGuardTag());
  const size_t after = static_cast<size_t>(block - start - count);
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    const int32_t pin = m_outputs[i];
    const float* out = m_host.Buffer(pin);
    const float* expected = m_host.SharedInput(pin) < 0 ? m_tags.data() : m_expected[i].data();
    const std::string& label = m_host.Pins()[pin].label;
    m_work += block;
    // In place the range held input: a sample left alone cannot be told from
    // one written. While the base's empty routine is current (before any
    // status, or no status chose a routine) the module writes nothing.
    const bool watched = m_told && m_host.SharedInput(pin) < 0;
    for (int32_t k = start; watched && k < start + count; ++k) {
      if (Bits(out[k]) != tag) continue;
      Note(FT_UNWRITTEN, 1,
           "pin '" + label + "' offset " + std::to_string(k) + " left unwritten " +
               At(start, count));
    }
    if (std::memcmp(out, expected, static_cast<size_t>(start) * sizeof(float)) == 0 &&
        std::memcmp(out + start + count, expected + start + count, after * sizeof(float)) == 0) {
      continue;
    }
    for (int32_t k = 0; k < block; ++k) {
      if ((k >= start && k < start + count) || Bits(out[k]) == Bits(expected[k])) continue;
      Note(FT_OUTSIDE, 1,
           "pin '" + label + "' offset " + std::to_string(k) + " written " + At(start, count));
    }
  }
}

void CallProbe::CheckInputs(int32_t start, int32_t count) {
  const size_t block = static_cast<size_t>(m_host.Options().block_size);
  for (size_t i = 0; i < m_inputs.size(); ++i) {
    const float* buffer = m_host.Buffer(m_inputs[i]);
    m_work += static_cast<int64_t>(block);
    if (std::memcmp(m_input_copy[i].data(), buffer, block * sizeof(float)) == 0) continue;
    size_t n = 0;
    while (n < block && Bits(buffer[n]) == Bits(m_input_copy[i][n])) ++n;
    Note(FT_INPUT, 1,
         "input pin '" + m_host.Pins()[m_inputs[i]].label + "' offset " + std::to_string(n) +
             " changed " + At(start, count));
  }
}

void CallProbe::CheckLists(int32_t start, int32_t count) {
  for (size_t i = 0; i < m_lists.size(); ++i) {
    const int16_t now = *m_host.ListMember(m_lists[i]);
    if (now == m_list_copy[i]) continue;
    Note(FT_LIST, 1,
         "list pin '" + m_host.Pins()[m_lists[i]].label + "' changed from " +
             std::to_string(m_list_copy[i]) + " to " + std::to_string(now) + " " +
             At(start, count));
  }
}
