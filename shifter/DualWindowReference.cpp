#include "DualWindowReference.h"

#include <cmath>

namespace {

constexpr uint32_t kMask = DualWindowShifter::kLineMask;

// The floor of x, as an integer: one conversion in the round-down mode the
// loop runs in (INT32_MIN out of range and for NaN).
inline int32_t Floor(double x) {
  return _mm_cvtsd_si32(_mm_set_sd(x));
}

// Not inlined, so that none of its arithmetic moves out past the switch of
// the rounding mode around the call.
template <class Weights>
__attribute__((noinline)) void Loop(DualWindowShifter::State& state,
                                    const DualWindowShifter::Taps& taps, const float* in,
                                    float* out, int32_t count, double feedback, bool high) {
  float* const line = state.line;
  const double window = taps.window_len;  // W
  const double step = taps.phase_inc;     // -rate / W
  uint32_t w = state.write_pos;
  double y = state.last_out;
  double t = state.phase - step;
  for (int32_t n = 0; n < count; ++n) {
    // 1. Move the write position down; refresh the guard cell before it wraps.
    if (w == 0) line[DualWindowShifter::kLineCells] = line[0];
    w = (w - 1) & kMask;
    // 2. Write the input plus the fed-back output.
    const float sum =
        feedback != 0.0 ? static_cast<float>(y * feedback + static_cast<double>(in[n])) : in[n];
    line[w] = DualWindowShifter::Bounded(sum);
    // 3. The phase and the taps' position in the window.
    t += step;
    const double f = t - Floor(t);
    const double x = f * window;
    const int32_t k = Floor(x);
    // 4. Read both taps; index sums wrap modulo 2^32 before the mask.
    const uint32_t a =
        (static_cast<uint32_t>(k) + static_cast<uint32_t>(taps.predelay) + w) & kMask;
    const uint32_t b = (a + static_cast<uint32_t>(taps.spacing)) & kMask;
    double near_tap = line[a];
    double far_tap = line[b];
    if (high) {
      const double d = x - k;
      near_tap = near_tap + (static_cast<double>(line[a + 1]) - near_tap) * d;
      far_tap = far_tap + (static_cast<double>(line[b + 1]) - far_tap) * d;
    }
    // 5. Cross-fade by the system's curves.
    double far_weight;
    double near_weight;
    Weights::Weights(f, 1.0 - f, far_weight, near_weight);
    y = far_weight * far_tap + near_weight * near_tap;
    out[n] = static_cast<float>(y);
  }
  state.write_pos = w;
  state.last_out = static_cast<float>(y);
  const double next = t + step;
  const double phase = next - std::floor(next);
  state.phase = std::isfinite(phase) ? phase : 0.5;
}

}  // namespace

template <class Weights>
void DualWindowReference::Process(DualWindowShifter::State& state,
                                  const DualWindowShifter::Taps& taps, const float* in, float* out,
                                  int32_t count, double feedback, bool high) {
  DualWindowShifter::RoundDownScope round_down;
  Loop<Weights>(state, taps, in, out, count, feedback, high);
}

template void DualWindowReference::Process<DualWindowShifter::SystemA>(
    DualWindowShifter::State&, const DualWindowShifter::Taps&, const float*, float*, int32_t,
    double, bool);
template void DualWindowReference::Process<DualWindowShifter::SystemB>(
    DualWindowShifter::State&, const DualWindowShifter::Taps&, const float*, float*, int32_t,
    double, bool);
template void DualWindowReference::Process<DualWindowShifter::SystemC>(
    DualWindowShifter::State&, const DualWindowShifter::Taps&, const float*, float*, int32_t,
    double, bool);
template void DualWindowReference::Process<DualWindowShifter::SystemD>(
    DualWindowShifter::State&, const DualWindowShifter::Taps&, const float*, float*, int32_t,
    double, bool);
