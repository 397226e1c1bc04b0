#include "DualWindowShifter.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "DualWindowReference.h"
#include "FloatBits.h"

namespace {

using DWS = DualWindowShifter;

// One kernel with its own line, driven call by call as the module drives it.
class Line {
 public:
  explicit Line(DWS::Taps taps, double phase = 0.5)
      : m_cells(DWS::kLineCells + 1, 0.0f), state{m_cells.data(), 0, phase, 0.0f}, taps(taps) {}

  // Through the kernel's vector loops, or with reference set through the
  // plain reference loop.
  template <class Weights>
  std::vector<float> Run(const std::vector<float>& in, int32_t call, bool high, double feedback,
                         bool reference = false) {
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += static_cast<size_t>(call)) {
      const int32_t n = static_cast<int32_t>(std::min(in.size() - at, static_cast<size_t>(call)));
      if (reference) {
        DualWindowReference::Process<Weights>(state, taps, in.data() + at, out.data() + at, n,
                                              feedback, high);
      } else {
        DWS::Process<Weights>(state, taps, in.data() + at, out.data() + at, n, feedback, high);
      }
    }
    return out;
  }
  const std::vector<float>& Cells() const { return m_cells; }

 private:
  std::vector<float> m_cells;

 public:
  DWS::State state;
  DWS::Taps taps;
};

std::vector<float> Noise(size_t n) {
  uint32_t state = 0x9E3779B9u;
  std::vector<float> x(n);
  for (float& sample : x) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
  }
  return x;
}

struct HalfPhaseCase {
  const char* system;
  void (*weights)(double f, double g, double& far_weight, double& near_weight);
  void (*pair)(__m128d f, __m128d g, __m128d& far_weight, __m128d& near_weight);
  double far_weight;  // at f = 0.5
  double near_weight;
};

template <class S>
constexpr HalfPhaseCase Case(const char* name, double far_weight, double near_weight) {
  return {name, &S::template Weights<double>, &S::template Weights<__m128d>, far_weight,
          near_weight};
}

const HalfPhaseCase kSystems[] = {
    Case<DWS::SystemA>("A", 0.5, 0.9375),
    Case<DWS::SystemB>("B", 0.0625, 1.0 - 1.0 / 65536.0),
    Case<DWS::SystemC>("C", 0.75, 0.75),
    Case<DWS::SystemD>("D", 1.0 / 256.0, 1.0 - 1.0 / 4294967296.0),
};

}  // namespace

TEST(DualWindowShifter, EachSystemWeighsItsTapsAsItsCurvesSayAndPairsAgreeWithSingles) {
  for (const HalfPhaseCase& c : kSystems) {
    SCOPED_TRACE(std::string("system ") + c.system);
    double far_weight = 0.0;
    double near_weight = 0.0;
    c.weights(0.5, 0.5, far_weight, near_weight);
    EXPECT_EQ(far_weight, c.far_weight);
    EXPECT_EQ(near_weight, c.near_weight);
    // The two-sample form gives each lane the bits of the one-sample form.
    for (int k = 0; k < 1000; k += 2) {
      const double f0 = k / 1000.0;
      const double f1 = (k + 1) / 1000.0;
      __m128d far_pair;
      __m128d near_pair;
      const __m128d f = _mm_set_pd(f1, f0);
      c.pair(f, _mm_set1_pd(1.0) - f, far_pair, near_pair);
      double lanes_far[2];
      double lanes_near[2];
      _mm_storeu_pd(lanes_far, far_pair);
      _mm_storeu_pd(lanes_near, near_pair);
      const double fs[2] = {f0, f1};
      for (int lane = 0; lane < 2; ++lane) {
        c.weights(fs[lane], 1.0 - fs[lane], far_weight, near_weight);
        ASSERT_EQ(lanes_far[lane], far_weight) << "f " << fs[lane];
        ASSERT_EQ(lanes_near[lane], near_weight) << "f " << fs[lane];
      }
    }
  }
}

TEST(DualWindowShifter, RoundToInt32RoundsTiesToEvenInEveryRoundingMode) {
  struct RoundCase {
    double x;
    int32_t want;
  };
  const RoundCase kCases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {220.5, 220},
      {221.5, 222},
      {1.49999999, 1},
      {-2.75, -3},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, INT32_MAX},
      {-1e300, INT32_MIN},
      {2147483647.4, INT32_MAX},
  };
  const unsigned saved = _mm_getcsr();
  for (unsigned mode : {_MM_ROUND_NEAREST, _MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO}) {
    _MM_SET_ROUNDING_MODE(mode);
    for (const RoundCase& c : kCases) {
      EXPECT_EQ(DWS::RoundToInt32(c.x), c.want) << c.x << " in mode " << mode;
    }
  }
  _mm_setcsr(saved);
}

TEST(DualWindowShifter, RoundDownScopeFloorsInsideAndPutsTheCallersSettingsBack) {
  const unsigned saved = _mm_getcsr();
  // A caller that runs round-up with flush-to-zero and an exception unmasked.
  const unsigned caller = (saved & ~0x6000u & ~0x0200u) | _MM_ROUND_UP | _MM_FLUSH_ZERO_ON;
  _mm_setcsr(caller);
  {
    DWS::RoundDownScope round_down;
    const unsigned inside = _mm_getcsr();
    EXPECT_EQ(inside & 0x6000u, static_cast<unsigned>(_MM_ROUND_DOWN));
    EXPECT_EQ(inside & 0x1F80u, 0x1F80u) << "every exception masked";
    EXPECT_EQ(inside & _MM_FLUSH_ZERO_MASK, static_cast<unsigned>(_MM_FLUSH_ZERO_ON));
    EXPECT_EQ(_mm_cvtsd_si32(_mm_set_sd(-0.5)), -1);
    EXPECT_EQ(_mm_cvtsd_si32(_mm_set_sd(2.99)), 2);
  }
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, caller & ~0x3Fu);  // flags aside, as found
  _mm_setcsr(saved);
}

TEST(DualWindowShifter, WindowStepIsMinusRateOverWAndKeepsOnlyTheFractionOfWholeTurns) {
  const DWS::Window normal = DWS::WindowFor(1323.0, 0.5);
  EXPECT_EQ(normal.samples, 1323);
  EXPECT_EQ(normal.len, 1323.0);
  EXPECT_EQ(normal.phase_inc, -(0.5 / 1323.0));
  const DWS::Window tie = DWS::WindowFor(220.5, -0.25);
  EXPECT_EQ(tie.samples, 220);
  EXPECT_EQ(tie.phase_inc, 0.25 / 220.5);
  // A zero window stands still instead of stepping by infinity or NaN.
  const DWS::Window zero = DWS::WindowFor(0.0, 0.5);
  EXPECT_EQ(zero.samples, 0);
  EXPECT_EQ(zero.phase_inc, 0.0);
  // 2.75 turns a sample: only the 0.75 matters to the phase's fraction.
  const DWS::Window whole = DWS::WindowFor(0.4, -1.1);
  EXPECT_EQ(whole.phase_inc, std::fmod(1.1 / 0.4, 1.0));
  EXPECT_LT(std::fabs(whole.phase_inc), 1.0);
}

TEST(DualWindowShifter, FixedTapsAtHalfPhaseGiveTheWeightedImpulseResponse) {
  // Rate 0: P = 2, W = 3, S = 3, the phase held at 0.5, so the near tap reads
  // ages 3 (Low) or 3 and 4 halved (High), the far tap S = 3 further.
  for (const HalfPhaseCase& c : kSystems) {
    for (bool high : {false, true}) {
      SCOPED_TRACE(std::string("system ") + c.system + (high ? " High" : " Low"));
      std::vector<float> impulse(12, 0.0f);
      impulse[0] = 1.0f;
      Line line({2, 3, 3.0, 0.0});
      std::vector<float> out;
      if (c.system[0] == 'A') out = line.Run<DWS::SystemA>(impulse, 12, high, 0.0);
      if (c.system[0] == 'B') out = line.Run<DWS::SystemB>(impulse, 12, high, 0.0);
      if (c.system[0] == 'C') out = line.Run<DWS::SystemC>(impulse, 12, high, 0.0);
      if (c.system[0] == 'D') out = line.Run<DWS::SystemD>(impulse, 12, high, 0.0);
      std::vector<float> want(12, 0.0f);
      if (high) {
        want[3] = want[4] = static_cast<float>(c.near_weight * 0.5);
        want[6] = want[7] = static_cast<float>(c.far_weight * 0.5);
      } else {
        want[3] = static_cast<float>(c.near_weight);
        want[6] = static_cast<float>(c.far_weight);
      }
      // The loop stores its output in round-down: within a float step.
      for (size_t n = 0; n < want.size(); ++n) EXPECT_NEAR(out[n], want[n], 1e-7) << "sample " << n;
      EXPECT_EQ(line.state.phase, 0.5);
      EXPECT_EQ(line.state.write_pos, static_cast<uint32_t>(DWS::kLineCells - 12));
    }
  }
}

template <class Weights>
void ExpectReferenceBits(const char* system) {
  // Pre-delay, feedback, a moving phase, 3001 samples in one call: the pairs
  // of the first pass, the 64-sample stretches and an odd last sample change
  // no bit against the reference loop; nor do calls of other sizes.
  // Some samples past the cell limit and some no number, in the first pass's
  // groups of four and in its tail; a feedback of 3 drives the line to the
  // limit.
  std::vector<float> x = Noise(3001);
  x[5] = std::numeric_limits<float>::quiet_NaN();
  x[6] = 1e30f;
  x[7] = -std::numeric_limits<float>::infinity();
  x[3000] = 300.0f;
  for (bool high : {false, true}) {
    for (double feedback : {0.0, 0.3, -0.5, 3.0}) {
      const DWS::Taps taps{221, 1323, 1323.0, -(0.25 / 1323.0)};
      for (int32_t call : {3001, 1, 37, 64}) {
        SCOPED_TRACE(std::string("system ") + system + (high ? " High" : " Low") + " feedback " +
                     std::to_string(feedback) + " calls of " + std::to_string(call));
        Line kernel(taps, 0.3);
        Line reference(taps, 0.3);
        const std::vector<float> got = kernel.Run<Weights>(x, call, high, feedback);
        const std::vector<float> want = reference.Run<Weights>(x, call, high, feedback, true);
        for (size_t n = 0; n < x.size(); ++n) {
          ASSERT_EQ(Bits(got[n]), Bits(want[n])) << "sample " << n;
        }
        EXPECT_EQ(Bits(kernel.state.last_out), Bits(reference.state.last_out));
        EXPECT_EQ(kernel.state.phase, reference.state.phase);
        EXPECT_EQ(kernel.state.write_pos, reference.state.write_pos);
      }
    }
  }
}

TEST(DualWindowShifter, VectorPairsAndStretchesChangeNoBitAgainstTheReferenceLoop) {
  ExpectReferenceBits<DWS::SystemA>("A");
  ExpectReferenceBits<DWS::SystemB>("B");
  ExpectReferenceBits<DWS::SystemC>("C");
  ExpectReferenceBits<DWS::SystemD>("D");
}

// Random taps, steps, phases, feedback gains, call sizes and write positions:
// taps past the end of the line and below zero (wrapping onto recent samples),
// the write position wrapping through the guard cell, steps of both signs.
// Kernel and reference carry their own state from call to call and must agree
// on every output bit, every cell of the line and the carried state.
template <class Weights>
void ExpectRandomRunsMatchTheReference(const char* system, uint32_t seed) {
  uint32_t r = seed;
  const auto next = [&r] {
    r = r * 1664525u + 1013904223u;
    return r;
  };
  const auto uniform = [&next](double low, double high) {
    return low + (high - low) * (static_cast<double>(next() >> 8) / 16777216.0);
  };
  for (int run = 0; run < 24; ++run) {
    const bool high = (run & 1) != 0;
    const double feedback = (run & 2) != 0 ? uniform(-1.5, 1.5) : 0.0;
    const double window = uniform(1.0, 70000.0);
    const DWS::Taps taps{static_cast<int32_t>(next() % 140000u) - 10000,
                         static_cast<int32_t>(next() % 140000u) - 10000, window,
                         uniform(-0.9, 0.9) / (run % 3 == 0 ? 1.0 : window)};
    const double phase = uniform(0.0, 1.0);
    SCOPED_TRACE(std::string("system ") + system + " run " + std::to_string(run) +
                 (high ? " High" : " Low") + " feedback " + std::to_string(feedback));
    Line kernel(taps, phase);
    Line reference(taps, phase);
    // Start near the wrap, so that every run passes the guard cell.
    kernel.state.write_pos = reference.state.write_pos = next() % 700u;
    const std::vector<float> x = Noise(2000 + next() % 1000u);
    const int32_t call = 1 + static_cast<int32_t>(next() % 300u);
    const std::vector<float> got = kernel.Run<Weights>(x, call, high, feedback);
    const std::vector<float> want = reference.Run<Weights>(x, call, high, feedback, true);
    for (size_t n = 0; n < x.size(); ++n) {
      ASSERT_EQ(Bits(got[n]), Bits(want[n])) << "sample " << n << ", calls of " << call;
    }
    ASSERT_TRUE(kernel.Cells() == reference.Cells()) << "the lines differ";
    EXPECT_EQ(Bits(kernel.state.last_out), Bits(reference.state.last_out));
    EXPECT_EQ(kernel.state.phase, reference.state.phase);
    EXPECT_EQ(kernel.state.write_pos, reference.state.write_pos);
  }
}

TEST(DualWindowShifter, RandomTapsStepsAndWrapsMatchTheReferenceLoopOnEverySystem) {
  ExpectRandomRunsMatchTheReference<DWS::SystemA>("A", 1u);
  ExpectRandomRunsMatchTheReference<DWS::SystemB>("B", 2u);
  ExpectRandomRunsMatchTheReference<DWS::SystemC>("C", 3u);
  ExpectRandomRunsMatchTheReference<DWS::SystemD>("D", 4u);
}

TEST(DualWindowShifter, ANonFinitePhaseStartsAgainAtHalf) {
  Line line({0, 10, 10.0, std::numeric_limits<double>::quiet_NaN()});
  const std::vector<float> x = Noise(16);
  line.Run<DWS::SystemC>(x, 16, true, 0.0);
  EXPECT_EQ(line.state.phase, 0.5);
}

TEST(DualWindowShifter, LineKeepsSumsWithinTheCellLimitBitForBitAndBoundsTheRest) {
  struct BoundCase {
    float sum;
    float stored;
  };
  const float limit = DWS::kCellLimit;
  const float kMax = std::numeric_limits<float>::max();
  const float kInf = std::numeric_limits<float>::infinity();
  const BoundCase kCases[] = {
      {0.0f, 0.0f},
      {-0.0f, -0.0f},
      {0.25f, 0.25f},
      {-0.9f, -0.9f},
      {FromBits(0x00000001u), FromBits(0x00000001u)},  // a denormal stays (no DAZ here)
      {limit, limit},
      {-limit, -limit},
      {std::nextafter(limit, 0.0f), std::nextafter(limit, 0.0f)},
      {std::nextafter(limit, kInf), limit},
      {std::nextafter(-limit, -kInf), -limit},
      {kMax, limit},
      {-kMax, -limit},
      {kInf, limit},
      {-kInf, -limit},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {-std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {FromBits(0x7F800001u), 0.0f},  // a signalling NaN
  };
  for (const BoundCase& c : kCases) {
    EXPECT_EQ(Bits(DWS::Bounded(c.sum)), Bits(c.stored)) << c.sum;
  }
}

TEST(DualWindowShifter, WindowPastTheLimitStopsThereAndANonFiniteStepStandsStill) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct WindowCase {
    double x;
    double rate;
    double len;
    int32_t samples;
    double phase_inc;
  };
  const double limit = DWS::kWindowLimit;
  const WindowCase kCases[] = {
      {1e30, 0.5, limit, INT32_MAX, -(0.5 / limit)},
      {-1e30, 0.5, -limit, -INT32_MAX, 0.5 / limit},
      {kInf, 0.5, limit, INT32_MAX, -(0.5 / limit)},
      {-kInf, -0.5, -limit, -INT32_MAX, -(0.5 / limit)},
      {kNaN, 0.5, 0.0, 0, 0.0},
      {1323.0, kInf, 1323.0, 1323, 0.0},
      {1323.0, -kInf, 1323.0, 1323, 0.0},
      {1323.0, kNaN, 1323.0, 1323, 0.0},
      {limit, 0.5, limit, INT32_MAX, -(0.5 / limit)},  // the limit itself is in range
  };
  for (const WindowCase& c : kCases) {
    const DWS::Window window = DWS::WindowFor(c.x, c.rate);
    EXPECT_EQ(window.len, c.len) << c.x << " at rate " << c.rate;
    EXPECT_EQ(window.samples, c.samples) << c.x << " at rate " << c.rate;
    EXPECT_EQ(window.phase_inc, c.phase_inc) << c.x << " at rate " << c.rate;
  }
}

TEST(DualWindowShifter, InterpolationStaysBetweenItsCellsAtTheWindowLimit) {
  // Taps at the largest window: the tap position f x W stays within the
  // floors' range, so each interpolated tap lies between its two cells and the
  // output within the weights' sum (System A: below 1.5) of the input's peak.
  const std::vector<float> x = Noise(4096);
  const DWS::Window window = DWS::WindowFor(1e30, 0.25);
  for (double phase : {0.3, 0.999, 0.0}) {
    Line line({0, window.samples, window.len, window.phase_inc}, phase);
    const std::vector<float> out = line.Run<DWS::SystemA>(x, 64, true, 0.0);
    for (size_t n = 0; n < out.size(); ++n) {
      ASSERT_LE(std::fabs(out[n]), 1.5f) << "phase " << phase << ", sample " << n;
    }
  }
}
