// The host's sample buffers: one block of floats per pin that owns one,
// between guard zones of tagged floats on either side, so that a write past
// a buffer's ends can be seen afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The tag written into guard zones and unwritten output: a quiet NaN with a payload.
float HostGuardTag();

class HostBuffers {
 public:
  // Tagged floats before and after every buffer.
  static constexpr int32_t kGuard = 16;

  // One entry per pin: the pin whose buffer it uses (itself, or the one it
  // shares), or -1 for none. Every buffer starts out holding the tag.
  void Assign(const std::vector<int32_t>& owner, int32_t block);
  // The pin's buffer (one block of floats), or null.
  float* Buffer(int32_t pin);
  // The pin whose buffer this pin uses, or -1.
  int32_t Owner(int32_t pin) const;
  // True while every guard zone still holds its tag.
  bool GuardsIntact() const;

 private:
  size_t m_block = 0;
  std::vector<std::vector<float>> m_storage;  // per pin: guard, block, guard
  std::vector<int32_t> m_owner;
};
