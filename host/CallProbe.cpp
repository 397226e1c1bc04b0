/*
 * Checks each process call of a hosted module by comparing the state just before it with the state
 * just after. Attach sizes the snapshots and takes the baselines; then each BeforeCall lays tags
 * and snapshots, the host makes the call, and AfterCall compares and hands what it finds to Note.
 * The two must come in pairs, since the snapshots, the counting and the flag watch begun by the
 * first are consumed by the second. Routine changes and protocol faults are instead followed from
 * one check to the next, so those arising between calls are caught too.
 */
#include "CallProbe.h"

#include <algorithm>
#include <cfenv>
#include <cstring>

#include "FloatBits.h"
#include "FloatUnits.h"
#include "HeapCounter.h"
#include "HostBuffers.h"
#include "SubnormalFlags.h"

// Words are comparable only within one build, because each branch packs different registers.
uint32_t FloatingPointControl() {
#if SE_HAVE_X87 && SE_HAVE_MXCSR
  // The x87 control word holds its own rounding mode and precision.
  uint16_t x87 = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(x87));
  // The masks keep control bits and drop the sticky exception flags, which ordinary arithmetic
  // raises. With an x87 word of 0x037F and an MXCSR of 0x1FA0 (inexact raised) the result is
  // 0x033F1F80, the same as before the flag was set.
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

// The calibration runs on the first use only; the function-local static keeps its result for every
// later probe in the process.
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
    // Puts only the middle element (index 500 of 1001) in its sorted place, which is all the
    // median needs. A few samples stretched by an interrupt barely move it, where they would pull
    // a mean upwards.
    std::nth_element(samples.begin(), samples.begin() + kSamples / 2, samples.end());
    return samples[kSamples / 2];
  }();
  return nanoseconds;
}

CallProbe::CallProbe(const ProbeOptions& options) : m_options(options) {
  // Room reserved up front lets Note copy a text of up to 160 characters without allocating, which
  // matters when CallbackFault arrives while a call's allocations are being counted.
  for (std::string& text : m_found.first) text.reserve(160);
  if (m_options.timing) m_clock_ns = ClockNanoseconds();
}

// Appends to the pin lists without clearing them, so a probe is attached once. Buffers get their
// full size here, and BeforeCall then only copies into them.
void CallProbe::Attach(const ObservedPins& pins, const CallState& now) {
  m_block = static_cast<size_t>(pins.block_size);
  m_buffers = pins.buffers;
  // An input whose buffer an output shares (in place) is the output's to
  // write: its snapshot cannot be compared.
  for (const ObservedPins::Audio& pin : pins.audio) {
    if (!pin.input) {
      m_outputs.push_back(pin);
    } else if (!pin.shared) {
      m_inputs.push_back(pin);
    }
  }
  m_lists = pins.lists;
  if (m_options.outputs) {
    m_tags.assign(m_block, HostGuardTag());
    // Holds one entry per output so that its indexes match m_outputs; an output that is not shared
    // gets an empty vector and is compared with m_tags.
    for (const ObservedPins::Audio& out : m_outputs)
      m_expected.emplace_back(out.shared ? m_block : 0);
  }
  if (m_options.inputs) m_input_copy.assign(m_inputs.size(), std::vector<float>(m_block));
  m_list_copy.assign(m_lists.size(), 0);
  // The baselines start at the present state, so a routine chosen or a fault recorded before the
  // probe was attached is not charged to it.
  m_known_entry = now.process_entry;
  m_known_changes = now.process_changes;
  m_violations_seen = now.violations != nullptr ? now.violations->size() : 0;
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

// The text is stored only while the count is still zero, so the test must come before the addition
// and n must be positive.
void CallProbe::Note(Fault fault, int64_t n, const std::string& text) {
  if (m_found.count[fault] == 0) m_found.first[fault] = text;
  m_found.count[fault] += n;
}

std::string CallProbe::At(const CallState& call) {
  return "at clock " + std::to_string(call.clock) + " (call of " + std::to_string(call.count) +
         " samples from offset " + std::to_string(call.start) + ")";
}

void CallProbe::BeforeCall(const CallState& call) {
  if (m_options.silent_switches) CheckRoutine("before", call);
  // Taken before the call, because the module may change its routine during it, and CheckOutputs
  // must judge by the routine that was current at the start.
  m_told = call.routine_selected;
  if (m_options.outputs) {
    // Every sample outside the call's range must stay as it is now: the tag,
    // or in place the input still to come after the range.
    for (size_t i = 0; i < m_outputs.size(); ++i) {
      float* out = m_outputs[i].buffer;
      if (!m_outputs[i].shared) {
        // Tags the whole block even for a partial call, so output of an earlier call in the same
        // block must be read before this point.
        std::memcpy(out, m_tags.data(), m_block * sizeof(float));
      } else {
        // Only the part before the range is tagged, as the rest still holds input. For start 16
        // and count 16 in a block of 64, samples 0 to 15 become tags and 16 to 63 stay; the
        // snapshot below must follow this to include the tags.
        std::memcpy(out, m_tags.data(), static_cast<size_t>(call.start) * sizeof(float));
        std::memcpy(m_expected[i].data(), out, m_block * sizeof(float));
        m_work += static_cast<int64_t>(m_block);
      }
    }
    m_work += static_cast<int64_t>(m_block * m_outputs.size());
  }
  if (m_options.inputs) {
    for (size_t i = 0; i < m_inputs.size(); ++i) {
      std::memcpy(m_input_copy[i].data(), m_inputs[i].buffer, m_block * sizeof(float));
    }
    m_work += static_cast<int64_t>(m_block * m_inputs.size());
  }
  if (m_options.lists) {
    for (size_t i = 0; i < m_lists.size(); ++i) m_list_copy[i] = *m_lists[i].member;
  }
  // Last, so that nothing of the probe's own falls between these and the call.
  if (m_options.fp_state) m_fp_before = FloatingPointControl();
  if (m_options.allocations) HeapCounter::StartCounting();
  // A false result leaves this call out of all three flag counts.
  if (m_options.subnormal_flags) m_flags_watched = SubnormalFlags::Watch();
}

void CallProbe::CallTime(Clock::duration inside) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(inside).count();
  // Clamped per call: a reading of 30 ns against a clock cost of 42 ns adds 0, so it cannot eat
  // into the time of other calls.
  m_found.nanoseconds += std::max<int64_t>(ns - m_clock_ns, 0);
}

void CallProbe::AfterCall(const CallState& call) {
  // First, for the same reason.
  if (m_options.subnormal_flags && m_flags_watched) {
    const uint32_t raised = SubnormalFlags::Read();
    ++m_found.flag_calls;
    m_found.operand_calls += (raised & SubnormalFlags::kOperand) != 0;
    m_found.result_calls += (raised & SubnormalFlags::kResult) != 0;
  }
  if (m_options.allocations) {
    // Counting must stop before any fault text is built, since the string work below may allocate
    // and would be charged to the module.
    const int64_t allocations = HeapCounter::StopCounting();
    if (allocations > 0) {
      Note(FT_ALLOCATION, allocations,
           std::to_string(allocations) + " allocations or frees " + At(call));
    }
  }
  if (m_options.fp_state) {
    const uint32_t fp_after = FloatingPointControl();
    // The reference is read afresh before each call, so a changed state that persists is reported
    // once, for the call that changed it.
    if (fp_after != m_fp_before) {
      Note(FT_FP_STATE, 1,
           "state " + HexWord(m_fp_before) + " became " + HexWord(fp_after) + " " + At(call));
    }
  }
  if (m_options.silent_switches) CheckRoutine("during", call);
  if (m_options.outputs) CheckOutputs(call);
  if (m_options.inputs) CheckInputs(call);
  if (m_options.lists) CheckLists(call);
  if (m_options.guards && m_buffers != nullptr && !m_buffers->GuardsIntact()) {
    Note(FT_GUARD, 1, "a buffer's guard zone past its end was written " + At(call));
  }
  if (m_options.protocol) CheckProtocol(call);
}

void CallProbe::CallbackFault(const std::string& text) {
  if (m_options.callback_state) Note(FT_CALLBACK_STATE, 1, text);
}

void CallProbe::CheckProtocol(const CallState& call) {
  if (call.violations == nullptr) return;
  const std::vector<std::string>& violations = *call.violations;
  if (violations.size() > m_violations_seen) {
    // Relies on the list only growing. With 2 seen and 5 present it adds 3 and offers
    // violations[2], the oldest new one, as the text.
    Note(FT_PROTOCOL, static_cast<int64_t>(violations.size() - m_violations_seen),
         violations[m_violations_seen]);
    m_violations_seen = violations.size();
  }
}

// Runs on both sides of a call, which tells a switch made between calls from one made during it.
// Any movement of the change count since the last check accounts for a new entry.
void CallProbe::CheckRoutine(const char* when, const CallState& call) {
  if (call.process_entry != m_known_entry && call.process_changes == m_known_changes) {
    Note(FT_SILENT_SWITCH, 1,
         std::string("process_entry changed without host opcode 22 ") + when + " the call " +
             At(call));
  }
  // Updated even after a fault, so one silent switch is not reported again at the next check.
  m_known_entry = call.process_entry;
  m_known_changes = call.process_changes;
}

void CallProbe::CheckOutputs(const CallState& call) {
  const int32_t block = static_cast<int32_t>(m_block);
  const int32_t start = call.start, count = call.count;
  const uint32_t tag = Bits(HostGuardTag());
  // Requires start + count to be at most the block size; a negative difference would turn into a
  // huge unsigned length for memcmp.
  const size_t after = static_cast<size_t>(block - start - count);
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    const ObservedPins::Audio& pin = m_outputs[i];
    const float* out = pin.buffer;
    const float* expected = !pin.shared ? m_tags.data() : m_expected[i].data();
    m_work += block;
    // In place the range held input: a sample left alone cannot be told from
    // one written. While the base's empty routine is current (before any
    // status, or no status chose a routine) the module writes nothing.
    const bool watched = m_told && !pin.shared;
    for (int32_t k = start; watched && k < start + count; ++k) {
      // Compares bit patterns, as a float comparison would equate 0 and -0 and find a NaN unequal
      // to itself. A module that writes exactly the tag's bits is counted as having left the
      // sample unwritten.
      if (Bits(out[k]) != tag) continue;
      Note(FT_UNWRITTEN, 1,
           "pin '" + pin.label + "' offset " + std::to_string(k) + " left unwritten " + At(call));
    }
    // The usual case is settled by two block compares around the range; the loop below runs only
    // after a mismatch, to count and name each sample.
    if (std::memcmp(out, expected, static_cast<size_t>(start) * sizeof(float)) == 0 &&
        std::memcmp(out + start + count, expected + start + count, after * sizeof(float)) == 0) {
      continue;
    }
    for (int32_t k = 0; k < block; ++k) {
      if ((k >= start && k < start + count) || Bits(out[k]) == Bits(expected[k])) continue;
      Note(FT_OUTSIDE, 1,
           "pin '" + pin.label + "' offset " + std::to_string(k) + " written " + At(call));
    }
  }
}

void CallProbe::CheckInputs(const CallState& call) {
  for (size_t i = 0; i < m_inputs.size(); ++i) {
    const float* buffer = m_inputs[i].buffer;
    m_work += static_cast<int64_t>(m_block);
    if (std::memcmp(m_input_copy[i].data(), buffer, m_block * sizeof(float)) == 0) continue;
    // Finds the first changed sample for the text; the pin counts as one fault however many
    // samples differ.
    size_t n = 0;
    while (n < m_block && Bits(buffer[n]) == Bits(m_input_copy[i][n])) ++n;
    Note(FT_INPUT, 1,
         "input pin '" + m_inputs[i].label + "' offset " + std::to_string(n) + " changed " +
             At(call));
  }
}

// Compares values at the two ends of the call, so a member changed and restored within it goes
// unnoticed.
void CallProbe::CheckLists(const CallState& call) {
  for (size_t i = 0; i < m_lists.size(); ++i) {
    const int16_t now = *m_lists[i].member;
    if (now == m_list_copy[i]) continue;
    Note(FT_LIST, 1,
         "list pin '" + m_lists[i].label + "' changed from " + std::to_string(m_list_copy[i]) +
             " to " + std::to_string(now) + " " + At(call));
  }
}
