#include "SoftLimitCurve.h"

#include <gtest/gtest.h>

#include <cstdint>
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
}

TEST(SoftLimitCurve, EveryShortCountAndOffsetTouchesExactlyItsSamples) {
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
}

TEST(SoftLimitCurve, BendsInPlaceWhenInputAndOutputAreOneBuffer) {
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
}
