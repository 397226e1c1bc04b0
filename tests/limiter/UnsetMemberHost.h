// A host that holds only the first `held` of the limiter's pins: it answers
// that count at open, writes the members of those pins alone (the others keep
// what the module gave them: null buffers, an untouched list member), delivers
// statuses for those pins and calls whatever process routine is current.
// Calls into the module are recorded by FakeHost.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/FakeHost.h"
#include "LimiterLibrary.h"
#include "LimiterPins.h"

class UnsetMemberHost {
 public:
  static constexpr int32_t kBlock = 64;

  UnsetMemberHost(int32_t held, int16_t mode)
      : signal(kBlock, 0.7f), limit(kBlock, 0.25f), out(kBlock, 1.5f), m_mode(mode) {
    host.pin_count = held;
    block = static_cast<SEModuleHostBlock*>(
        LimiterLibrary().MakeModule(0, MK_SIGNAL, &FakeHost::Callback, 0));
    for (int32_t j = 0; j < LimiterPins::PN_COUNT; ++j) {
      SEPinProperties properties;
      std::memset(&properties, 0, sizeof properties);
      block->dispatch_entry(block, MD_DESCRIBE_PIN, j, 0, &properties, 0.0f);
      m_members[j] = properties.value_address;
    }
    default_process = block->process_entry;
    block->dispatch_entry(block, MD_SET_BLOCK_SIZE, 0, kBlock, nullptr, 0.0f);
    block->dispatch_entry(block, MD_OPEN, 0, 0, nullptr, 0.0f);
    for (int32_t j = 0; j < held && j < LimiterPins::PN_COUNT; ++j) {
      if (j == LimiterPins::PN_MODE) {
        *static_cast<int16_t*>(m_members[j]) = m_mode;
      } else {
        float* buffer = j == LimiterPins::PN_SIGNAL_IN  ? signal.data()
                        : j == LimiterPins::PN_LIMIT_IN ? limit.data()
                                                        : out.data();
        *static_cast<float**>(m_members[j]) = buffer;
      }
    }
  }
  ~UnsetMemberHost() { block->dispatch_entry(block, MD_CLOSE, 0, 0, nullptr, 0.0f); }
  UnsetMemberHost(const UnsetMemberHost&) = delete;
  UnsetMemberHost& operator=(const UnsetMemberHost&) = delete;

  void Status(int32_t pin, int32_t status) {
    ModuleEvent event;
    std::memset(&event, 0, sizeof event);
    event.time_stamp = host.sample_clock;
    event.event_type = ET_PIN_STATUS;
    event.arg_a = status;
    event.arg_ptr = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
    block->event_entry(block->module_object, &event);
  }
  void Process(int32_t start, int32_t count) {
    block->process_entry(block->module_object, start, count);
    host.sample_clock += count;
  }
  // The value a member of a pin the host does not hold still has.
  void* Member(int32_t pin) const { return *static_cast<void* const*>(m_members[pin]); }
  int16_t ModeMember() const {
    return *static_cast<const int16_t*>(m_members[LimiterPins::PN_MODE]);
  }

  FakeHost host;
  SEModuleHostBlock* block = nullptr;
  SEProcessEntry default_process = nullptr;
  std::vector<float> signal, limit, out;

 private:
  int16_t m_mode;
  void* m_members[LimiterPins::PN_COUNT] = {};
};
