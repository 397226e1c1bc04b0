/*
 * Judges what a module sent to the host against what a model expects, and keeps copies of inputs
 * that a process call is about to overwrite. One cursor into the host's status record and one over
 * its sleep request count mark what earlier checks have seen, so a check judges only what came
 * since. KeepSharedInputs sizes the copies, BeforeCall fills the range of the coming call, and
 * InputBefore then hands out the copy or the live buffer. Once the host empties its status record,
 * StatusRecordCleared must run before the next check, because the cursor would otherwise point
 * past the end.
 */
#include "ModuleModel.h"

#include <algorithm>
#include <cstring>

#include "SEPin.h"

namespace {

std::string StatusName(int32_t status) {
  switch (status) {
    case STATUS_STOP:
      return "STATUS_STOP";
    case STATUS_ONCE:
      return "STATUS_ONCE";
    case STATUS_RUN:
      return "STATUS_RUN";
    default:
      return "status " + std::to_string(status);
  }
}

}  // namespace

void ModuleModel::CheckSent(HostedModule& host, int32_t pin, int32_t status, int32_t out,
                            int32_t expected) {
  const std::vector<HostRecord::Status>& sent = host.Record().statuses;
  const size_t first = m_sent_seen;
  // The cursor moves before any return, so statuses skipped because a fault is already held are
  // not charged to a later delivery.
  m_sent_seen = sent.size();
  if (!m_status_faults.empty()) return;
  const std::string at = "clock " + std::to_string(host.Clock()) + ": after " + StatusName(status) +
                         " on pin " + std::to_string(pin) + " the module ";
  // With 3 statuses seen before and 5 on record now, first is 3 and n is 2: one too many when a
  // single answer is expected.
  const size_t n = sent.size() - first;
  if (expected < 0) {
    if (n != 0) {
      m_status_faults.push_back(at + "sent " + StatusName(sent[first].status) + " on pin " +
                                std::to_string(sent[first].pin) + "; expected no status");
    }
    return;
  }
  if (n != 1 || sent[first].pin != out || sent[first].status != expected) {
    m_status_faults.push_back(at +
                              (n == 0 ? std::string("sent no status")
                                      : "sent " + std::to_string(n) + " status(es), the first " +
                                            StatusName(sent[first].status) + " on pin " +
                                            std::to_string(sent[first].pin)) +
                              "; expected " + StatusName(expected) + " on pin " +
                              std::to_string(out));
  }
}

bool ModuleModel::HostHasAllPins(const HostedModule& host, int32_t pins) {
  const int32_t reported = host.Options().reported_pin_count;
  // A negative reported count means the host reports as many pins as it holds.
  return host.Held() == pins && (reported < 0 || reported == pins);
}

void ModuleModel::CheckSentWithin(HostedModule& host, int32_t pin, int32_t status) {
  const std::vector<HostRecord::Status>& sent = host.Record().statuses;
  const size_t first = m_sent_seen;
  m_sent_seen = sent.size();
  const int32_t reported =
      host.Options().reported_pin_count >= 0 ? host.Options().reported_pin_count : host.Held();
  // The loop ends at the first fault, and does not start if an earlier delivery left one.
  for (size_t k = first; k < sent.size() && m_status_faults.empty(); ++k) {
    if (sent[k].pin < reported) continue;
    m_status_faults.push_back("clock " + std::to_string(host.Clock()) + ": after " +
                              StatusName(status) + " on pin " + std::to_string(pin) +
                              " the module sent " + StatusName(sent[k].status) + " on pin " +
                              std::to_string(sent[k].pin) + ", beyond the " +
                              std::to_string(reported) + " pins the host reported");
  }
}

bool ModuleModel::AskedToSleep(const HostedModule& host) {
  const int64_t requests = host.Record().sleep_requests;
  // Several requests since the last look count as one.
  const bool asked = requests > m_sleeps_seen;
  m_sleeps_seen = requests;
  return asked;
}

void ModuleModel::CheckSleep(bool asked, bool expected, bool streams, int64_t count_left,
                             std::vector<std::string>* failures) {
  if (asked == expected) return;
  if (asked && streams) {
    failures->push_back("the module asked to sleep while its output streams");
  } else if (asked) {
    failures->push_back("the module asked to sleep with " + std::to_string(count_left) +
                        " samples of the block still to go");
  } else {
    // In a block of 64, calls of 40 and 24 samples leave 0, reported as exactly a block; two calls
    // of 40 leave -16, reported as more than one.
    failures->push_back("the module did not ask to sleep after " +
                        std::string(count_left == 0 ? "exactly " : "more than ") +
                        "a whole block of output held still");
  }
}

void ModuleModel::KeepSharedInputs(HostedModule& host) {
  m_kept.assign(host.Pins().size(), {});
  for (const PinInfo& pin : host.Pins()) {
    const int32_t input = host.Holds(pin.index) ? host.SharedInput(pin.index) : -1;
    // A whole block is kept so that the copy takes the same sample indices as the buffer.
    if (input >= 0) m_kept[input].assign(static_cast<size_t>(host.Options().block_size), 0.0f);
  }
}

void ModuleModel::BeforeCall(HostedModule& host, int32_t start, int32_t count) {
  for (size_t pin = 0; pin < m_kept.size(); ++pin) {
    if (m_kept[pin].empty()) continue;
    std::memcpy(m_kept[pin].data() + start, host.Buffer(static_cast<int32_t>(pin)) + start,
                static_cast<size_t>(count) * sizeof(float));
  }
}

const float* ModuleModel::InputBefore(HostedModule& host, int32_t pin) const {
  // Outside the last call's range the copy holds zeros or samples from older calls.
  if (pin >= 0 && static_cast<size_t>(pin) < m_kept.size() && !m_kept[pin].empty()) {
    return m_kept[pin].data();
  }
  return host.Buffer(pin);
}
