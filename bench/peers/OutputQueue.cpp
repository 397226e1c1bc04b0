/*
 * Buffers a peer's output between Push and Pop. The counters only grow and are masked on access,
 * which needs a power-of-two ring size, here 32768.
 */
#include "OutputQueue.h"

#include <algorithm>

OutputQueue::OutputQueue(int32_t prime) : m_ring(1u << 15, 0.0f), m_prime(prime) {}

void OutputQueue::Push(const float* samples, int32_t n) {
  const uint64_t mask = m_ring.size() - 1;
  for (int32_t i = 0; i < n; ++i) m_ring[(m_write++) & mask] = samples[i];
  // A peer that runs far ahead loses its oldest samples rather than the newest.
  if (m_write - m_read > m_ring.size()) m_read = m_write - m_ring.size();
}

void OutputQueue::Pop(float* out, int32_t n) {
  const uint64_t held = m_write - m_read;
  // Once playing starts it stays on, so the silence before m_prime samples are held is not counted
  // as an underrun.
  if (!m_playing && held >= static_cast<uint64_t>(m_prime)) m_playing = true;
  if (!m_playing) {
    std::fill(out, out + n, 0.0f);
    return;
  }
  const uint64_t mask = m_ring.size() - 1;
  const int32_t take = static_cast<int32_t>(std::min<uint64_t>(held, static_cast<uint64_t>(n)));
  for (int32_t i = 0; i < take; ++i) out[i] = m_ring[(m_read++) & mask];
  // With 100 held and 256 asked for, 156 zeros follow and one underrun is counted.
  if (take < n) {
    std::fill(out + take, out + n, 0.0f);
    ++m_underruns;
  }
}
