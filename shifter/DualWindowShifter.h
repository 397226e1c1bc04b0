// The dual-window delay-line shifter's signal path, apart from pins and host:
// every input sample, plus the previous output times a feedback gain, goes
// into a circular line; two read taps one window apart slide through it at a
// speed set by the shift, and a sawtooth phase cross-fades them. Systems A to
// D differ only in the cross-fade curves; Low quality reads one cell per tap,
// High interpolates between two. DualWindowReference holds the sample loop in
// its plain scalar form, step by step: read it first. The loops here are
// vectorised and must equal it bit for bit.
//
// The state lives in the module's object record, whose documented field order
// scatters it among the pin members, so the kernel works on plain views of
// it: a call copies the carried state in, runs, and the caller stores it back.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

class DualWindowShifter {
 public:
  // 65536 cells of circular line plus one guard cell after them.
  static constexpr int32_t kLineCells = 65536;
  static constexpr int32_t kLineMask = kLineCells - 1;
  // The largest magnitude a cell of the line takes: 100.0 stored, 1000 V, far
  // above any audio level. A sum beyond it is written as +-kCellLimit and a
  // NaN sum as 0, so runaway feedback or a bad input sample cannot fill the
  // line with infinities or NaN; every smaller sum keeps its bits.
  static constexpr float kCellLimit = 100.0f;
  // The largest magnitude of W: the tap position f x W then stays within the
  // loop's 32-bit floors, so each interpolation fraction lies in [0, 1).
  static constexpr double kWindowLimit = 2147483647.0;

  // What a call carries over to the next.
  struct State {
    float* line;  // kLineCells + 1 floats
    uint32_t write_pos;
    double phase;    // phase of the call's first sample, in [0, 1)
    float last_out;  // the first feedback source of the call
  };

  // The taps of one call, as the parameter update left them.
  struct Taps {
    int32_t predelay;   // P, samples
    int32_t spacing;    // S, samples between the two taps
    double window_len;  // W, samples, unrounded
    double phase_inc;   // -rate / W
  };

  // Result of the window and pitch update.
  struct Window {
    int32_t samples;  // W rounded: the next call's spacing
    double len;       // W
    double phase_inc;
  };

  // Cross-fade weights of the four systems, f the phase fraction and g = 1 - f,
  // for one sample (double) or two at once (__m128d). Powers by repeated squaring.
  // A, B and D: the far tap weighs g^k and the near tap 1 - g^(4k), k = 1, 4
  // and 8; every power is formed by squaring the one before.
  template <int kFarPower>
  struct PowerSystem {
    template <class T>
    static void Weights(T f, T g, T& far_weight, T& near_weight) {
      (void)f;
      const T far = Power<kFarPower>(g);
      const T far2 = far * far;
      far_weight = far;
      near_weight = 1.0 - far2 * far2;
    }
    template <int kPower, class T>
    static T Power(T g) {
      if constexpr (kPower == 1) {
        return g;
      } else {
        const T half = Power<kPower / 2>(g);
        return half * half;
      }
    }
  };
  using SystemA = PowerSystem<1>;
  using SystemB = PowerSystem<4>;
  struct SystemC {
    template <class T>
    static void Weights(T f, T g, T& far_weight, T& near_weight) {
      far_weight = 1.0 - f * f;
      near_weight = 1.0 - g * g;
    }
  };
  using SystemD = PowerSystem<8>;

  // The loop's conversions are floors because it runs in round-down, set from
  // the calling thread's own settings (flush-to-zero and the like stay) with
  // every exception masked, and put back exactly as found when the scope ends.
  class RoundDownScope {
   public:
    RoundDownScope() : m_saved(_mm_getcsr()) {
      _mm_setcsr((m_saved & ~kRoundingBits) | kRoundDown | kAllExceptionsMasked);
    }
    ~RoundDownScope() { _mm_setcsr(m_saved); }
    RoundDownScope(const RoundDownScope&) = delete;
    RoundDownScope& operator=(const RoundDownScope&) = delete;

   private:
    // MXCSR fields: rounding control and the six exception masks.
    static constexpr unsigned kRoundingBits = 0x6000;
    static constexpr unsigned kRoundDown = 0x2000;
    static constexpr unsigned kAllExceptionsMasked = 0x1F80;
    unsigned m_saved;
  };

  // Nearest integer, ties to even, whatever rounding mode the caller runs in.
  // NaN gives 0 and values past the int32 range stop at its ends.
  static int32_t RoundToInt32(double x);
  // The window of x samples (unrounded W) at this rate. A W past
  // +-kWindowLimit stops there and a NaN one is 0; a step that is no finite
  // number is 0, so the phase stands still.
  static Window WindowFor(double x, double rate);
  // What the line stores for a sum v (see kCellLimit).
  static float Bounded(float v) {
    const __m128 x = _mm_set_ss(v);
    const __m128 number = _mm_and_ps(x, _mm_cmpord_ss(x, x));
    return _mm_cvtss_f32(
        _mm_min_ss(_mm_max_ss(number, _mm_set_ss(-kCellLimit)), _mm_set_ss(kCellLimit)));
  }

  // Runs count samples from in to out through the line, in round-down, with
  // the systems' weights; feedback exactly 0 takes the input alone (bounded).
  // The same bits as DualWindowReference::Process.
  template <class Weights>
  static void Process(State& state, const Taps& taps, const float* in, float* out, int32_t count,
                      double feedback, bool high);

  // Calls shorter than this run sample by sample, with no stretches to set
  // up and nothing fetched ahead: below two vectors of input the vector
  // loops' setup costs more than it saves.
  static constexpr int32_t kShortCall = 8;
  // Samples a stretch of the vector loops holds.
  static constexpr int32_t kChunk = 64;
  // Whether a call of count samples (at least kShortCall) may run with one
  // sample a lane. Without feedback a stretch's cells are all written before
  // its taps are read, so no tap may reach the cells that the stretch's later
  // samples write, the oldest of the line; with feedback each pair of samples
  // is read before it writes, so no tap may reach the cells the pair writes,
  // the newest. Decided from P, S and the range of W's whole cells that the
  // phase can reach; a call for which it fails runs step by step.
  static bool LanesFit(const State& state, const Taps& taps, int32_t count, bool feedback,
                       bool high);

 private:
  // Not inlined (see the source), so that none of their arithmetic moves out
  // past the switch of the rounding mode around the call. Loop steps through
  // every call; LaneLoop runs calls that LanesFit passes; ShortLoop calls
  // under kShortCall samples.
  template <class Weights, bool kHigh, bool kFeedback>
  __attribute__((noinline)) static void Loop(State& state, const Taps& taps, const float* in,
                                             float* out, int32_t count, double feedback);
  template <class Weights, bool kHigh, bool kFeedback>
  __attribute__((noinline)) static void LaneLoop(State& state, const Taps& taps, const float* in,
                                                 float* out, int32_t count, double feedback);
  template <class Weights, bool kHigh, bool kFeedback>
  __attribute__((noinline)) static void ShortLoop(State& state, const Taps& taps, const float* in,
                                                  float* out, int32_t count, double feedback);
  template <class Weights, bool kHigh, bool kFeedback>
  static void Run(State& state, const Taps& taps, const float* in, float* out, int32_t count,
                  double feedback);
};
