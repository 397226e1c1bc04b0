/*
 * Checks the limiter as a host sees it: its pin records, its output bits in each mode, and the
 * statuses and sleep requests it sends. A typical test builds a host over the shared library, sets
 * mode, signal and limit, opens it, runs samples, then compares the output with the curve or the
 * raw input and the host's record with expected counts. The sleep timing rests on a countdown of
 * one block, which certain statuses re-arm. The last tests hold pins back and expect the module to
 * select no routine and send nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "FloatBits.h"
#include "HostedModule.h"
#include "LimiterLibrary.h"
#include "LimiterPins.h"
#include "PlainCurve.h"
#include "UnsetMemberHost.h"

namespace {

// Host pin indices of the limiter, and its Mode items.
constexpr int32_t kSignalPin = LimiterPins::PN_SIGNAL_IN;
constexpr int32_t kLimitPin = LimiterPins::PN_LIMIT_IN;
constexpr int32_t kModePin = LimiterPins::PN_MODE;
constexpr int32_t kOutPin = LimiterPins::PN_OUT;
constexpr int16_t kOff = LimiterPins::MODE_OFF;
constexpr int16_t kBypass = LimiterPins::MODE_BYPASS;
constexpr int16_t kLimit = LimiterPins::MODE_LIMIT;

// The defaults give a block of 64 and a host that honours a request to sleep; the sleep tests pass
// false to keep the calls coming.
HostOptions Options(int32_t block_size = 64, bool honour_sleep = true) {
  HostOptions options;
  options.block_size = block_size;
  options.honour_sleep = honour_sleep;
  return options;
}

// A signal that never holds still: a ramp through [0, 0.49].
void Ramp(int64_t clock, float* out, int32_t n) {
  // The value depends on the clock alone, so a test can recompute the input at host.Clock() and
  // compare, whatever the division into calls.
  for (int32_t i = 0; i < n; ++i) out[i] = 0.01f * static_cast<float>((clock + i) % 50);
}

// A limit that moves around 0.2.
void Wobble(int64_t clock, float* out, int32_t n) {
  // Runs from 0.200 to 0.206 in steps of 0.001; the held signal of 0.3 lies above it, so a moving
  // limit moves the output.
  for (int32_t i = 0; i < n; ++i) out[i] = 0.2f + 0.001f * static_cast<float>((clock + i) % 7);
}

// Returns -1 when nothing has been sent yet, so callers can compare without a check for an empty
// list.
int32_t LastStatus(const HostedModule& host) {
  const auto& statuses = host.Record().statuses;
  return statuses.empty() ? -1 : statuses.back().status;
}

// Samples of every kind that a copy could spoil.
const uint32_t kAwkwardBits[] = {
    0x00000000u,  // +0
    0x80000000u,  // -0
    0x7FC12345u,  // quiet NaN with a payload
    0xFFC00001u,  // negative quiet NaN
    0x7F800001u,  // signalling NaN
    0xFF812345u,  // negative signalling NaN
    0x00000001u,  // smallest subnormal
    0x80000001u,  // its negative
    0x7F800000u,  // +inf
    0xFF800000u,  // -inf
    0x7F7FFFFFu,  // largest float
    0x3F800000u,  // 1
    0xBF400000u,  // -0.75
};

// Repeats the 13 samples in table order, so within the first round index 8 is +inf and 9 is -inf;
// the extreme-limit test relies on these positions.
std::vector<float> AwkwardSamples(int repeats) {
  std::vector<float> samples;
  for (int r = 0; r < repeats; ++r) {
    for (uint32_t bits : kAwkwardBits) samples.push_back(FromBits(bits));
  }
  return samples;
}

TEST(Module, DescribesItsFourPinsExactlyAndWritesNoFlags) {
  struct Row {
    const char* label;
    int32_t direction;
    int32_t datatype;
    const char* default_text;
    const char* type_detail;
  };
  constexpr Row kRows[] = {
      {"Signal_In", DR_IN, DT_FSAMPLE, nullptr, nullptr},
      {"Limit: 0-10+", DR_IN, DT_FSAMPLE, "5.00", "10,0,10,0"},
      {"Mode", DR_IN, DT_LIST, "0", "Off,Bypass,Limit"},
      {"Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
  };
  HostedModule host(LimiterLibrary());
  char* member[4] = {};
  for (int32_t j = 0; j < 4; ++j) {
    SCOPED_TRACE(kRows[j].label);
    SEPinProperties p;
    // The pattern shows which fields the module writes: absent texts must be stored as null, while
    // flags and reserved must keep 0xA5 in each byte.
    std::memset(&p, 0xA5, sizeof p);
    ASSERT_EQ(host.Dispatch(MD_DESCRIBE_PIN, j, 0, &p), 1);
    EXPECT_STREQ(p.label, kRows[j].label);
    EXPECT_EQ(p.direction, kRows[j].direction);
    EXPECT_EQ(p.datatype, kRows[j].datatype);
    if (kRows[j].default_text == nullptr) {
      EXPECT_EQ(p.default_text, nullptr);
    } else {
      EXPECT_STREQ(p.default_text, kRows[j].default_text);
    }
    if (kRows[j].type_detail == nullptr) {
      EXPECT_EQ(p.type_detail, nullptr);
    } else {
      EXPECT_STREQ(p.type_detail, kRows[j].type_detail);
    }
    EXPECT_EQ(p.flags, 0xA5A5A5A5u);
    EXPECT_EQ(static_cast<uint32_t>(p.reserved), 0xA5A5A5A5u);
    // value_address points at the member inside the object, so differences between these addresses
    // give the member layout; char pointers make them byte counts.
    member[j] = static_cast<char*>(p.value_address);
    ASSERT_NE(member[j], nullptr);
  }
  // The members lie in the object in the order signal_in, limit_in,
  // signal_out, seven 32-bit fields, the status pin, mode.
  const ptrdiff_t pointer = sizeof(void*);
  EXPECT_EQ(member[kLimitPin] - member[kSignalPin], pointer);
  EXPECT_EQ(member[kOutPin] - member[kSignalPin], 2 * pointer);
  // With 4-byte pointers: 3 * 4 + 7 * 4 + 4 = 44. With 8-byte pointers: 24 + 28 = 52, padded to
  // 56, and a pointer-sized status pin brings it to 64.
  EXPECT_EQ(member[kModePin] - member[kSignalPin], pointer == 4 ? 44 : 64);

  // Indices just past the end, below zero and far off must answer 0 and leave the record as it
  // was.
  for (int32_t j : {4, 5, -1, 1000}) {
    SEPinProperties p, before;
    std::memset(&p, 0xA5, sizeof p);
    before = p;
    EXPECT_EQ(host.Dispatch(MD_DESCRIBE_PIN, j, 0, &p), 0) << j;
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << j;
  }
}

// With an excess e = |x| - limit above zero, the expected magnitude is limit + e / (1 + 10e), and
// the sign of x is put back. For x = 0.6 and limit 0.5, e = 0.1 gives 0.5 + 0.1 / 2 = 0.55; as e
// grows the result nears limit + 0.1, the ceiling.
TEST(Module, BendsOnlyTheMagnitudeAboveTheLimit) {
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float x;
    float limit;
    float want;       // NaN: some NaN
    float tolerance;  // 0: bit for bit
  };
  // Zero needs cases of its own: under a limit of 0 or more it passes with its sign, but under
  // -0.5 its excess is 0.5 and +0 comes out as -0.5 + 0.5 / 6, about -0.417, with the opposite
  // sign for -0.
  const Case kCases[] = {
      {"at the limit", 0.5f, 0.5f, 0.5f, 0},
      {"at the negative limit", -0.5f, 0.5f, -0.5f, 0},
      {"below the limit", 0.3f, 0.5f, 0.3f, 0},
      {"one step above the limit", std::nextafter(0.5f, 1.0f), 0.5f, std::nextafter(0.5f, 1.0f), 0},
      {"L + 0.1", 0.6f, 0.5f, 0.55f, 1e-6f},
      {"-(L + 0.1)", -0.6f, 0.5f, -0.55f, 1e-6f},
      {"L + 1", 1.5f, 0.5f, 0.5f + 0.1f * 10.0f / 11.0f, 1e-6f},
      {"-(L + 1)", -1.5f, 0.5f, -(0.5f + 0.1f * 10.0f / 11.0f), 1e-6f},
      {"+0 under a limit", 0.0f, 0.5f, 0.0f, 0},
      {"-0 under a limit", -0.0f, 0.5f, -0.0f, 0},
      {"+0 at limit 0", 0.0f, 0.0f, 0.0f, 0},
      {"-0 at limit 0", -0.0f, 0.0f, -0.0f, 0},
      {"limit 0", 0.25f, 0.0f, 0.25f / 3.5f, 1e-7f},
      {"limit 0, negative", -3.0f, 0.0f, -3.0f / 31.0f, 1e-7f},
      {"limit 0, huge", 1e30f, 0.0f, 0.1f, 1e-7f},
      {"limit 0, subnormal", FromBits(1), 0.0f, FromBits(1), 0},
      {"largest float", FLT_MAX, 0.5f, 0.6f, 0},
      {"largest float, limit 1", -FLT_MAX, 1.0f, -1.1f, 0},
      {"quiet NaN payload", FromBits(0x7FC12345u), 0.5f, FromBits(0x7FC12345u), 0},
      {"negative quiet NaN", FromBits(0xFFC00001u), 0.5f, FromBits(0xFFC00001u), 0},
      {"signalling NaN", FromBits(0x7F800001u), 0.5f, FromBits(0x7F800001u), 0},
      {"+inf: the ceiling", kInf, 0.5f, static_cast<float>(0.5 + double{0.1f}), 0},
      {"-inf: the ceiling", -kInf, 0.5f, -static_cast<float>(0.5 + double{0.1f}), 0},
      {"+inf at limit 0", kInf, 0.0f, 0.1f, 0},
      {"-inf under a negative limit", -kInf, -0.5f, -static_cast<float>(-0.5 + double{0.1f}), 0},
      {"+0 under a negative limit", 0.0f, -0.5f, -0.5f + 0.1f * 5.0f / 6.0f, 1e-6f},
      {"-0 under a negative limit", -0.0f, -0.5f, 0.5f - 0.1f * 5.0f / 6.0f, 1e-6f},
      {"positive under a negative limit", 0.2f, -0.5f, -0.5f + 0.1f * 7.0f / 8.0f, 1e-6f},
  };
  const size_t n = std::size(kCases);
  std::vector<float> x, limits;
  for (const Case& c : kCases) {
    x.push_back(c.x);
    limits.push_back(c.limit);
  }

  // A fixed limit, changed before each sample; then a streaming limit.
  std::vector<float> fixed(n), streamed(n);
  {
    HostedModule host(LimiterLibrary(), Options());
    host.SetList(kModePin, kLimit);
    host.SetStream(kSignalPin, x.data(), static_cast<int64_t>(n));
    host.Open();
    // One sample per run lets limit k apply to sample k alone, although the limit is a held value
    // and not a stream.
    for (size_t k = 0; k < n; ++k) {
      host.SetValue(kLimitPin, limits[k]);
      host.Run(1, &fixed[k]);
    }
    EXPECT_TRUE(host.Record().violations.empty());
  }
  {
    HostedModule host(LimiterLibrary(), Options());
    host.SetList(kModePin, kLimit);
    host.SetStream(kSignalPin, x.data(), static_cast<int64_t>(n));
    host.SetStream(kLimitPin, limits.data(), static_cast<int64_t>(n));
    host.Open();
    // The same pairs in a single run, so here the limit must be read per sample.
    host.Run(static_cast<int64_t>(n), streamed.data());
  }

  for (size_t k = 0; k < n; ++k) {
    const Case& c = kCases[k];
    SCOPED_TRACE(c.what);
    for (float out : {fixed[k], streamed[k]}) {
      // This test comes first because the NaN cases carry tolerance 0 too and would otherwise land
      // in the bit comparison.
      if (std::isnan(c.want)) {
        EXPECT_TRUE(std::isnan(out));
      } else if (c.tolerance == 0) {
        EXPECT_EQ(Bits(out), Bits(c.want)) << out << " vs " << c.want;
      } else {
        EXPECT_NEAR(out, c.want, c.tolerance);
      }
      EXPECT_EQ(CurveMismatch(c.x, c.limit, out), "");
      // The ceiling bounds the magnitude only from limit 0 up: -inf under -0.5 gives +0.4, whose
      // magnitude is above the ceiling of -0.4. The sum is formed in double and rounded once to
      // float.
      if (!std::isnan(c.x) && c.limit >= 0) {
        EXPECT_LE(std::fabs(out), static_cast<float>(static_cast<double>(c.limit) + 0.1f));
      }
    }
  }
}

TEST(Module, LimitsThatAreNoNumberPassTheSignalAndExtremeOnesStayExact) {
  // Every awkward sample under each extreme limit, fixed and streaming. A
  // limit of NaN, +inf or -inf bends nothing; FLT_MAX and -FLT_MAX are finite
  // limits and bend by the curve. A finite sample never gives inf or NaN.
  const float kInf = std::numeric_limits<float>::infinity();
  const float kLimits[] = {kInf,     -kInf, FromBits(0x7FC00000u), FromBits(0xFFC12345u), FLT_MAX,
                           -FLT_MAX, 0.25f};
  const std::vector<float> x = AwkwardSamples(1);
  const int64_t n = static_cast<int64_t>(x.size());
  for (float limit : kLimits) {
    for (bool streaming : {false, true}) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << ", streaming " << streaming);
      HostedModule host(LimiterLibrary(), Options());
      host.SetList(kModePin, kLimit);
      host.SetStream(kSignalPin, x.data(), n);
      // Built outside the branch so that the data given to SetStream stays alive while the host
      // runs.
      const std::vector<float> limits(x.size(), limit);
      if (streaming) {
        host.SetStream(kLimitPin, limits.data(), n);
      } else {
        host.SetValue(kLimitPin, limit);
      }
      host.Open();
      std::vector<float> out(x.size());
      // Thirteen samples go in calls of 5, 5 and 3, so calls also start in the middle of the data.
      host.RunInCalls(n, 5, out.data());
      for (size_t k = 0; k < x.size(); ++k) {
        EXPECT_EQ(CurveMismatch(x[k], limit, out[k]), "") << "sample " << k;
        if (std::isfinite(x[k])) {
          EXPECT_TRUE(std::isfinite(out[k])) << "sample " << k;
        }
        // A limit that is not finite leaves the bits of the sample alone, so even NaN payloads are
        // compared exactly here.
        if (!std::isfinite(limit)) {
          EXPECT_EQ(Bits(out[k]), Bits(x[k])) << "sample " << k;
        }
      }
      // Under the largest limit an infinite sample gives the largest float.
      if (limit == FLT_MAX) {
        // Samples 8 and 9 are +inf and -inf. Adding 0.1 to FLT_MAX is far below half a float step
        // there, so the ceiling rounds back to FLT_MAX instead of overflowing.
        EXPECT_EQ(out[8], FLT_MAX);
        EXPECT_EQ(out[9], -FLT_MAX);
      }
    }
  }
}

TEST(Module, BypassCopiesEveryBitIncludingNaNPayloadsAndSignedZeros) {
  const std::vector<float> x = AwkwardSamples(3);
  HostedModule host(LimiterLibrary());
  host.SetList(kModePin, kBypass);
  host.SetStream(kSignalPin, x.data(), static_cast<int64_t>(x.size()));
  host.Open();
  std::vector<float> out(x.size());
  // 39 samples in calls of 5 shift the start of each call against the pattern of 13, so different
  // samples come first in a call.
  host.RunInCalls(static_cast<int64_t>(x.size()), 5, out.data());
  // Compared as bits, because == would take -0 for +0 and would fail for equal NaNs.
  for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(Bits(out[k]), Bits(x[k])) << "sample " << k;
}

TEST(Module, OffWritesPositiveZeroWhateverTheInput) {
  const std::vector<float> x = AwkwardSamples(3);
  HostedModule host(LimiterLibrary());
  host.SetList(kModePin, kOff);
  host.SetStream(kSignalPin, x.data(), static_cast<int64_t>(x.size()));
  host.Open();
  // Filled with 1 so that a zero found later was put there by the run.
  std::vector<float> out(x.size(), 1.0f);
  host.RunInCalls(static_cast<int64_t>(x.size()), 5, out.data());
  for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(Bits(out[k]), 0u) << "sample " << k;
}

TEST(Module, EachRoutineWritesOnlyTheSamplesOfItsCall) {
  // The tag is what the host's buffer holds where nothing has been written.
  const uint32_t untouched = Bits(HostGuardTag());
  for (int16_t mode : {kOff, kBypass, kLimit}) {
    SCOPED_TRACE(mode);
    HostedModule host(LimiterLibrary(), Options());
    host.SetList(kModePin, mode);
    host.SetValue(kLimitPin, 0.5f);
    host.SetSignal(kSignalPin,
                   [](int64_t, float* out, int32_t n) { std::fill(out, out + n, 0.7f); });
    host.Open();
    host.Run(3);
    // The second call starts at sample 3, so together they cover 0 to 6; sample 7 still holding
    // the tag shows that neither ran past its count.
    host.Run(4);
    const float* out = host.Buffer(kOutPin);
    for (int32_t k = 0; k < 7; ++k) EXPECT_NE(Bits(out[k]), untouched) << k;
    for (int32_t k = 7; k < 64; ++k) EXPECT_EQ(Bits(out[k]), untouched) << k;
    EXPECT_TRUE(host.GuardsIntact());
  }
}

TEST(Module, ReportsWhetherItsOutputStreamsFromModeAndSources) {
  struct Case {
    const char* what;
    int16_t mode;
    bool signal_streams;
    float signal_value;  // when it does not stream
    bool limit_streams;
    int32_t want;
  };
  // Off never streams; Bypass follows the signal and ignores the limit; Limit streams when the
  // signal does, or when the limit does while the held signal is not zero. A held +0 or -0 stays
  // put under a moving limit of about 0.2, hence STATUS_ONCE.
  constexpr Case kCases[] = {
      {"off, streaming signal", kOff, true, 0, false, STATUS_ONCE},
      {"off, streaming limit", kOff, false, 0.3f, true, STATUS_ONCE},
      {"bypass, streaming signal", kBypass, true, 0, false, STATUS_RUN},
      {"bypass, both streaming", kBypass, true, 0, true, STATUS_RUN},
      {"bypass, held signal, streaming limit", kBypass, false, 0.3f, true, STATUS_ONCE},
      {"bypass, held zero", kBypass, false, 0.0f, false, STATUS_ONCE},
      {"limit, streaming signal", kLimit, true, 0, false, STATUS_RUN},
      {"limit, both streaming", kLimit, true, 0, true, STATUS_RUN},
      {"limit, held signal, streaming limit", kLimit, false, 0.3f, true, STATUS_RUN},
      {"limit, held zero, streaming limit", kLimit, false, 0.0f, true, STATUS_ONCE},
      {"limit, held -0, streaming limit", kLimit, false, -0.0f, true, STATUS_ONCE},
      {"limit, both held", kLimit, false, 0.3f, false, STATUS_ONCE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    HostedModule host(LimiterLibrary(), Options());
    host.SetList(kModePin, c.mode);
    if (c.signal_streams) {
      host.SetSignal(kSignalPin, Ramp);
    } else {
      host.SetValue(kSignalPin, c.signal_value);
    }
    if (c.limit_streams) host.SetSignal(kLimitPin, Wobble);
    host.Open();
    ASSERT_FALSE(host.Record().statuses.empty());
    for (const auto& status : host.Record().statuses) EXPECT_EQ(status.pin, kOutPin);
    // Opening may send more than one status as the pins report in turn; the last one is what the
    // host is left with.
    EXPECT_EQ(LastStatus(host), c.want);
    // Three blocks are enough for the countdown of one block to end. The host honours sleep here,
    // so a still output gives one request and not one per later call.
    host.Run(3 * 64);
    if (c.want == STATUS_ONCE) {
      EXPECT_EQ(host.Record().sleep_requests, 1);
      EXPECT_TRUE(host.Asleep());
    } else {
      EXPECT_EQ(host.Record().sleep_requests, 0);
    }
    EXPECT_TRUE(host.Record().violations.empty());
  }
}

TEST(Module, JudgesASignalThatStopsByTheValueItHoldsAtThatSample) {
  std::vector<float> x(64, 0.3f);
  // Samples 10 to 19 are zero, the rest 0.3. The first stop comes at sample 15, a held zero, and
  // the second at 25, a held 0.3 under a streaming limit, which must count as streaming again.
  std::fill(x.begin() + 10, x.begin() + 20, 0.0f);
  HostedModule host(LimiterLibrary(), Options());
  host.SetList(kModePin, kLimit);
  host.SetSignal(kLimitPin, Wobble);
  host.SetStream(kSignalPin, x.data(), static_cast<int64_t>(x.size()));
  host.Open();
  EXPECT_EQ(LastStatus(host), STATUS_RUN);
  host.Run(15);
  host.SendPinStatus(kSignalPin, STATUS_STOP);
  EXPECT_EQ(LastStatus(host), STATUS_ONCE);
  host.Run(10);
  host.SendPinStatus(kSignalPin, STATUS_STOP);
  EXPECT_EQ(LastStatus(host), STATUS_RUN);
}

TEST(Module, EveryModeChangeSelectsItsRoutineAndSendsItsStatus) {
  constexpr float kLimitValue = 0.1f;
  struct Step {
    int16_t mode;
    bool selects;     // a new routine is made current
    int16_t routine;  // the routine that runs afterwards
    int32_t want;     // status sent, or -1 not checked
  };
  // The steps start from Off, the mode after Open. Items 3 and -1 are outside the list: Bypass
  // keeps running, and going back to Bypass afterwards selects nothing because it is still the
  // current routine.
  constexpr Step kSteps[] = {
      {kLimit, true, kLimit, STATUS_RUN},
      {kBypass, true, kBypass, STATUS_RUN},
      {kOff, true, kOff, STATUS_ONCE},
      {kLimit, true, kLimit, STATUS_RUN},
      {kOff, true, kOff, STATUS_ONCE},
      {kBypass, true, kBypass, STATUS_RUN},
      {3, false, kBypass, -1},
      {-1, false, kBypass, -1},
      {kBypass, false, kBypass, STATUS_RUN},
  };
  HostedModule host(LimiterLibrary(), Options());
  host.SetValue(kLimitPin, kLimitValue);
  host.SetSignal(kSignalPin, Ramp);
  host.Open();
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.mode);
    // Counts are taken before the change, so each step is judged on its own difference: one status
    // per step, but a process change only when a new routine is selected.
    const int64_t changes = host.Record().process_changes;
    const size_t statuses = host.Record().statuses.size();
    host.SetList(kModePin, step.mode);
    EXPECT_EQ(host.Record().process_changes, changes + (step.selects ? 1 : 0));
    EXPECT_EQ(host.Record().statuses.size(), statuses + 1);
    if (step.want >= 0) {
      EXPECT_EQ(LastStatus(host), step.want);
    }

    float in[16], out[16];
    // Computed before the run, because host.Run moves the clock on.
    Ramp(host.Clock(), in, 16);
    host.Run(16, out);
    for (int k = 0; k < 16; ++k) {
      const float want = step.routine == kOff      ? 0.0f
                         : step.routine == kBypass ? in[k]
                                                   : Curve(in[k], kLimitValue);
      EXPECT_EQ(Bits(out[k]), Bits(want)) << k;
    }
  }
}

TEST(Module, ALimitChangeReportsAndRearmsOnlyInLimitMode) {
  struct Case {
    int16_t mode;
    bool reports;
  };
  constexpr Case kCases[] = {{kOff, false}, {kBypass, false}, {kLimit, true}};
  for (const Case& c : kCases) {
    for (bool to_streaming : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", streaming " << to_streaming);
      HostedModule host(LimiterLibrary(), Options());
      host.SetList(kModePin, c.mode);
      host.SetValue(kSignalPin, 0.3f);
      host.Open();
      const size_t statuses = host.Record().statuses.size();
      // Sixty of the 64 samples of the countdown pass before the limit changes, leaving 4.
      host.Run(60);
      if (to_streaming) {
        host.SetSignal(kLimitPin, Wobble);
      } else {
        host.SetValue(kLimitPin, 0.2f);
      }
      EXPECT_EQ(host.Record().statuses.size(), statuses + (c.reports ? 1 : 0));
      // 64 samples after open the countdown ends unless the change re-armed it.
      host.Run(4);
      EXPECT_EQ(host.Record().sleep_requests, c.reports ? 0 : 1);
      // Re-armed at 60 with 4 samples run since, the count needs 60 more. A streaming limit is
      // left out because a held 0.3 then gives a moving output and no sleep request.
      if (c.reports && !to_streaming) {
        host.Run(60);
        EXPECT_EQ(host.Record().sleep_requests, 1);
      }
    }
  }
}

TEST(Module, AsksToSleepInEveryCallOnceABlockHasPassedSinceTheLastRearm) {
  for (int16_t mode : {kOff, kBypass, kLimit}) {
    SCOPED_TRACE(mode);
    // Sleep is ignored so that the calls go on and repeated requests can be counted.
    HostedModule host(LimiterLibrary(), Options(64, false));
    host.SetList(kModePin, mode);
    host.SetValue(kSignalPin, 0.3f);
    host.Open();
    for (int round = 0; round < 2; ++round) {
      const int64_t before = host.Record().sleep_requests;
      for (int call = 1; call <= 6; ++call) {
        host.Run(16);
        // The fourth call of 16 ends the block of 64: the count reaches 0 there.
        EXPECT_EQ(host.Record().sleep_requests - before, std::max(0, call - 3)) << call;
      }
      // A value other than the held one starts the count over, and the next round takes a fresh
      // base for its difference.
      host.SetValue(kSignalPin, round == 0 ? 0.4f : 0.3f);  // re-arms
    }
  }
}

TEST(Module, KeepsAskingToSleepHoweverLongTheHostIgnoresIt) {
  // Past 2^31 samples a count that ran on below zero would wrap round.
  constexpr int32_t kBlock = 1 << 20;
  HostedModule host(LimiterLibrary(), Options(kBlock, false));
  host.Open();  // Off by default
  // The sum is formed in 64 bits, since 2^31 does not fit an int32_t.
  host.Run((int64_t{1} << 31) + 3 * int64_t{kBlock});
  // Each call covers a whole block, so the countdown ends in the first call and every one of the
  // 2048 + 3 = 2051 calls asks.
  EXPECT_EQ(host.Record().process_calls, 2051);
  EXPECT_EQ(host.Record().sleep_requests, host.Record().process_calls);
}

TEST(Module, AStatusOnTheOutPinReportsAgainAndRearmsTheCountdown) {
  // A host may send a status for the output pin too: it changes no routine
  // and no output bit, and the module reports its output status afresh.
  struct Case {
    int16_t mode;
    bool signal_streams;
    int32_t want;
  };
  constexpr Case kCases[] = {
      {kOff, false, STATUS_ONCE},  {kBypass, false, STATUS_ONCE}, {kLimit, false, STATUS_ONCE},
      {kBypass, true, STATUS_RUN}, {kLimit, true, STATUS_RUN},
  };
  for (const Case& c : kCases) {
    for (int32_t status : {STATUS_ONCE, STATUS_RUN, STATUS_STOP}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", streams " << c.signal_streams
                                      << ", status " << status);
      // The twin gets no status on Out: the two must differ only in that.
      HostedModule host(LimiterLibrary(), Options());
      HostedModule twin(LimiterLibrary(), Options());
      for (HostedModule* h : {&host, &twin}) {
        h->SetList(kModePin, c.mode);
        h->SetValue(kLimitPin, 0.1f);
        if (c.signal_streams) {
          h->SetSignal(kSignalPin, Ramp);
        } else {
          h->SetValue(kSignalPin, 0.3f);
        }
        h->Open();
      }
      float out[124], twin_out[124];
      host.Run(60, out);
      twin.Run(60, twin_out);
      const size_t statuses = host.Record().statuses.size();
      const int64_t changes = host.Record().process_changes;
      host.SendPinStatus(kOutPin, status);
      ASSERT_EQ(host.Record().statuses.size(), statuses + 1);
      EXPECT_EQ(host.Record().statuses.back().pin, kOutPin);
      EXPECT_EQ(LastStatus(host), c.want);
      EXPECT_EQ(host.Record().process_changes, changes);
      // Re-armed at sample 60: in calls of 4 the twin sleeps in the call
      // that ends at 64, the module in the one that ends at 124.
      host.RunInCalls(64, 4, out + 60);
      twin.RunInCalls(64, 4, twin_out + 60);
      if (c.want == STATUS_ONCE) {
        EXPECT_EQ(twin.Record().sleep_requests, 1);
        // The recorded clock is the start of the call that asks: 60 for the twin's call over 60 to
        // 63, and 120 for the host, whose count began again at 60 and ends at 124.
        EXPECT_EQ(twin.Record().last_sleep_clock, 60);
        EXPECT_EQ(host.Record().sleep_requests, 1);
        EXPECT_EQ(host.Record().last_sleep_clock, 120);
      } else {
        EXPECT_EQ(host.Record().sleep_requests, 0);
      }
      // Asleep, the host holds the last sample: the outputs agree all along.
      for (int k = 0; k < 124; ++k) EXPECT_EQ(Bits(out[k]), Bits(twin_out[k])) << k;
      EXPECT_TRUE(host.Record().violations.empty());
    }
  }
}

TEST(Module, StatusesInAnyOrderLeaveItAsPinOrderDoes) {
  // The first statuses after open, in pin order and with Mode first (and
  // reversed): the same routine, the same last output status, the same bits.
  struct Case {
    const char* what;
    int16_t mode;
    bool signal_streams;
    float signal_value;
    bool limit_streams;
  };
  constexpr Case kCases[] = {
      {"off", kOff, true, 0, false},
      {"bypass, streaming", kBypass, true, 0, false},
      {"bypass, held", kBypass, false, 0.3f, true},
      {"limit, streaming signal", kLimit, true, 0, false},
      {"limit, held signal, streaming limit", kLimit, false, 0.3f, true},
      {"limit, held zero, streaming limit", kLimit, false, 0.0f, true},
      {"limit, both held", kLimit, false, 0.3f, false},
  };
  const std::vector<std::vector<int32_t>> kOrders = {
      {kSignalPin, kLimitPin, kModePin},
      {kModePin, kSignalPin, kLimitPin},
      {kModePin, kLimitPin, kSignalPin},
  };
  for (const Case& c : kCases) {
    std::vector<float> first;
    int32_t first_status = -1;
    for (const std::vector<int32_t>& order : kOrders) {
      SCOPED_TRACE(testing::Message() << c.what << ", first pin " << order[0] << order[1]);
      HostOptions options = Options();
      // No statuses are sent at Open, so that the loop below alone decides the order of the first
      // ones.
      options.initial_statuses = false;
      HostedModule host(LimiterLibrary(), options);
      host.SetList(kModePin, c.mode);
      if (c.signal_streams) {
        host.SetSignal(kSignalPin, Ramp);
      } else {
        host.SetValue(kSignalPin, c.signal_value);
      }
      if (c.limit_streams) {
        host.SetSignal(kLimitPin, Wobble);
      } else {
        host.SetValue(kLimitPin, 0.1f);
      }
      host.Open();
      for (int32_t pin : order) {
        // Mode is a list value and is sent as STATUS_ONCE; the other two follow their sources.
        const bool streams = pin == kSignalPin  ? c.signal_streams
                             : pin == kLimitPin ? c.limit_streams
                                                : false;
        host.SendPinStatus(pin, streams ? STATUS_RUN : STATUS_ONCE);
      }
      std::vector<float> out(128);
      host.Run(128, out.data());
      EXPECT_TRUE(host.Record().violations.empty());
      ASSERT_FALSE(host.Record().statuses.empty());
      // The first order, pin order, supplies the reference; the later two are compared with it.
      if (first.empty()) {
        first = out;
        first_status = LastStatus(host);
        continue;
      }
      EXPECT_EQ(LastStatus(host), first_status);
      for (int k = 0; k < 128; ++k) EXPECT_EQ(Bits(out[k]), Bits(first[k])) << k;
    }
  }
}

TEST(Module, AnswersOpcode13AndKeepsTheBlocksZeroWordsThroughTheLibrary) {
  // The block as the library makes it, and the binding record of opcode 13,
  // which every object of the library shares, before and after a routine is
  // selected.
  HostedModule first(LimiterLibrary(), Options());
  HostedModule second(LimiterLibrary(), Options());
  for (HostedModule* host : {&first, &second}) {
    const SEModuleHostBlock* block = host->Block();
    EXPECT_EQ(block->layout_version, 1);
    EXPECT_EQ(block->zero_16, 0u);
    for (uint32_t word : block->zero_32) EXPECT_EQ(word, 0u);
    EXPECT_NE(block->module_object, nullptr);
    EXPECT_NE(static_cast<const void*>(block->module_object), static_cast<const void*>(block));
  }
  EXPECT_EQ(first.Block()->signature, second.Block()->signature);
  EXPECT_EQ(first.Block()->dispatch_entry, second.Block()->dispatch_entry);
  EXPECT_EQ(first.Block()->event_entry, second.Block()->event_entry);

  first.SetList(kModePin, kLimit);
  first.Open();
  second.Open();  // Off
  // The opcode's answer is an integer that carries the address of the binding record.
  const auto* a = reinterpret_cast<const ProcessBindingInfo*>(first.Dispatch(MD_PROCESS_BINDING));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->one, 1);
  EXPECT_EQ(a->binding_size, 12);
  EXPECT_EQ(a->zero_12, 0);
  // Saved now, because the record is shared and the second dispatch below makes it point at the
  // other object's binding.
  const SEBoundRoutine* first_binding = a->binding;
  ASSERT_NE(first_binding, nullptr);
  EXPECT_EQ(first_binding->routine, first.Block()->process_entry);
  EXPECT_EQ(first_binding->zero_4, 0u);
  EXPECT_EQ(first_binding->zero_8, 0u);

  const auto* b = reinterpret_cast<const ProcessBindingInfo*>(second.Dispatch(MD_PROCESS_BINDING));
  EXPECT_EQ(b, a);
  EXPECT_NE(b->binding, first_binding);
  EXPECT_EQ(b->binding->routine, second.Block()->process_entry);
  // second was opened in Off and first in Limit, so their routines differ until the mode change
  // below.
  EXPECT_NE(second.Block()->process_entry, first.Block()->process_entry);

  // A mode change moves the binding with the process entry.
  second.SetList(kModePin, kLimit);
  // b is read again without another dispatch: the binding it points to is updated in place when
  // the routine changes.
  EXPECT_EQ(b->binding->routine, second.Block()->process_entry);
  EXPECT_EQ(second.Block()->process_entry, first.Block()->process_entry);
  EXPECT_EQ(second.Block()->zero_16, 0u);
  for (uint32_t word : second.Block()->zero_32) EXPECT_EQ(word, 0u);
}

TEST(Module, AHostWithFewerThanFourPinsGetsNoStatusAndNoStrayAccess) {
  // The stand-in host: whatever members it writes, a module without its Out
  // pin selects no routine, so the host's output buffer keeps its tag.
  const uint32_t untouched = Bits(HostGuardTag());
  for (int32_t reported : {0, 1, 2, 3}) {
    SCOPED_TRACE(reported);
    HostOptions options = Options();
    // Only the reported count is lowered; the test still sets a value or signal for every pin but
    // Out and reads the Out buffer afterwards.
    options.reported_pin_count = reported;
    HostedModule host(LimiterLibrary(), options);
    host.SetList(kModePin, kLimit);
    host.SetValue(kLimitPin, 0.1f);
    host.SetSignal(kSignalPin, Ramp);
    host.Open();
    host.Run(192);
    // A mode change after opening is a second chance to select a routine and must leave none
    // selected as well.
    host.SetList(kModePin, kBypass);
    host.Run(64);
    EXPECT_TRUE(host.Record().statuses.empty());
    EXPECT_EQ(host.Record().process_changes, 0);
    EXPECT_EQ(host.Record().sleep_requests, 0);
    EXPECT_TRUE(host.Record().violations.empty());
    for (int32_t k = 0; k < 64; ++k) EXPECT_EQ(Bits(host.Buffer(kOutPin)[k]), untouched) << k;
  }
}

TEST(Module, WithoutItsOutPinNeverReachesThroughAMemberTheHostLeftUnset) {
  // Held pins 0..3 of four; every status the held pins can carry, Mode first
  // and last, in every mode. Members of pins not held stay as the module made
  // them: a write through the null Out buffer ends the test program.
  struct Order {
    const char* what;
    std::vector<int32_t> pins;
  };
  const Order kOrders[] = {
      {"pin order", {kSignalPin, kLimitPin, kModePin}},
      {"mode first", {kModePin, kLimitPin, kSignalPin}},
  };
  // Out is pin 3, so it is missing for each count from 0 to 3; the other pins are held when their
  // index is below the count.
  for (int32_t held = 0; held < 4; ++held) {
    for (int16_t mode : {kOff, kBypass, kLimit}) {
      for (const Order& order : kOrders) {
        for (int32_t status : {STATUS_ONCE, STATUS_RUN, STATUS_STOP}) {
          SCOPED_TRACE(testing::Message() << held << " pins held, mode " << mode << ", "
                                          << order.what << ", status " << status);
          UnsetMemberHost host(held, mode);
          for (int32_t pin : order.pins) {
            if (pin < held) host.Status(pin, status);
          }
          // Two half blocks and then a whole one, so a stray write would be caught from a start of
          // 0 and from one of 32.
          host.Process(0, 32);
          host.Process(32, 32);
          host.Process(0, 64);
          // With no Out pin no routine replaces the default entry, and the host is told of no
          // process change, status or sleep.
          EXPECT_EQ(host.block->process_entry, host.default_process);
          EXPECT_EQ(host.host.Count(HC_PROCESS_CHANGED), 0);
          EXPECT_EQ(host.host.Count(HC_PIN_STATUS), 0);
          EXPECT_EQ(host.host.Count(HC_SLEEP), 0);
          EXPECT_EQ(host.Member(kOutPin), nullptr);
          if (held <= kLimitPin) {
            EXPECT_EQ(host.Member(kLimitPin), nullptr);
          }
          if (held <= kSignalPin) {
            EXPECT_EQ(host.Member(kSignalPin), nullptr);
          }
          if (held <= kModePin) {
            // An unheld Mode keeps the value of Off, whatever mode the host was built with.
            EXPECT_EQ(host.ModeMember(), kOff);
          }
          for (float v : host.out) EXPECT_EQ(v, 1.5f);
          for (float v : host.signal) EXPECT_EQ(v, 0.7f);
        }
      }
    }
  }
}

TEST(Module, WithAllFourPinsHeldTheUnsetMemberHostGetsItsOutput) {
  // The same host holding every pin: the Mode status selects the routine and
  // the Out status is reported on pin 3.
  UnsetMemberHost host(4, kLimit);
  // Mode goes first, so a routine is selected before the limit and signal statuses arrive; each of
  // the three makes the module report Out once, hence the count of 3 at the end.
  host.Status(kModePin, STATUS_ONCE);
  host.Status(kLimitPin, STATUS_ONCE);
  host.Status(kSignalPin, STATUS_RUN);
  EXPECT_NE(host.block->process_entry, host.default_process);
  host.Process(0, 64);
  for (int32_t k = 0; k < 64; ++k) {
    // The signal is 0.7 throughout, while the limit is taken per sample.
    EXPECT_EQ(Bits(host.out[k]), Bits(Curve(0.7f, host.limit[k]))) << k;
  }
  for (const FakeHost::Call& call : host.host.calls) {
    if (call.opcode == HC_PIN_STATUS) {
      EXPECT_EQ(call.index, kOutPin);
    }
  }
  EXPECT_EQ(host.host.Count(HC_PIN_STATUS), 3);
}

}  // namespace
