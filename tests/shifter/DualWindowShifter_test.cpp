#include "DualWindowShifter.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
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

TEST(DualWindowShifter, LanesFitWhileNoTapReachesTheCellsAPairOrStretchReordersAndNotOneCellMore) {
  struct FitCase {
    int32_t predelay;
    int32_t spacing;
    double window;
    int32_t count;
    bool feedback;
    bool high;
    bool fits;
  };
  // Without feedback the deepest read of a full stretch of 64 must stay below
  // offset 65536 - 63 (Low: far tap P + S + ceil(W) - 1; High one more); with
  // feedback the shallowest above offset 1 (High: and off 65535).
  const FitCase kCases[] = {
      {65453, 10, 10.0, 64, false, false, true},   // deepest 65472
      {65454, 10, 10.0, 64, false, false, false},  // deepest 65473
      {65452, 10, 10.0, 64, false, true, true},    // deepest 65472 with the next cell
      {65453, 10, 10.0, 64, false, true, false},
      {65453, 10, 9.5, 1100, false, false, true},  // k up to 9 at W 9.5 too
      {65454, 10, 9.5, 1100, false, false, false},
      {65484, 10, 10.0, 33, false, false, true},  // a call of 33: below 65536 - 32
      {65485, 10, 10.0, 33, false, false, false},
      {2, 10, 10.0, 64, true, false, true},  // shallowest: the near tap at P
      {1, 10, 10.0, 64, true, false, false},
      {2, 10, 10.0, 64, true, true, true},
      {1, 10, 10.0, 64, true, true, false},
      {12, 10, -10.0, 64, true, false, true},  // k down to -10
      {11, 10, -10.0, 64, true, false, false},
      {-5, -60, -10.0, 64, true, true, true},        // near 65521 to 65531, far 65461 to 65471
      {3, 100, -10.0, 64, true, false, false},       // near 65529 to 65535 and 0 to 3
      {-65534, 65533, 1.0, 64, true, false, true},   // near at offset 2, far at 65535
      {-65534, 65533, 1.0, 64, true, true, false},   // whose next cell is offset 0
      {200, -198, 1.0, 64, true, false, true},       // far at offset 2
      {200, -199, 1.0, 64, true, false, false},      // far at offset 1
      {100, 100, 65535.0, 64, false, false, false},  // a window the size of the line
      {100, 100, std::numeric_limits<double>::quiet_NaN(), 64, false, false, false},
  };
  for (const FitCase& c : kCases) {
    const DWS::Taps taps{c.predelay, c.spacing, c.window, -(0.25 / 1323.0)};
    DWS::State state{nullptr, 0, 0.5, 0.0f};
    EXPECT_EQ(DWS::LanesFit(state, taps, c.count, c.feedback, c.high), c.fits)
        << "P " << c.predelay << ", S " << c.spacing << ", W " << c.window << ", " << c.count
        << (c.feedback ? " with" : " without") << " feedback" << (c.high ? " High" : " Low");
  }
  // A phase or step too large for the floors' range, or no number, never fits.
  const DWS::Taps taps{441, 1323, 1323.0, -(0.25 / 1323.0)};
  for (double phase : {3e9, -3e9, std::numeric_limits<double>::quiet_NaN()}) {
    DWS::State state{nullptr, 0, phase, 0.0f};
    EXPECT_FALSE(DWS::LanesFit(state, taps, 64, false, true)) << "phase " << phase;
  }
}

namespace {

// A small generator for the randomized runs below.
class Draw {
 public:
  explicit Draw(uint32_t seed) : m_state(seed) {}
  uint32_t Next() {
    m_state = m_state * 1664525u + 1013904223u;
    return m_state >> 8;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  double Uniform(double low, double high) {
    return low + (high - low) * (static_cast<double>(Next()) / 16777216.0);
  }

 private:
  uint32_t m_state;
};

// Noise with samples past the cell limit, infinite and no number among it.
std::vector<float> RoughInput(Draw& draw, size_t n) {
  std::vector<float> x = Noise(n);
  const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max(),
                            -3e30f,
                            150.0f,
                            FromBits(0x00000001u)};
  for (int i = 0; i < 40; ++i) x[draw.Below(static_cast<uint32_t>(n))] = kSpecial[draw.Below(7)];
  return x;
}

// The first pre-delay from start on, going by direction (1 or -1), at which
// LanesFit changes its answer for these taps (spacing, window, step) and
// calls: the one before it lies on one side of the boundary, it on the other.
// From a start that fits, up finds a tap entering the zone with its deepest
// cell, down with its shallowest.
int32_t FitBoundary(DWS::Taps taps, int32_t start, int32_t direction, int32_t call, bool feedback,
                    bool high) {
  const DWS::State state{nullptr, 0, 0.5, 0.0f};
  taps.predelay = start;
  const bool first = DWS::LanesFit(state, taps, call, feedback, high);
  do {
    taps.predelay += direction;
  } while (DWS::LanesFit(state, taps, call, feedback, high) == first &&
           std::abs(taps.predelay - start) < 200000);
  return taps.predelay;
}

// Kernel and reference from the same state through the same calls: every
// output bit, every cell of the line and the carried state agree. In place
// the kernel's output overwrites its input, as some hosts have it.
template <class Weights>
void ExpectSameRun(const DWS::Taps& taps, double phase, uint32_t write_pos,
                   const std::vector<float>& x, const std::vector<int32_t>& calls, bool high,
                   double feedback, bool in_place) {
  Line kernel(taps, phase);
  Line reference(taps, phase);
  kernel.state.write_pos = reference.state.write_pos = write_pos;
  std::vector<float> got(in_place ? x : std::vector<float>(x.size()));
  std::vector<float> want(x.size());
  size_t at = 0;
  for (size_t c = 0; at < x.size(); ++c) {
    const int32_t n =
        static_cast<int32_t>(std::min(x.size() - at, static_cast<size_t>(calls[c % calls.size()])));
    DWS::Process<Weights>(kernel.state, taps, in_place ? got.data() + at : x.data() + at,
                          got.data() + at, n, feedback, high);
    DualWindowReference::Process<Weights>(reference.state, taps, x.data() + at, want.data() + at, n,
                                          feedback, high);
    at += static_cast<size_t>(n);
  }
  for (size_t n = 0; n < x.size(); ++n) {
    ASSERT_EQ(Bits(got[n]), Bits(want[n])) << "sample " << n;
  }
  ASSERT_TRUE(kernel.Cells() == reference.Cells()) << "the lines differ";
  EXPECT_EQ(Bits(kernel.state.last_out), Bits(reference.state.last_out));
  EXPECT_EQ(kernel.state.phase, reference.state.phase);
  EXPECT_EQ(kernel.state.write_pos, reference.state.write_pos);
}

// Runs on both sides of LanesFit's boundary (small windows, so that every
// whole cell of the window is reached, at stretch starts too), and runs with
// taps anywhere and calls of every size from 1 to 1100 mixed. Write
// positions start near the wrap, or where the taps pass the line's last cell
// and the guard cell after it.
template <class Weights>
void ExpectLanesMatchTheReference(const char* system, uint32_t seed) {
  Draw draw(seed);
  for (int run = 0; run < 48; ++run) {
    const bool high = (run & 1) != 0;
    const bool feedback_on = (run & 2) != 0;
    const bool boundary = (run & 4) != 0;
    const double feedback = feedback_on ? draw.Uniform(-1.5, 1.5) : 0.0;
    const double window = boundary ? (draw.Below(2) != 0 ? 1.0 : -1.0) *
                                         (2.0 + draw.Below(10) + (draw.Below(2) != 0 ? 0.5 : 0.0))
                                   : draw.Uniform(-3000.0, 70000.0);
    const double step =
        draw.Below(3) == 0 ? draw.Uniform(-0.9, 0.9) : draw.Uniform(-0.9, 0.9) / window;
    DWS::Taps taps{static_cast<int32_t>(draw.Below(140000u)) - 10000,
                   static_cast<int32_t>(draw.Below(140000u)) - 10000, window, step};
    std::vector<int32_t> calls;
    if (boundary) {
      const int32_t call = 4 + static_cast<int32_t>(draw.Below(1097u));
      calls.push_back(call);
      taps.spacing = static_cast<int32_t>(draw.Below(2000u)) - 1000;
      const int32_t direction = draw.Below(2) != 0 ? 1 : -1;
      const int32_t edge = FitBoundary(taps, taps.predelay, direction, call, feedback_on, high);
      // Just on one side or the other.
      taps.predelay = edge - direction * static_cast<int32_t>(draw.Below(2));
    } else {
      for (int c = 0; c < 64; ++c) {
        const uint32_t kind = draw.Below(3);
        calls.push_back(1 + static_cast<int32_t>(kind == 0   ? draw.Below(8u)
                                                 : kind == 1 ? 59 + draw.Below(8u)
                                                             : draw.Below(1100u)));
      }
    }
    const double phase = draw.Uniform(0.0, 1.0);
    const size_t samples = 3000 + draw.Below(2000u);
    // Either through the write position's wrap, or such that a near tap in the
    // middle of the run stands on the line's last cell.
    const uint32_t write_pos = draw.Below(2) != 0 ? draw.Below(700u)
                                                  : (65535u + static_cast<uint32_t>(samples / 2) -
                                                     static_cast<uint32_t>(taps.predelay) -
                                                     static_cast<uint32_t>(std::fabs(window) / 2)) &
                                                        DWS::kLineMask;
    SCOPED_TRACE(
        std::string("system ") + system + " run " + std::to_string(run) +
        (high ? " High" : " Low") + " feedback " + std::to_string(feedback) + " P " +
        std::to_string(taps.predelay) + " S " + std::to_string(taps.spacing) + " W " +
        std::to_string(window) + (boundary ? " calls of " + std::to_string(calls[0]) : "") +
        (DWS::LanesFit(Line(taps, phase).state, taps, calls[0], feedback_on, high) ? " (lanes)"
                                                                                   : " (steps)"));
    ExpectSameRun<Weights>(taps, phase, write_pos, RoughInput(draw, samples), calls, high, feedback,
                           (run & 8) != 0);
  }
}

}  // namespace

TEST(DualWindowShifter, LanesAndTheirFallbackMatchTheReferenceOnBothSidesOfTheBoundary) {
  ExpectLanesMatchTheReference<DWS::SystemA>("A", 11u);
  ExpectLanesMatchTheReference<DWS::SystemB>("B", 12u);
  ExpectLanesMatchTheReference<DWS::SystemC>("C", 13u);
  ExpectLanesMatchTheReference<DWS::SystemD>("D", 14u);
}
