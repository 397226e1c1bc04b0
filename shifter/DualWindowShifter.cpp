#include "DualWindowShifter.h"

#include <cmath>

namespace {

// A single conversion instruction; inside the sample loop the rounding mode is
// round-down, so this is the floor. Out of range or NaN it gives INT32_MIN,
// which the caller's masking turns into some cell of the line.
inline int32_t ConvertUnderMode(double x) {
  return _mm_cvtsd_si32(_mm_set_sd(x));
}

constexpr uint32_t kMask = DualWindowShifter::kLineMask;

// A call's taps and carried state as every loop starts from them: the line,
// P and S as index terms (sums wrap modulo 2^32), W, the step, the write
// position and the running phase one step before the first sample's.
struct Start {
  float* line;
  uint32_t predelay;
  uint32_t space;
  double window;
  double inc;
  uint32_t w;
  double t;
};

inline Start StartOf(const DualWindowShifter::State& state, const DualWindowShifter::Taps& taps) {
  return {state.line,
          static_cast<uint32_t>(taps.predelay),
          static_cast<uint32_t>(taps.spacing),
          taps.window_len,
          taps.phase_inc,
          state.write_pos,
          state.phase - taps.phase_inc};
}

// The first taps of a stretch whose first sample runs at phase t0 and reads
// its near tap at cell k + base, worked out ahead: their cache lines, and the
// ones below that the taps move down into, load while the stretch starts. In
// a stretch of 64 a tap moves down by 64 cells plus its share of the shift
// (another 32 at a fifth up), so 128 cells below it are fetched. With many
// voices each voice's line has left the caches since its last call.
inline void PrefetchTaps(const float* line, double t0, double window, uint32_t base,
                         uint32_t space) {
  const double f = t0 - ConvertUnderMode(t0);
  const uint32_t a = (static_cast<uint32_t>(ConvertUnderMode(f * window)) + base) & kMask;
  const uint32_t b = (a + space) & kMask;
  for (uint32_t back = 0; back <= 128; back += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(line + ((a - back) & kMask)), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(line + ((b - back) & kMask)), _MM_HINT_T0);
  }
}

// One sample at phase t, its near tap at cell k + base: the taps' cells and
// reads and the cross-fade, in the order and precision of the reference.
template <class Weights, bool kHigh>
inline double OneOutput(const float* line, double t, double window, uint32_t base, uint32_t space) {
  const double f = t - ConvertUnderMode(t);
  const double x = f * window;
  const int32_t k = ConvertUnderMode(x);
  const uint32_t a = (static_cast<uint32_t>(k) + base) & kMask;
  const uint32_t b = (a + space) & kMask;
  double near_tap = line[a];
  double far_tap = line[b];
  if (kHigh) {
    const double d = x - k;
    near_tap = near_tap + (static_cast<double>(line[a + 1]) - near_tap) * d;
    far_tap = far_tap + (static_cast<double>(line[b + 1]) - far_tap) * d;
  }
  double far_weight;
  double near_weight;
  Weights::Weights(f, 1.0 - f, far_weight, near_weight);
  return far_weight * far_tap + near_weight * near_tap;
}

// A tap's first cell and the next, at cell pointers p0 and p1 of two samples,
// interpolated by the pair of fractions d: lane i is p_i[0] + (p_i[1] - p_i[0]) x d_i.
inline __m128d Interpolated(const float* p0, const float* p1, __m128d d) {
  // c0[0] c1[0] c0[1] c1[1]
  const __m128 cells =
      _mm_castsi128_ps(_mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1))));
  const __m128d first = _mm_cvtps_pd(cells);
  const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(cells, cells));
  return first + (second - first) * d;
}

// What the first pass of the lanes leaves for two consecutive samples, one a
// lane: each tap's cell, the interpolation fractions and the weights.
struct alignas(16) PairStep {
  double fraction[2];
  double near_weight[2];
  double far_weight[2];
  uint32_t near_cell[2];
  uint32_t far_cell[2];
};

// Where two consecutive samples stand, one a lane: the phase fraction f, the
// tap position x = f W, its floor k and the cells of the near tap (k + down)
// and of the far tap (S further). The phase steps from t, one sample at a
// time, and is left at the second sample's.
struct PairPlace {
  __m128d f;
  __m128d x;
  __m128i k;
  __m128i near_cells;
  __m128i far_cells;
};

inline PairPlace PlacePair(double& t, double inc, __m128d window_pair, __m128i down,
                           __m128i space_quad) {
  const double t0 = t + inc;
  const double t1 = t0 + inc;
  t = t1;
  const __m128d phase = _mm_set_pd(t1, t0);
  PairPlace place;
  place.f = phase - _mm_cvtepi32_pd(_mm_cvtpd_epi32(phase));
  place.x = place.f * window_pair;
  place.k = _mm_cvtpd_epi32(place.x);
  const __m128i mask_quad = _mm_set1_epi32(static_cast<int32_t>(kMask));
  place.near_cells = _mm_and_si128(_mm_add_epi32(place.k, down), mask_quad);
  place.far_cells = _mm_and_si128(_mm_add_epi32(place.near_cells, space_quad), mask_quad);
  return place;
}

// The first pass of the lanes for a pair (see PlacePair); Low needs no
// fraction. Nothing here reads the line.
template <class Weights, bool kHigh>
inline void StepPair(double& t, double inc, __m128d window_pair, __m128i down, __m128i space_quad,
                     PairStep& step) {
  const PairPlace place = PlacePair(t, inc, window_pair, down, space_quad);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(step.near_cell), place.near_cells);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(step.far_cell), place.far_cells);
  if (kHigh) _mm_store_pd(step.fraction, place.x - _mm_cvtepi32_pd(place.k));
  __m128d far_weight;
  __m128d near_weight;
  Weights::Weights(place.f, _mm_set1_pd(1.0) - place.f, far_weight, near_weight);
  _mm_store_pd(step.near_weight, near_weight);
  _mm_store_pd(step.far_weight, far_weight);
}

// The second pass for a pair: both samples' taps gathered into lanes, read
// and cross-faded. The line must already hold every cell that they read.
template <bool kHigh>
inline __m128d ReadPair(const float* line, const PairStep& step) {
  const float* const a0 = line + step.near_cell[0];
  const float* const a1 = line + step.near_cell[1];
  const float* const b0 = line + step.far_cell[0];
  const float* const b1 = line + step.far_cell[1];
  __m128d near_tap;
  __m128d far_tap;
  if (kHigh) {
    const __m128d d = _mm_load_pd(step.fraction);
    near_tap = Interpolated(a0, a1, d);
    far_tap = Interpolated(b0, b1, d);
  } else {
    near_tap = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a0), _mm_load_ss(a1)));
    far_tap = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(b0), _mm_load_ss(b1)));
  }
  return _mm_load_pd(step.far_weight) * far_tap + _mm_load_pd(step.near_weight) * near_tap;
}

// Four lanes as Bounded stores them.
inline __m128 BoundedQuad(__m128 x) {
  const __m128 number = _mm_and_ps(x, _mm_cmpord_ps(x, x));
  return _mm_min_ps(_mm_max_ps(number, _mm_set1_ps(-DualWindowShifter::kCellLimit)),
                    _mm_set1_ps(DualWindowShifter::kCellLimit));
}

// What a call leaves: the write position, the last output and the phase one
// step past the last sample's t.
inline void Finish(DualWindowShifter::State& state, uint32_t w, double y, double t, double inc) {
  state.write_pos = w;
  state.last_out = static_cast<float>(y);
  // The next call starts one step past this call's last sample, so that a call
  // of n samples advances n steps and the split into calls does not show.
  const double next = t + inc;
  // Within the conversion's range (always, but for an absurd count) the floor
  // is the conversion under round-down, as in the loop.
  const double phase =
      next - (std::fabs(next) < 2147483647.0 ? ConvertUnderMode(next) : std::floor(next));
  // A NaN or infinite step would otherwise keep the phase NaN for good.
  state.phase = std::isfinite(phase) ? phase : 0.5;
}

// Whether count offsets from first on (modulo the line) keep out of the zone
// of length cells from start on (modulo the line).
inline bool OutsideZone(uint32_t first, uint32_t count, uint32_t start, uint32_t length) {
  const uint32_t past_zone = (first - start - length) & kMask;
  return count <= 65536u - length && past_zone + count <= 65536u - length;
}

}  // namespace

bool DualWindowShifter::LanesFit(const State& state, const Taps& taps, int32_t count, bool feedback,
                                 bool high) {
  // While every phase of the call stays far inside the floors' range, f lies
  // in [0, 1) and f x W between 0 and W: its floor k from 0 to ceil(W) - 1
  // for W > 0, from floor(W) to 0 for W < 0. (A NaN anywhere fails the tests.)
  const double window = taps.window_len;
  if (!(std::fabs(state.phase) + (count + 2.0) * std::fabs(taps.phase_inc) < 1073741824.0) ||
      !(std::fabs(window) < 65536.0)) {
    return false;
  }
  // The conversion truncates, in any rounding mode.
  const int32_t whole = static_cast<int32_t>(window);
  const bool integral = static_cast<double>(whole) == window;
  const int32_t k_low = window < 0.0 ? whole - (integral ? 0 : 1) : 0;   // floor(W)
  const int32_t k_high = window > 0.0 ? whole - (integral ? 1 : 0) : 0;  // ceil(W) - 1
  const uint32_t reach = static_cast<uint32_t>(k_high - k_low) + 1u;
  const uint32_t near = static_cast<uint32_t>(taps.predelay) + static_cast<uint32_t>(k_low);
  const uint32_t far = near + static_cast<uint32_t>(taps.spacing);
  const uint32_t second = high ? 1u : 0u;  // High also reads the cell after each tap
  uint32_t start;
  uint32_t length;
  if (feedback) {
    // Sample j of a pair (0 or 1) reads before the pair writes offsets 0 to
    // j: no tap at offset 0 or 1, nor (High) at 65535, whose next cell is
    // offset 0.
    start = 0u - second;
    length = 2u + second;
  } else {
    // Sample j of a stretch of L reads after the stretch's later samples have
    // written offsets 65535 down to 65536 - (L - 1 - j) (for the guard cell
    // too, which holds offset 65536 behind offset 65535): no tap from there up,
    // nor (High) one below, whose next cell is there.
    const uint32_t stretch = static_cast<uint32_t>(count < kChunk ? count : kChunk);
    length = stretch - 1u + second;
    start = 65536u - length;
  }
  return OutsideZone(near, reach, start, length) && OutsideZone(far, reach, start, length);
}

// x - floor(x) is exact, so the tie test sees the true fraction. Every use
// masks the result into the line anyway, so the clamped ends do no harm.
int32_t DualWindowShifter::RoundToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  double r = std::floor(x);
  const double rest = x - r;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return static_cast<int32_t>(r);
}

DualWindowShifter::Window DualWindowShifter::WindowFor(double x, double rate) {
  // A window from a huge or infinite pin value or sample rate would put the
  // taps past the range of the floors; such a window stops at the limit.
  if (std::isnan(x)) x = 0.0;
  if (x > kWindowLimit) x = kWindowLimit;
  if (x < -kWindowLimit) x = -kWindowLimit;
  Window window;
  window.samples = RoundToInt32(x);
  window.len = x;
  // A zero window would make the step infinite or NaN, and the phase with it.
  window.phase_inc = x != 0.0 ? -(rate / x) : 0.0;
  // Only the phase's fraction is used, so a step of whole turns or more (a
  // tiny window, an extreme pitch) keeps just its fraction (fmod is exact).
  // The running phase then stays within a call's count of turns, far inside
  // the range of the loop's 32-bit floors. Controls in range step less than a
  // turn and are left as they are.
  if (!std::isfinite(window.phase_inc)) {
    window.phase_inc = 0.0;  // an infinite or NaN rate
  } else if (std::fabs(window.phase_inc) >= 1.0) {
    window.phase_inc = std::fmod(window.phase_inc, 1.0);
  }
  return window;
}

// Not inlined, so that none of its arithmetic moves out past the switch of
// the rounding mode around the call.
//
// Each stretch of up to kChunk samples goes in two passes. The first walks the
// phase and works out, per sample, the cells of both taps, the interpolation
// fraction and the two weights: nothing there depends on the line's contents
// (the write position only moves down by one a sample), so it runs two
// samples to a vector. The second writes and reads the line, one sample after
// the other. Every sample gets the same operations in the same order as in a
// single scalar pass, so the output bits do not change.
template <class Weights, bool kHigh, bool kFeedback>
__attribute__((noinline)) void DualWindowShifter::Loop(State& state, const Taps& taps,
                                                       const float* in, float* out, int32_t count,
                                                       double feedback) {
  // What the first pass leaves for the second, per sample.
  struct Step {
    double weights[2];   // near, far
    double fraction;     // High: between a tap's two cells
    uint32_t near_cell;  // a
    uint32_t far_cell;   // b
  };
  auto [line, predelay, space, window, inc, w, t] = StartOf(state, taps);
  double y = state.last_out;
  const __m128d window_pair = _mm_set1_pd(window);
  const __m128d one_pair = _mm_set1_pd(1.0);
  const __m128i space_quad = _mm_set1_epi32(static_cast<int32_t>(space));
  const __m128i two_quad = _mm_set1_epi32(2);
  float inputs[kChunk];  // without feedback: the input samples as the line stores them
  alignas(16) Step steps[kChunk];
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t m = count - done < kChunk ? count - done : kChunk;
    // Sample j of the stretch writes cell w - 1 - j, so its near tap reads
    // cell k + P + w - 1 - j; index sums wrap modulo 2^32 before the mask.
    const uint32_t base = predelay + w - 1u;
    __m128i down =
        _mm_setr_epi32(static_cast<int32_t>(base), static_cast<int32_t>(base - 1u), 0, 0);
    // A short stretch would wait for the taps' cache lines anyway.
    if (m >= 16) PrefetchTaps(line, t + inc, window, base, space);
    // Two samples at a time; the phase itself still steps one sample at a time.
    int32_t j = 0;
    for (; j + 2 <= m; j += 2) {
      const PairPlace place = PlacePair(t, inc, window_pair, down, space_quad);
      const __m128d f = place.f;
      down = _mm_sub_epi32(down, two_quad);
      // a0 b0 a1 b1
      const __m128i cells = _mm_unpacklo_epi32(place.near_cells, place.far_cells);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&steps[j].near_cell), cells);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&steps[j + 1].near_cell),
                       _mm_srli_si128(cells, 8));
      if (kHigh) {
        const __m128d d = place.x - _mm_cvtepi32_pd(place.k);
        _mm_storel_pd(&steps[j].fraction, d);
        _mm_storeh_pd(&steps[j + 1].fraction, d);
      }
      __m128d far_weight;
      __m128d near_weight;
      Weights::Weights(f, one_pair - f, far_weight, near_weight);
      _mm_store_pd(steps[j].weights, _mm_unpacklo_pd(near_weight, far_weight));
      _mm_store_pd(steps[j + 1].weights, _mm_unpackhi_pd(near_weight, far_weight));
    }
    if (j < m) {
      t += inc;
      const double f = t - ConvertUnderMode(t);
      const double x = f * window;
      const int32_t k = ConvertUnderMode(x);
      const uint32_t a = (static_cast<uint32_t>(k) + base - static_cast<uint32_t>(j)) & kLineMask;
      steps[j].near_cell = a;
      steps[j].far_cell = (a + space) & kLineMask;
      if (kHigh) steps[j].fraction = x - k;
      Weights::Weights(f, 1.0 - f, steps[j].weights[1], steps[j].weights[0]);
    }
    if (!kFeedback) {
      // Four at a time, each lane as Bounded would store it.
      int32_t i = 0;
      for (; i + 4 <= m; i += 4) {
        _mm_storeu_ps(inputs + i, BoundedQuad(_mm_loadu_ps(in + i)));
      }
      for (; i < m; ++i) inputs[i] = Bounded(in[i]);
    }
    for (int32_t n = 0; n < m; ++n) {
      // The write position moves down, so the guard cell after the line always
      // holds the sample one step older than cell kLineMask: an interpolating
      // read there needs no wrap test.
      if (w == 0) line[kLineCells] = line[0];
      w = (w - 1) & kLineMask;
      // Bounded after the rounding to single precision: in round-down that
      // gives what bounding the unrounded sum would.
      if (kFeedback) {
        line[w] = Bounded(static_cast<float>(y * feedback + static_cast<double>(in[n])));
      } else {
        line[w] = inputs[n];
      }
      const Step& step = steps[n];
      // {near, far}: each tap's cell and, for High, the next one read as a pair.
      __m128d taps_pair;
      if (kHigh) {
        const __m128d near_cells = _mm_cvtps_pd(_mm_castsi128_ps(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + step.near_cell))));
        const __m128d far_cells = _mm_cvtps_pd(_mm_castsi128_ps(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + step.far_cell))));
        const __m128d first = _mm_unpacklo_pd(near_cells, far_cells);
        const __m128d second = _mm_unpackhi_pd(near_cells, far_cells);
        taps_pair = first + (second - first) * _mm_load1_pd(&step.fraction);
      } else {
        taps_pair = _mm_cvtps_pd(
            _mm_unpacklo_ps(_mm_load_ss(line + step.near_cell), _mm_load_ss(line + step.far_cell)));
      }
      const __m128d weighted = taps_pair * _mm_load_pd(step.weights);
      y = _mm_cvtsd_f64(_mm_unpackhi_pd(weighted, weighted)) + _mm_cvtsd_f64(weighted);
      out[n] = static_cast<float>(y);
    }
    in += m;
    out += m;
  }
  Finish(state, w, y, t, inc);
}

// One sample a lane, two lanes to a vector. Without feedback a stretch first
// writes all its cells (four to a vector where the stretch does not wrap the
// line), then reads them pair by pair; with feedback each pair reads, gives
// its two outputs, and then writes its two cells, the first from the output
// before the pair, with one 8-byte store. LanesFit keeps every read off the
// cells whose order this changes.
template <class Weights, bool kHigh, bool kFeedback>
__attribute__((noinline)) void DualWindowShifter::LaneLoop(State& state, const Taps& taps,
                                                           const float* in, float* out,
                                                           int32_t count, double feedback) {
  auto [line, predelay, space, window, inc, w, t] = StartOf(state, taps);
  const __m128d window_pair = _mm_set1_pd(window);
  const __m128i space_quad = _mm_set1_epi32(static_cast<int32_t>(space));
  const __m128d feedback_pair = _mm_set1_pd(feedback);
  // The output before the current pair, in the upper lane.
  __m128d last = _mm_set1_pd(static_cast<double>(state.last_out));
  PairStep steps[kChunk / 2];
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t m = count - done < kChunk ? count - done : kChunk;
    // Sample j of the stretch writes cell w - 1 - j and reads its near tap
    // at cell k + P + w - 1 - j.
    const uint32_t base = predelay + w - 1u;
    if (m >= 16) PrefetchTaps(line, t + inc, window, base, space);
    if (!kFeedback) {
      int32_t n = 0;
      if (w >= static_cast<uint32_t>(m)) {
        for (; n + 4 <= m; n += 4) {
          const __m128 x = BoundedQuad(_mm_loadu_ps(in + n));
          _mm_storeu_ps(line + w - 4 - n, _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)));
        }
      }
      for (uint32_t cell = w - static_cast<uint32_t>(n); n < m; ++n) {
        if (cell == 0) line[kLineCells] = line[0];
        cell = (cell - 1) & kMask;
        line[cell] = Bounded(in[n]);
      }
    }
    // The first pass; the second pass's loads then have their cells at hand.
    const int32_t pairs = m / 2;
    __m128i down =
        _mm_setr_epi32(static_cast<int32_t>(base), static_cast<int32_t>(base - 1u), 0, 0);
    for (int32_t p = 0; p < pairs; ++p) {
      StepPair<Weights, kHigh>(t, inc, window_pair, down, space_quad, steps[p]);
      down = _mm_sub_epi32(down, _mm_set1_epi32(2));
    }
    int32_t j = 0;
    for (; j + 2 <= m; j += 2) {
      // The pair's input is taken before its output goes out: out may be in.
      const __m128d input = kFeedback ? _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(
                                            reinterpret_cast<const __m128i*>(in + j))))
                                      : _mm_setzero_pd();
      const __m128d y = ReadPair<kHigh>(line, steps[j / 2]);
      _mm_storel_pi(reinterpret_cast<__m64*>(out + j), _mm_cvtpd_ps(y));
      if (kFeedback) {
        // Cells w - 1 and w - 2 take y before the pair and the pair's first y.
        const __m128d sums = _mm_shuffle_pd(last, y, 1) * feedback_pair + input;
        const __m128 cells = BoundedQuad(_mm_cvtpd_ps(sums));
        if (w >= 2u) {
          w -= 2u;
          _mm_storel_pi(reinterpret_cast<__m64*>(line + w),
                        _mm_shuffle_ps(cells, cells, _MM_SHUFFLE(3, 2, 0, 1)));
        } else {
          for (int lane = 0; lane < 2; ++lane) {
            if (w == 0) line[kLineCells] = line[0];
            w = (w - 1) & kMask;
            line[w] = _mm_cvtss_f32(lane == 0 ? cells : _mm_shuffle_ps(cells, cells, 1));
          }
        }
      }
      last = y;
    }
    double y = _mm_cvtsd_f64(_mm_unpackhi_pd(last, last));
    if (j < m) {
      // An odd last sample, written before it reads, as in the reference.
      if (kFeedback) {
        if (w == 0) line[kLineCells] = line[0];
        w = (w - 1) & kMask;
        line[w] = Bounded(static_cast<float>(y * feedback + static_cast<double>(in[j])));
      }
      t += inc;
      y = OneOutput<Weights, kHigh>(line, t, window, base - static_cast<uint32_t>(j), space);
      out[j] = static_cast<float>(y);
      last = _mm_set1_pd(y);
    }
    if (!kFeedback) w = (w - static_cast<uint32_t>(m)) & kMask;
    in += m;
    out += m;
  }
  Finish(state, w, _mm_cvtsd_f64(_mm_unpackhi_pd(last, last)), t, inc);
}

// Sample after sample, as the reference takes them, with nothing set up for
// stretches.
template <class Weights, bool kHigh, bool kFeedback>
__attribute__((noinline)) void DualWindowShifter::ShortLoop(State& state, const Taps& taps,
                                                            const float* in, float* out,
                                                            int32_t count, double feedback) {
  auto [line, predelay, space, window, inc, w, t] = StartOf(state, taps);
  double y = state.last_out;
  for (int32_t n = 0; n < count; ++n) {
    if (w == 0) line[kLineCells] = line[0];
    w = (w - 1) & kMask;
    line[w] =
        Bounded(kFeedback ? static_cast<float>(y * feedback + static_cast<double>(in[n])) : in[n]);
    t += inc;
    y = OneOutput<Weights, kHigh>(line, t, window, predelay + w, space);
    out[n] = static_cast<float>(y);
  }
  Finish(state, w, y, t, inc);
}

template <class Weights, bool kHigh, bool kFeedback>
void DualWindowShifter::Run(State& state, const Taps& taps, const float* in, float* out,
                            int32_t count, double feedback) {
  if (count < kShortCall) {
    ShortLoop<Weights, kHigh, kFeedback>(state, taps, in, out, count, feedback);
  } else if (LanesFit(state, taps, count, kFeedback, kHigh)) {
    LaneLoop<Weights, kHigh, kFeedback>(state, taps, in, out, count, feedback);
  } else {
    Loop<Weights, kHigh, kFeedback>(state, taps, in, out, count, feedback);
  }
}

template <class Weights>
void DualWindowShifter::Process(State& state, const Taps& taps, const float* in, float* out,
                                int32_t count, double feedback, bool high) {
  RoundDownScope round_down;
  if (feedback != 0.0) {
    if (high) {
      Run<Weights, true, true>(state, taps, in, out, count, feedback);
    } else {
      Run<Weights, false, true>(state, taps, in, out, count, feedback);
    }
  } else {
    if (high) {
      Run<Weights, true, false>(state, taps, in, out, count, feedback);
    } else {
      Run<Weights, false, false>(state, taps, in, out, count, feedback);
    }
  }
}

// The four systems; each brings its four loops (with and without feedback,
// at both qualities).
template void DualWindowShifter::Process<DualWindowShifter::SystemA>(State&, const Taps&,
                                                                     const float*, float*, int32_t,
                                                                     double, bool);
template void DualWindowShifter::Process<DualWindowShifter::SystemB>(State&, const Taps&,
                                                                     const float*, float*, int32_t,
                                                                     double, bool);
template void DualWindowShifter::Process<DualWindowShifter::SystemC>(State&, const Taps&,
                                                                     const float*, float*, int32_t,
                                                                     double, bool);
template void DualWindowShifter::Process<DualWindowShifter::SystemD>(State&, const Taps&,
                                                                     const float*, float*, int32_t,
                                                                     double, bool);
