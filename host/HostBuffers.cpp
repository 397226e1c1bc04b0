/*
 * Gives each pin that owns a buffer its own vector and lets sharing pins refer to it by index.
 * Assign comes first; calling it again replaces the vectors, so pointers from Buffer do not
 * outlast it.
 */
#include "HostBuffers.h"

#include "FloatBits.h"

float HostGuardTag() {
  return FromBits(0x7FC0BEEFu);
}

void HostBuffers::Assign(const std::vector<int32_t>& owner, int32_t block) {
  m_block = static_cast<size_t>(block);
  m_owner = owner;
  m_storage.assign(owner.size(), {});
  for (size_t i = 0; i < owner.size(); ++i) {
    if (owner[i] == static_cast<int32_t>(i))
      m_storage[i].assign(m_block + 2 * kGuard, HostGuardTag());
  }
}

// Skips the front guard: a block of 64 makes 96 floats, samples at 16 to 79 and the rear guard
// from 80.
float* HostBuffers::Buffer(int32_t pin) {
  const int32_t owner = Owner(pin);
  return owner < 0 ? nullptr : m_storage[owner].data() + kGuard;
}

int32_t HostBuffers::Owner(int32_t pin) const {
  if (pin < 0 || pin >= static_cast<int32_t>(m_owner.size())) return -1;
  return m_owner[pin];
}

bool HostBuffers::GuardsIntact() const {
  // Compared as bits, because a NaN never equals itself as a float.
  const uint32_t tag = Bits(HostGuardTag());
  for (const std::vector<float>& storage : m_storage) {
    if (storage.empty()) continue;
    for (size_t k = 0; k < static_cast<size_t>(kGuard); ++k) {
      if (Bits(storage[k]) != tag || Bits(storage[kGuard + m_block + k]) != tag) return false;
    }
  }
  return true;
}
