#include "DualWindowShifter.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FloatBits.h"

namespace {

using DWS = DualWindowShifter;

// One kernel with its own line, driven call by call as the module drives it.
class Line {
 public:
  explicit Line(DWS::Taps taps, double phase = 0.5)
      : m_cells(DWS::kLineCells + 1, 0.0f),
        state{m_cells.data(), static_cast<uint32_t>(DWS::kLineMask), 0, phase, 0.0f},
        taps(taps) {}

  template <class Weights>
  std::vector<float> Run(const std::vector<float>& in, int32_t call, bool high, double feedback) {
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += static_cast<size_t>(call)) {
      const int32_t n = static_cast<int32_t>(std::min(in.size() - at, static_cast<size_t>(call)));
      DWS::Process<Weights>(state, taps, in.data() + at, out.data() + at, n, feedback, high);
    }
    return out;
  }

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

TEST(DualWindowShifter, RateIsTheRatioMinusOneInEveryMode) {
  EXPECT_EQ(DWS::Rate(0.1, false, 10.0f), std::pow(2.0, 0.1 * 10.0) - 1.0);  // one octave up
  EXPECT_NEAR(DWS::Rate(1.2, false, 10.0f / 12.0f), 1.0, 1e-7);              // 12 semitones
  EXPECT_NEAR(DWS::Rate(0.15, true, 10.0f), 0.5, 1e-7);  // ratio 1.5; the scale is not used
  EXPECT_EQ(DWS::Rate(0.1f, true, 10.0f), 0.0);          // 1 volt: no shift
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

// The loop written one sample at a time with no vectors and no stretches,
// the same operations in the same order; run in round-down like the kernel.
template <class Weights>
__attribute__((noinline)) std::vector<float> PlainLoop(std::vector<float> line, uint32_t w,
                                                       double phase, const DWS::Taps& taps,
                                                       const std::vector<float>& in, bool high,
                                                       double feedback) {
  std::vector<float> out(in.size());
  double y = 0.0;
  double t = phase - taps.phase_inc;
  for (size_t n = 0; n < in.size(); ++n) {
    t += taps.phase_inc;
    const double f = t - std::floor(t);
    const double x = f * taps.window_len;
    const double k = std::floor(x);
    const uint32_t offset =
        static_cast<uint32_t>(static_cast<int32_t>(k)) + static_cast<uint32_t>(taps.predelay);
    double far_weight;
    double near_weight;
    Weights::Weights(f, 1.0 - f, far_weight, near_weight);
    if (w == 0) line[DWS::kLineCells] = line[0];
    w = (w - 1) & DWS::kLineMask;
    line[w] = DWS::Bounded(
        feedback != 0.0 ? static_cast<float>(y * feedback + static_cast<double>(in[n])) : in[n]);
    const uint32_t a = (offset + w) & DWS::kLineMask;
    const uint32_t b = (a + static_cast<uint32_t>(taps.spacing)) & DWS::kLineMask;
    double near_tap = line[a];
    double far_tap = line[b];
    if (high) {
      const double d = x - k;
      near_tap = near_tap + (static_cast<double>(line[a + 1]) - near_tap) * d;
      far_tap = far_tap + (static_cast<double>(line[b + 1]) - far_tap) * d;
    }
    y = far_tap * far_weight + near_tap * near_weight;
    out[n] = static_cast<float>(y);
  }
  return out;
}

template <class Weights>
void ExpectPlainLoopBits(const char* system) {
  // Pre-delay, feedback, a moving phase, 3000 samples in one call: the pairs
  // of the first pass, the 64-sample stretches and an odd last sample change
  // no bit against the plain loop. Calls of other sizes follow it closely
  // (each call starts one rounded step past the last).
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
      SCOPED_TRACE(std::string("system ") + system + (high ? " High" : " Low") + " feedback " +
                   std::to_string(feedback));
      const DWS::Taps taps{221, 1323, 1323.0, -(0.25 / 1323.0)};
      Line whole(taps, 0.3);
      const std::vector<float> got = whole.Run<Weights>(x, 3001, high, feedback);
      std::vector<float> want;
      {
        DWS::RoundDownScope round_down;
        want = PlainLoop<Weights>(std::vector<float>(DWS::kLineCells + 1, 0.0f), 0, 0.3, taps, x,
                                  high, feedback);
      }
      for (size_t n = 0; n < x.size(); ++n) {
        ASSERT_EQ(Bits(got[n]), Bits(want[n])) << "sample " << n;
      }
      EXPECT_EQ(Bits(whole.state.last_out), Bits(want.back()));
      // (A loop gain past 1 lets the small differences grow.)
      if (std::fabs(feedback) > 1.0) continue;
      for (int32_t call : {1, 37, 64}) {
        Line split(taps, 0.3);
        const std::vector<float> parts = split.Run<Weights>(x, call, high, feedback);
        for (size_t n = 0; n < x.size(); ++n) {
          ASSERT_NEAR(parts[n], want[n], 1e-5 * std::max(1.0f, std::fabs(want[n])))
              << "calls of " << call << ", sample " << n;
        }
        EXPECT_EQ(split.state.write_pos, whole.state.write_pos);
      }
    }
  }
}

TEST(DualWindowShifter, VectorPairsAndStretchesChangeNoBitAgainstThePlainLoop) {
  ExpectPlainLoopBits<DWS::SystemA>("A");
  ExpectPlainLoopBits<DWS::SystemB>("B");
  ExpectPlainLoopBits<DWS::SystemC>("C");
  ExpectPlainLoopBits<DWS::SystemD>("D");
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
