#include "SoftLimitCurve.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "PlainCurve.h"

namespace {

uint32_t Next(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Random bit patterns (every exponent, NaNs and infinities among them), then
// samples around the limits.
std::vector<float> EveryKindOfSample() {
  uint32_t state = 0x9E3779B9u;
  std::vector<float> x;
  for (int k = 0; k < 2048; ++k) x.push_back(FromBits(Next(state)));
  for (int k = 0; k < 2048; ++k) {
    x.push_back(static_cast<float>(Next(state) % 40001) / 10000.0f - 2.0f);
  }
  return x;
}

// Limits of both signs, zero and a subnormal.
std::vector<float> MovingLimits(size_t n) {
  uint32_t state = 0x2545F491u;
  std::vector<float> limits;
  for (size_t k = 0; k < n; ++k) {
    limits.push_back(static_cast<float>(Next(state) % 20001) / 10000.0f - 0.5f);
  }
  limits[0] = 0.0f;
  limits[1] = FromBits(0x00200000u);
  return limits;
}

// Runs body once for each build of the loops this machine can run (SSE2
// always, even where the CPU check at load picks AVX; AVX where the machine
// has it), then leaves the default choice in force.
template <class Body>
void ForEachBuild(Body body) {
  for (bool wide : {false, true}) {
    const bool runs_wide = SoftLimitCurve::UseWideVectors(wide);
    if (!wide) {
      ASSERT_FALSE(runs_wide) << "the SSE2 build cannot be chosen";
    }
    if (wide && !runs_wide) continue;
    SCOPED_TRACE(runs_wide ? "AVX build" : "SSE2 build");
    body();
  }
  SoftLimitCurve::UseWideVectors(true);
}

// Reports the first few samples that differ from the plain curve.
void ExpectPlainCurve(const std::vector<float>& x, const std::vector<float>& limits,
                      const std::vector<float>& out, const std::string& what) {
  int reported = 0;
  for (size_t k = 0; k < x.size() && reported < 5; ++k) {
    const std::string mismatch = CurveMismatch(x[k], limits[k], out[k]);
    if (!mismatch.empty()) ADD_FAILURE() << what << ", sample " << k << ": " << mismatch;
    reported += !mismatch.empty();
  }
}

}  // namespace

TEST(SoftLimitCurve, BothLoopsMatchThePlainCurveBitForBitOnEveryKindOfSample) {
  ForEachBuild([] {
    // Walked in stretches that start anywhere, so that every build's vector
    // body, its remainder and unaligned starts all meet every kind of sample.
    const std::vector<float> x = EveryKindOfSample();
    const int32_t n = static_cast<int32_t>(x.size());
    for (float limit : {0.0f, 0.5f, 1.0f, -0.25f, FromBits(0x00200000u)}) {
      std::vector<float> out(x.size());
      for (int32_t at = 0; at < n; at += 1021) {
        SoftLimitCurve::BendFixed(x.data() + at, out.data() + at, std::min(1021, n - at), limit);
      }
      ExpectPlainCurve(x, std::vector<float>(x.size(), limit), out,
                       "fixed limit " + std::to_string(limit));
    }
    const std::vector<float> limits = MovingLimits(x.size());
    std::vector<float> out(x.size());
    for (int32_t at = 0; at < n; at += 1021) {
      SoftLimitCurve::BendStreaming(x.data() + at, limits.data() + at, out.data() + at,
                                    std::min(1021, n - at));
    }
    ExpectPlainCurve(x, limits, out, "streaming limit");
  });
}

TEST(SoftLimitCurve, EveryShortCountAndOffsetTouchesExactlyItsSamples) {
  ForEachBuild([] {
    // Counts 1 to 40 from every start offset 0 to 7 (misaligned for any
    // vector width), with tagged cells around them.
    const std::vector<float> x = EveryKindOfSample();
    const std::vector<float> limits = MovingLimits(x.size());
    const uint32_t kTag = 0x7FC0BEEFu;
    for (int32_t start = 0; start < 8; ++start) {
      for (int32_t count = 1; count <= 40; ++count) {
        for (bool streaming : {false, true}) {
          std::vector<float> out(64, FromBits(kTag));
          const float* in = x.data() + 100 + start;
          if (streaming) {
            SoftLimitCurve::BendStreaming(in, limits.data() + start, out.data() + start, count);
          } else {
            SoftLimitCurve::BendFixed(in, out.data() + start, count, 0.3f);
          }
          for (int32_t k = 0; k < 64; ++k) {
            const bool inside = k >= start && k < start + count;
            if (!inside) {
              ASSERT_EQ(Bits(out[k]), kTag)
                  << "start " << start << " count " << count << " cell " << k;
              continue;
            }
            const float limit = streaming ? limits[k] : 0.3f;
            ASSERT_EQ(CurveMismatch(in[k - start], limit, out[k]), "")
                << "start " << start << " count " << count << " streaming " << streaming;
          }
        }
      }
    }
  });
}

TEST(SoftLimitCurve, BendsInPlaceWhenInputAndOutputAreOneBuffer) {
  ForEachBuild([] {
    // The host may hand one buffer for both pins.
    const std::vector<float> x = EveryKindOfSample();
    const std::vector<float> limits = MovingLimits(x.size());
    const int32_t n = static_cast<int32_t>(x.size());
    std::vector<float> fixed = x;
    SoftLimitCurve::BendFixed(fixed.data(), fixed.data(), n, 0.5f);
    ExpectPlainCurve(x, std::vector<float>(x.size(), 0.5f), fixed, "fixed, in place");
    std::vector<float> streamed = x;
    SoftLimitCurve::BendStreaming(streamed.data(), limits.data(), streamed.data(), n);
    ExpectPlainCurve(x, limits, streamed, "streaming, in place");
  });
}

TEST(SoftLimitCurve, RandomStretchesOfAwkwardValuesMatchThePlainCurveInEveryBuild) {
  // Samples drawn from the values where a fast path could go wrong: at the
  // limit and one step either side, signed zeros, subnormals, NaNs, infinities,
  // the largest float, ordinary values; limits of both signs and the extreme
  // ones. Stretches of random length and offset, fixed and streaming, in place
  // and not, so that copied groups, bent groups and the tail all meet them.
  uint32_t state = 0x1234567u;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float kLimits[] = {0.25f,
                           0.5f,
                           0.0f,
                           -0.0f,
                           -0.25f,
                           FromBits(1),
                           FLT_MAX,
                           -FLT_MAX,
                           kInf,
                           -kInf,
                           FromBits(0x7FC00000u),
                           1e-30f,
                           3.0f};
  uint32_t kind = 0;
  auto pick_sample = [&state, &kind](float limit) {
    // Runs of one kind, as audio has them, so that whole stretches are
    // copied; a new kind one time in eight.
    if (Next(state) % 8 == 0) kind = Next(state) % 16;
    const uint32_t r = kind;
    const float sign = (Next(state) & 1) ? -1.0f : 1.0f;
    switch (r) {
      case 0:
        return sign * limit;
      case 1:
        return sign * std::nextafter(limit, kInf);
      case 2:
        return sign * std::nextafter(limit, -kInf);
      case 3:
        return sign * 0.0f;
      case 4:
        return FromBits((Next(state) % 0x7FFFFFu + 1) | (sign < 0 ? 0x80000000u : 0u));
      case 5:
        return FromBits(0x7F800001u + Next(state) % 0x7FFFFEu) * sign;  // NaNs
      case 6:
        return sign * kInf;
      case 7:
        return sign * FLT_MAX;
      case 8:
        return FromBits(Next(state));
      default:
        return sign * static_cast<float>(Next(state) % 30001) / 10000.0f;
    }
  };
  ForEachBuild([&] {
    for (int round = 0; round < 400; ++round) {
      const int32_t count = static_cast<int32_t>(Next(state) % 80) + 1;
      const int32_t offset = static_cast<int32_t>(Next(state) % 8);
      const bool streaming = (Next(state) & 1) != 0;
      const bool in_place = (Next(state) & 3) == 0;
      const float fixed = kLimits[Next(state) % std::size(kLimits)];
      std::vector<float> x(96), limits(96, fixed), out(96, FromBits(0x7FC0BEEFu));
      for (int32_t k = 0; k < 96; ++k) {
        if (streaming) limits[k] = kLimits[Next(state) % std::size(kLimits)];
        x[k] = pick_sample(limits[k]);
      }
      const std::vector<float> original = x;
      float* target = in_place ? x.data() : out.data();
      if (streaming) {
        SoftLimitCurve::BendStreaming(x.data() + offset, limits.data() + offset, target + offset,
                                      count);
      } else {
        SoftLimitCurve::BendFixed(x.data() + offset, target + offset, count, fixed);
      }
      for (int32_t k = offset; k < offset + count; ++k) {
        ASSERT_EQ(CurveMismatch(original[k], limits[k], target[k]), "")
            << "round " << round << " sample " << k << (streaming ? " streaming" : " fixed")
            << (in_place ? " in place" : "");
      }
      if (!in_place) {
        for (int32_t k = 0; k < 96; ++k) {
          if (k < offset || k >= offset + count) {
            ASSERT_EQ(Bits(out[k]), 0x7FC0BEEFu) << k;
          }
        }
      }
    }
  });
}
