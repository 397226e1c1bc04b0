/*
 * Follows the shifter's state from the statuses delivered to it and judges each process call by
 * that state. OnStatus updates the routine, the line and the sleep countdown and checks the
 * module's answer; AfterCall then checks the sleep request, and after it the samples: exact for
 * silence and bypass, finite for a shifting system. State carries over between calls, so statuses
 * must arrive in delivery order and before the call they affect. With a host that lacks or adds
 * pins, only the range of the answered pins is checked.
 */
#include "ShifterModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FloatBits.h"
#include "SEPin.h"

namespace {

std::string Describe(float v) {
  char text[32];
  // Nine significant digits are enough to tell any two floats apart in a fault's text.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

}  // namespace

int16_t ShifterModel::List(int32_t pin) const {
  const int16_t* member = m_host.ListMember(pin);
  return member != nullptr ? *member : 0;
}

// A status on one of the six pins named here leaves the routine and the countdown alone, so a gate
// pulse during silence does not put off the sleep request.
bool ShifterModel::EndsInCommonTail(int32_t pin) {
  switch (pin) {
    case PN_AUDIO_IN:
    case PN_PREDELAY_IN:
    case PN_PITCH_IN:
    case PN_WINDOW_IN:
    case PN_PITCH_MODE:
    case PN_GATE_IN:
      return false;
    default:
      return true;
  }
}

void ShifterModel::OnStatus(int32_t pin, int32_t status) {
  if (!HostHasAllPins(m_host, PN_COUNT)) return CheckSentWithin(m_host, pin, status);
  // Flags set while silence or bypass runs stay pending until a shifting call takes them.
  m_rules.OnStatus(pin, status, List(PN_PITCH_MODE));
  // Only Active's status answers one: OFF static, ON streaming.
  const int32_t answer = pin != PN_ACTIVE                ? -1
                         : List(PN_ACTIVE) == ACTIVE_OFF ? STATUS_ONCE
                                                         : STATUS_RUN;
  CheckSent(m_host, pin, status, PN_OUT, answer);
  if (!EndsInCommonTail(pin)) {
    if (pin == PN_AUDIO_IN) m_audio_status = status == STATUS_RUN ? STATUS_RUN : STATUS_ONCE;
    return;
  }
  // The countdown restarts at a full block even if it had already run out.
  m_sleep_count = m_host.Options().block_size;
  if (pin == PN_ACTIVE) {
    // OFF drops the line; ON keeps the one there is, or makes one of zeros.
    m_line = List(PN_ACTIVE) != ACTIVE_OFF;
    if (!m_line) m_routine = RT_SILENCE;
  }
  CommonTail();
}

void ShifterModel::CommonTail() {
  const int16_t system = List(PN_SYSTEM);
  // An item outside the list keeps the routine that ran before: after Active goes from OFF to ON
  // with such a System, silence goes on.
  if (List(PN_ACTIVE) == ACTIVE_OFF || system < 0 || system >= SYS_COUNT) return;
  m_routine = system == SYS_BYPASS ? RT_BYPASS : RT_SYSTEM;
}

float ShifterModel::Sample(int32_t pin, int32_t start) const {
  return m_host.Buffer(pin)[start];
}

void ShifterModel::CheckSleep(int32_t count, std::vector<std::string>* failures) {
  const bool counts =
      m_routine == RT_SILENCE || (m_routine == RT_BYPASS && m_audio_status == STATUS_ONCE);
  // The count runs on below zero, so later calls must ask again: with a block of 64 and calls of
  // 32 it goes 32, 0, -32, and the second and third calls must ask.
  if (counts) m_sleep_count -= count;
  const bool expected = counts && m_sleep_count <= 0;
  std::vector<std::string> found;
  ModuleModel::CheckSleep(AskedToSleep(m_host), expected, !counts, counts ? m_sleep_count : 0,
                          &found);
  if (!found.empty()) {
    // Indexed by Routine, so the order must match the enum.
    static const char* const kRoutines[] = {"before any routine", "Active OFF", "System Bypass",
                                            "a shifting system"};
    failures->push_back("clock " + std::to_string(m_host.Clock()) + ": " + kRoutines[m_routine] +
                        ": " + found.front());
  }
}

void ShifterModel::AfterCall(int32_t start, int32_t count, std::vector<std::string>* failures) {
  if (!HostHasAllPins(m_host, PN_COUNT)) return;
  // Runs ahead of the sample checks because the countdown has to advance in every call, whichever
  // routine is active.
  CheckSleep(count, failures);
  if (!failures->empty()) return;
  // Out may share the input's buffer, which by now holds the output.
  const float* in = InputBefore(m_host, PN_AUDIO_IN);
  const float* out = m_host.Buffer(PN_OUT);
  const int64_t clock = m_host.Clock();
  for (int32_t k = start; k < start + count && m_routine != RT_SYSTEM; ++k) {
    // Either sign of zero passes as silence, while NaN compares unequal and fails.
    if (m_routine == RT_SILENCE && out[k] != 0.0f) {
      failures->push_back("clock " + std::to_string(clock + k - start) +
                          ": Active is OFF but Out = " + Describe(out[k]) + ", not silence");
      return;
    }
    // Bits are compared so that a copied NaN passes and a zero with the wrong sign does not.
    if (m_routine == RT_BYPASS && Bits(out[k]) != Bits(in[k])) {
      failures->push_back("clock " + std::to_string(clock + k - start) + ": System Bypass gives " +
                          Describe(out[k]) + " for the input " + Describe(in[k]) + ", not a copy");
      return;
    }
  }
  if (m_routine != RT_SYSTEM || !m_line) return;

  // The parameter update at the start of the call, as the recompute flags ask.
  const ShifterStatusRules::Update update = m_rules.TakeUpdate();
  // A control without an update keeps its earlier value, whatever its buffer holds now. Taking the
  // update uses up one-time flags, so it happens once per shifting call.
  if (update.predelay) m_predelay = Sample(PN_PREDELAY_IN, start);
  if (update.rate) m_pitch = Sample(PN_PITCH_IN, start);
  if (update.window) m_window = Sample(PN_WINDOW_IN, start);
  CheckSystem(start, count, failures);
}

std::string ShifterModel::Settings() const {
  return " with System " + std::to_string(List(PN_SYSTEM)) + ", quality " +
         std::to_string(List(PN_WAVE_QUALITY)) + ", Pre-Delay " + Describe(m_predelay) +
         ", Pitch Shift " + Describe(m_pitch) + " (mode " + std::to_string(List(PN_PITCH_MODE)) +
         "), Window " + Describe(m_window);
}

bool ShifterModel::ControlsFinite(double feedback) const {
  return std::isfinite(m_predelay) && std::isfinite(m_pitch) && std::isfinite(m_window) &&
         std::isfinite(feedback);
}

void ShifterModel::CheckSystem(int32_t start, int32_t count, std::vector<std::string>* failures) {
  const float* in = InputBefore(m_host, PN_AUDIO_IN);
  const float* out = m_host.Buffer(PN_OUT);
  const double feedback = m_host.Buffer(PN_FEEDBACK_IN)[start];
  // The line is bounded: finite controls and input give a finite output at any gain.
  if (ControlsFinite(feedback)) {
    // The check stops at the first input that is not finite: with NaN at the sixth sample, the
    // first five outputs are judged and the rest of the call is not. The next call is judged
    // afresh.
    for (int32_t k = start; k < start + count && std::isfinite(in[k]); ++k) {
      if (std::isfinite(out[k])) continue;
      failures->push_back("clock " + std::to_string(m_host.Clock() + k - start) +
                          ": Out = " + Describe(out[k]) + Settings() + ", Feedback " +
                          Describe(static_cast<float>(feedback)) +
                          " and finite input in this call: expected a finite output");
      return;
    }
  }
}
