// The output side of a peer that hands back audio in chunks of its own size
// (SoundTouch, Rubber Band): a host needs n samples on every call, so the
// chunks go into a queue that starts to play once it holds `prime` samples.
// A call that finds too few samples later plays what there is, then silence,
// and counts an underrun; the prime is chosen so that none happen.
#pragma once

#include <cstdint>
#include <vector>

class OutputQueue {
 public:
  explicit OutputQueue(int32_t prime);
  void Push(const float* samples, int32_t n);
  void Pop(float* out, int32_t n);
  int64_t Underruns() const { return m_underruns; }

 private:
  std::vector<float> m_ring;  // power-of-two size, indexed by masking
  uint64_t m_read = 0;
  uint64_t m_write = 0;
  int32_t m_prime;
  bool m_playing = false;
  int64_t m_underruns = 0;
};
