#include "SubnormalPenalty.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "FloatUnits.h"

namespace {

// Read at run time, so that the compiler can neither fold the chain nor know
// its values.
volatile float g_start = 0.0f, g_factor = 0.5f, g_offset = 0.0f;
volatile float g_sink = 0.0f;

// x = x * 0.5 + offset, `steps` times. With x = offset = s and s even in its
// last bit, x * 0.5 = s / 2 exactly and x stays s: every multiply and add of
// the chain has the operands and result of s's size. Each step waits for the
// one before, so the time is the operations' own latency.
__attribute__((noinline)) int64_t ChainNanoseconds(float value, int steps) {
  g_start = value;
  g_offset = value * 0.5f;
  float x = g_start;
  const float factor = g_factor, offset = g_offset;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) {
    x = x * factor + offset;
    __asm__ __volatile__("" : "+x"(x));  // one multiply and one add per step, in SSE
  }
  const auto t1 = std::chrono::steady_clock::now();
  g_sink = x;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
}

}  // namespace

double SubnormalPenalty::Measure() {
#if SE_HAVE_MXCSR
  const unsigned int csr = _mm_getcsr();
  _mm_setcsr(csr & ~((1u << 15) | (1u << 6)));  // flush-to-zero and denormals-are-zero off
#endif
  constexpr int kSteps = 20000, kRepeats = 7;
  // 2^-130 and 1: the same bit pattern of the significand.
  const float subnormal = std::numeric_limits<float>::min() / 16.0f, normal = 1.0f;
  int64_t best_subnormal = std::numeric_limits<int64_t>::max();
  int64_t best_normal = std::numeric_limits<int64_t>::max();
  for (int r = 0; r < kRepeats; ++r) {
    best_normal = std::min(best_normal, ChainNanoseconds(normal, kSteps));
    best_subnormal = std::min(best_subnormal, ChainNanoseconds(subnormal, kSteps));
  }
#if SE_HAVE_MXCSR
  _mm_setcsr(csr);
#endif
  return static_cast<double>(best_subnormal) /
         static_cast<double>(std::max<int64_t>(best_normal, 1));
}

double SubnormalPenalty::Ratio() {
  static const double ratio = Measure();
  return ratio;
}
