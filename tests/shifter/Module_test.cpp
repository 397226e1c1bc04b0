#include "Module.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "HeapCounter.h"
#include "HostedModule.h"
#include "ReferenceShifter.h"
#include "ShifterLibrary.h"

namespace {

using M = Module;
constexpr double kPi = 3.14159265358979323846;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::unique_ptr<HostedModule> MakeHost(const HostOptions& options = {}) {
  return std::make_unique<HostedModule>(ShifterLibrary(), options);
}

std::vector<float> RunOut(HostedModule& host, int64_t n, int32_t call = 1024) {
  std::vector<float> out(static_cast<size_t>(n));
  host.RunInCalls(n, call, out.data());
  return out;
}

// Statuses the module sent on "Out", in order.
std::vector<int32_t> OutStatuses(const HostedModule& host) {
  std::vector<int32_t> statuses;
  for (const HostRecord::Status& s : host.Record().statuses) {
    if (s.pin == M::PN_OUT) statuses.push_back(s.status);
  }
  return statuses;
}

// ---------------------------------------------------------------------------
// A small rig with integer taps. At 800 Hz the factors are exactly 8 and 4, so
// Pre-Delay 0.25 gives P = 2 and Window 0.75 gives W = 3.0 and S = 3; with the
// pitch at 0 the rate is 0 and the phase stays where the last reset put it.

HostOptions At800Hz() {
  HostOptions options;
  options.sample_rate = 800.0f;
  return options;
}

const float kImpulse[2] = {1.0f, 0.0f};

class ImpulseRig {
 public:
  explicit ImpulseRig(int16_t system = M::SYS_A, int16_t quality = M::WQ_HIGH,
                      float feedback = 0.0f, HostOptions options = At800Hz())
      : host(MakeHost(options)) {
    host->SetList(M::PN_SYSTEM, system);
    host->SetList(M::PN_WAVE_QUALITY, quality);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetValue(M::PN_PREDELAY_IN, 0.25f);
    host->SetValue(M::PN_WINDOW_IN, 0.75f);
    host->SetValue(M::PN_FEEDBACK_IN, feedback);
    host->Open();
    // The first call spaces the taps by the spacing from before any update (0).
    host->Run(64);
  }

  // Starts a unit impulse at the current clock, zeros after it.
  void Impulse() { host->SetStream(M::PN_AUDIO_IN, kImpulse, 2); }
  // Output of the n samples from an impulse at the current clock on.
  std::vector<float> Response(int64_t n = 10) {
    Impulse();
    return RunOut(*host, n);
  }

  std::unique_ptr<HostedModule> host;
};

// The response of two fixed taps with the weights at phase 0.5: near tap at
// ages 3 and 4 (k = 1, P = 2), far tap S = 3 further; d = 0.5.
std::vector<float> Kernel(double far_weight, double near_weight, bool high, int shift = 0) {
  std::vector<float> k(10 + static_cast<size_t>(shift), 0.0f);
  if (high) {
    k[3] = k[4] = static_cast<float>(near_weight * 0.5);
    k[6] = k[7] = static_cast<float>(far_weight * 0.5);
  } else {
    k[3] = static_cast<float>(near_weight);
    k[6] = static_cast<float>(far_weight);
  }
  return std::vector<float>(k.begin() + shift, k.begin() + shift + 10);
}

void ExpectResponse(const std::vector<float>& got, const std::vector<float>& want,
                    const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t n = 0; n < got.size(); ++n) {
    EXPECT_NEAR(got[n], want[n], 1e-6) << what << ", sample " << n;
  }
}

struct WeightCase {
  int16_t system;
  int16_t quality;
  double far_weight;  // at f = 0.5
  double near_weight;
};

constexpr WeightCase kHalfPhaseWeights[] = {
    {M::SYS_A, M::WQ_HIGH, 0.5, 0.9375},
    {M::SYS_A, M::WQ_LOW, 0.5, 0.9375},
    {M::SYS_B, M::WQ_HIGH, 0.0625, 1.0 - 1.0 / 65536.0},
    {M::SYS_B, M::WQ_LOW, 0.0625, 1.0 - 1.0 / 65536.0},
    {M::SYS_C, M::WQ_HIGH, 0.75, 0.75},
    {M::SYS_C, 2, 0.75, 0.75},  // any quality but Low interpolates
    {M::SYS_D, M::WQ_HIGH, 1.0 / 256.0, 1.0 - 1.0 / 4294967296.0},
    {M::SYS_D, M::WQ_LOW, 1.0 / 256.0, 1.0 - 1.0 / 4294967296.0},
};

TEST(Module, RateZeroGivesTwoFixedTapsWeightedAtHalfPhase) {
  // System A, High: 0.5 x far + 0.9375 x near, the near tap the mean of the
  // samples 3 and 4 steps back, the far tap of those 6 and 7 back.
  for (const WeightCase& c : kHalfPhaseWeights) {
    ImpulseRig rig(c.system, c.quality);
    ExpectResponse(rig.Response(), Kernel(c.far_weight, c.near_weight, c.quality != M::WQ_LOW),
                   "system " + std::to_string(c.system) + " quality " + std::to_string(c.quality));
  }
}

// Wave Quality 0 is Low; every other value the list member can hold is High,
// past the two items (2 or more) and below them alike: each reads its taps
// interpolated (the mean of two cells at d = 0.5), only 0 reads single cells.
TEST(Module, EveryWaveQualityButZeroReadsItsTapsInterpolated) {
  const struct {
    int16_t quality;
    bool high;
  } kCases[] = {{M::WQ_LOW, false}, {M::WQ_HIGH, true}, {2, true},        {3, true},
                {INT16_MAX, true},  {-1, true},         {INT16_MIN, true}};
  for (const auto& c : kCases) {
    ImpulseRig rig(M::SYS_A, c.quality);
    ExpectResponse(rig.Response(), Kernel(0.5, 0.9375, c.high),
                   "quality " + std::to_string(c.quality));
  }
}

TEST(Module, RatioModeAtOneVoltHoldsThePhaseStill) {
  ImpulseRig rig;
  rig.host->SetList(M::PN_PITCH_MODE, M::PM_RATIO);
  rig.host->SetVolts(M::PN_PITCH_IN, 1.0);
  rig.host->Run(20000, nullptr);
  ExpectResponse(rig.Response(), Kernel(0.5, 0.9375, true), "after 20000 samples at ratio 1");
}

TEST(Module, ImpulseThroughCellZeroComesBackThroughTheGuardCell) {
  ImpulseRig rig;
  // The line was allocated at open with the write index at 0 and has taken 64
  // samples; the 65536th goes into cell 0, and its interpolated reads at cell
  // 65535 take the guard cell as their second cell.
  rig.host->Run(65535 - 64, nullptr);
  ExpectResponse(rig.Response(), Kernel(0.5, 0.9375, true), "impulse in cell 0");
}

TEST(Module, FirstCallSpacesTheTapsByTheSpacingFromBeforeTheUpdate) {
  auto host = MakeHost(At800Hz());
  host->SetList(M::PN_SYSTEM, M::SYS_A);
  host->SetList(M::PN_ACTIVE, 1);
  host->SetValue(M::PN_PREDELAY_IN, 0.25f);
  host->SetValue(M::PN_WINDOW_IN, 0.75f);
  host->SetStream(M::PN_AUDIO_IN, kImpulse, 2);
  host->Open();
  // S is 0 in the first call: both taps read ages 3 and 4.
  std::vector<float> first = RunOut(*host, 10, 10);
  ExpectResponse(first, Kernel(0.0, 0.5 + 0.9375, true), "first call");
  // From the second call on S = 3.
  host->SetStream(M::PN_AUDIO_IN, kImpulse, 2);
  ExpectResponse(RunOut(*host, 10, 10), Kernel(0.5, 0.9375, true), "second call");
}

// ---------------------------------------------------------------------------
// Control: transitions of the pin-status handling.

TEST(Module, DefaultPinsGiveSilenceReportStaticAndSleepAfterABlock) {
  auto host = MakeHost();
  host->SetStream(M::PN_AUDIO_IN, kImpulse, 2);
  host->Open();
  const std::vector<float> out = RunOut(*host, 4096, 256);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return Bits(x) == 0; }));
  EXPECT_EQ(OutStatuses(*host), std::vector<int32_t>{STATUS_ONCE});
  EXPECT_GT(host->Record().sleep_requests, 0);
  EXPECT_EQ(host->Record().last_sleep_clock, 768);
  EXPECT_TRUE(host->Record().violations.empty());
}

TEST(Module, ActiveOnReportsStreamingAndActiveOffReportsStatic) {
  ImpulseRig rig;
  EXPECT_EQ(OutStatuses(*rig.host).back(), STATUS_RUN);
  rig.host->SetList(M::PN_ACTIVE, 0);
  EXPECT_EQ(OutStatuses(*rig.host).back(), STATUS_ONCE);
  const std::vector<float> off = rig.Response();
  EXPECT_TRUE(std::all_of(off.begin(), off.end(), [](float x) { return x == 0.0f; }));
  rig.host->SetList(M::PN_ACTIVE, 0);  // OFF again: reported again, nothing reselected
  const int64_t changes = rig.host->Record().process_changes;
  EXPECT_EQ(OutStatuses(*rig.host).back(), STATUS_ONCE);
  rig.host->SetList(M::PN_ACTIVE, 1);
  EXPECT_EQ(OutStatuses(*rig.host).back(), STATUS_RUN);
  EXPECT_EQ(rig.host->Record().process_changes, changes + 1);
  ExpectResponse(rig.Response(), Kernel(0.5, 0.9375, true), "on again");
  const size_t sent = OutStatuses(*rig.host).size();
  rig.host->SetList(M::PN_ACTIVE, 1);  // ON again: reported again, nothing reselected
  EXPECT_EQ(OutStatuses(*rig.host).size(), sent + 1);
  EXPECT_EQ(OutStatuses(*rig.host).back(), STATUS_RUN);
  EXPECT_EQ(rig.host->Record().process_changes, changes + 1);
  EXPECT_TRUE(rig.host->Record().violations.empty());
}

TEST(Module, DelayLineExistsOnlyWhileActiveIsOn) {
  constexpr int64_t kLineBytes = 65537 * 4;
  ImpulseRig rig;
  const int64_t on = HeapCounter::LiveBytes();
  rig.host->SetList(M::PN_ACTIVE, 0);
  const int64_t off = HeapCounter::LiveBytes();
  EXPECT_GE(on - off, kLineBytes);
  rig.host->SetList(M::PN_ACTIVE, 1);
  const int64_t on_again = HeapCounter::LiveBytes();
  EXPECT_GE(on_again - off, kLineBytes);
  rig.host->SetList(M::PN_ACTIVE, 1);  // a repeated ON keeps the line it has
  EXPECT_LT(HeapCounter::LiveBytes() - on_again, kLineBytes);
}

struct LineCase {
  const char* what;
  std::vector<std::pair<int32_t, int16_t>> lists;  // list changes, in order
  bool line_kept;
};

TEST(Module, OnlyActiveOffDropsTheLine) {
  const LineCase cases[] = {
      {"Active OFF then ON", {{M::PN_ACTIVE, 0}, {M::PN_ACTIVE, 1}}, false},
      {"Active ON again", {{M::PN_ACTIVE, 1}}, true},
      {"System to C and back to A", {{M::PN_SYSTEM, M::SYS_C}, {M::PN_SYSTEM, M::SYS_A}}, true},
      {"Bypass and back to A", {{M::PN_SYSTEM, M::SYS_BYPASS}, {M::PN_SYSTEM, M::SYS_A}}, true},
      {"Wave Quality High again", {{M::PN_WAVE_QUALITY, M::WQ_HIGH}}, true},
      {"Mono Mode On", {{M::PN_MONO_MODE, 1}}, true},
  };
  for (const LineCase& c : cases) {
    ImpulseRig rig;
    rig.Impulse();
    rig.host->Run(1);  // the impulse is in the line, one step old after this
    for (const auto& [pin, item] : c.lists) rig.host->SetList(pin, item);
    const std::vector<float> out = RunOut(*rig.host, 10);
    const std::vector<float> kept = Kernel(0.5, 0.9375, true, 1);
    ExpectResponse(out, c.line_kept ? kept : std::vector<float>(10, 0.0f), c.what);
  }
}

TEST(Module, FeedbackMemorySurvivesActiveOffAndOnButNotAGateReset) {
  for (bool gate : {false, true}) {
    ImpulseRig rig(M::SYS_A, M::WQ_HIGH, 0.5f);
    rig.Impulse();
    rig.host->Run(4);  // last output 0.46875
    rig.host->SetList(M::PN_ACTIVE, 0);
    rig.host->Run(8);
    if (gate) rig.host->SetValue(M::PN_GATE_IN, 1.0f);
    rig.host->SetList(M::PN_ACTIVE, 1);
    // The fresh line's first cell gets the last output times the feedback.
    const std::vector<float> out = RunOut(*rig.host, 5);
    const float echo = gate ? 0.0f : static_cast<float>(0.46875 * 0.5 * 0.46875);
    EXPECT_FLOAT_EQ(out[2], 0.0f) << "gate " << gate;
    EXPECT_NEAR(out[3], echo, 1e-7) << "gate " << gate;
    EXPECT_NEAR(out[4], echo, 1e-7) << "gate " << gate;
  }
}

TEST(Module, SystemChangedWhileOffTakesOverWhenActiveTurnsOn) {
  ImpulseRig rig;
  rig.host->SetList(M::PN_ACTIVE, 0);
  const int64_t changes = rig.host->Record().process_changes;
  rig.host->SetList(M::PN_SYSTEM, M::SYS_C);
  EXPECT_EQ(rig.host->Record().process_changes, changes);
  const std::vector<float> off = rig.Response();
  EXPECT_TRUE(std::all_of(off.begin(), off.end(), [](float x) { return x == 0.0f; }));
  rig.host->SetList(M::PN_ACTIVE, 1);
  EXPECT_EQ(rig.host->Record().process_changes, changes + 1);
  ExpectResponse(rig.Response(), Kernel(0.75, 0.75, true), "C after ON");
}

TEST(Module, SystemQualityAndActiveResetThePhaseOtherStatusesDoNot) {
  struct Case {
    const char* what;
    int32_t pin;
    int16_t item;  // list pins; the others get a status with their value unchanged
    bool resets;
  };
  const Case cases[] = {
      {"System A again", M::PN_SYSTEM, M::SYS_A, true},
      {"Wave Quality High again", M::PN_WAVE_QUALITY, M::WQ_HIGH, true},
      {"Active ON again", M::PN_ACTIVE, 1, true},
      {"Feedback", M::PN_FEEDBACK_IN, 0, false},
      {"Mono Mode Off again", M::PN_MONO_MODE, 0, false},
      {"Pitch Shift Mode Semitone again", M::PN_PITCH_MODE, M::PM_SEMITONE, false},
  };
  for (const Case& c : cases) {
    ImpulseRig rig;
    // Move the phase away from 0.5, then hold it there with the rate at 0.
    rig.host->SetVolts(M::PN_PITCH_IN, 7.0);
    rig.host->Run(37);
    rig.host->SetValue(M::PN_PITCH_IN, 0.0f);
    rig.host->Run(1);
    if (rig.host->Pins()[c.pin].IsList()) {
      rig.host->SetList(c.pin, c.item);
    } else {
      rig.host->SetValue(c.pin, 0.0f);
    }
    const std::vector<float> out = rig.Response();
    const std::vector<float> half = Kernel(0.5, 0.9375, true);
    double distance = 0.0;
    for (size_t n = 0; n < out.size(); ++n) distance += std::fabs(out[n] - half[n]);
    if (c.resets) {
      EXPECT_LT(distance, 1e-5) << c.what;
    } else {
      EXPECT_GT(distance, 0.1) << c.what;
    }
  }
}

TEST(Module, StatusesOfTheRoutinePinsReArmTheSleepCountdownOthersDoNot) {
  struct Case {
    int32_t pin;
    bool rearms;
  };
  const Case cases[] = {
      {M::PN_AUDIO_IN, false},   {M::PN_PREDELAY_IN, false}, {M::PN_PITCH_IN, false},
      {M::PN_FEEDBACK_IN, true}, {M::PN_WINDOW_IN, false},   {M::PN_OUT, true},
      {M::PN_SYSTEM, true},      {M::PN_WAVE_QUALITY, true}, {M::PN_PITCH_MODE, false},
      {M::PN_ACTIVE, true},      {M::PN_MONO_MODE, true},    {M::PN_GATE_IN, false},
  };
  for (const Case& c : cases) {
    HostOptions options;
    options.honour_sleep = false;
    auto host = MakeHost(options);
    host->Open();  // Active OFF: silence, counting down from 1024
    host->RunInCalls(512, 64);
    if (c.pin == M::PN_OUT) {
      host->SendPinStatus(M::PN_OUT, STATUS_ONCE);
    } else if (host->Pins()[c.pin].IsList()) {
      host->SetList(c.pin, *host->ListMember(c.pin));
    } else {
      host->SetValue(c.pin, 0.0f);
    }
    int64_t first_ask = -1;
    while (first_ask < 0 && host->Clock() < 4096) {
      const int64_t clock = host->Clock();
      host->Run(64);
      if (host->Record().sleep_requests > 0) first_ask = clock;
    }
    EXPECT_EQ(first_ask, c.rearms ? 1472 : 960) << "pin " << c.pin;
  }
}

TEST(Module, PitchShiftModeChangeRecomputesTheRateWhilePitchIsStatic) {
  // One semitone, then the same pin value read as one octave: the phase then
  // turns twelve times as fast. Observed against the reference loop below; here
  // only that the change reaches the next call although Pitch Shift sent nothing.
  ImpulseRig rig;
  rig.host->SetVolts(M::PN_PITCH_IN, 1.0);
  rig.host->Run(64);
  rig.host->SetValue(M::PN_AUDIO_IN, 1.0f);  // a constant input shows the weights
  rig.host->Run(16);
  rig.host->SetList(M::PN_PITCH_MODE, M::PM_OCTAVE);
  const std::vector<float> octave = RunOut(*rig.host, 6, 6);
  // With a constant input of 1 the output is wF + wN at each phase; at rate 1
  // (one octave) the step is -1/3 per sample, so the phase repeats every 3.
  EXPECT_NEAR(octave[3], octave[0], 1e-6);
  EXPECT_NEAR(octave[4], octave[1], 1e-6);
  EXPECT_GT(std::fabs(octave[1] - octave[0]), 1e-3);
}

// ---------------------------------------------------------------------------
// The gate's polyphonic reset.

enum class GateAction { kGate, kResume, kMono, kActive };
struct GateStep {
  GateAction action;
  float value;  // gate value, or the list item
  int cleared;  // kGate: 1 cleared, 0 kept, -1 not observed (Active OFF)
};

void WalkGateSteps(const std::vector<GateStep>& steps, int16_t mono, const char* what) {
  ImpulseRig rig;
  rig.host->SetList(M::PN_MONO_MODE, mono);
  int index = 0;
  for (const GateStep& step : steps) {
    const std::string where = std::string(what) + ", step " + std::to_string(index++);
    switch (step.action) {
      case GateAction::kResume:
        rig.host->Resume();
        break;
      case GateAction::kMono:
        rig.host->SetList(M::PN_MONO_MODE, static_cast<int16_t>(step.value));
        break;
      case GateAction::kActive:
        rig.host->SetList(M::PN_ACTIVE, static_cast<int16_t>(step.value));
        break;
      case GateAction::kGate: {
        if (step.cleared < 0) {
          rig.host->SetValue(M::PN_GATE_IN, step.value);
          break;
        }
        rig.Impulse();
        rig.host->Run(1);
        rig.host->SetValue(M::PN_GATE_IN, step.value);
        const std::vector<float> out = RunOut(*rig.host, 10);
        ExpectResponse(
            out, step.cleared ? std::vector<float>(10, 0.0f) : Kernel(0.5, 0.9375, true, 1), where);
        break;
      }
    }
  }
}

TEST(Module, PolyModeGateAboveZeroClearsTheLineEveryTime) {
  WalkGateSteps({{GateAction::kGate, 1.0f, 1},
                 {GateAction::kGate, 1.0f, 1},
                 {GateAction::kGate, 0.0f, 0},
                 {GateAction::kGate, -1.0f, 0},
                 {GateAction::kGate, kNaN, 0},  // NaN is not above zero either
                 {GateAction::kGate, 0.25f, 1}},
                0, "poly");
}

TEST(Module, MonoModeGateClearsOnlyOnceAfterEachResume) {
  WalkGateSteps({{GateAction::kGate, 1.0f, 0},  // no resume since open
                 {GateAction::kResume, 0, 0},
                 {GateAction::kGate, 0.0f, 0},  // not above zero: the latch stays
                 {GateAction::kGate, 1.0f, 1},
                 {GateAction::kGate, 1.0f, 0},
                 {GateAction::kResume, 0, 0},
                 {GateAction::kGate, 1.0f, 1},
                 {GateAction::kMono, 0, 0},  // Off: every positive gate again
                 {GateAction::kGate, 1.0f, 1},
                 {GateAction::kGate, 1.0f, 1},
                 {GateAction::kMono, 1, 0},  // On with the latch used up
                 {GateAction::kGate, 1.0f, 0},
                 {GateAction::kResume, 0, 0},
                 {GateAction::kActive, 0, 0},
                 {GateAction::kGate, 1.0f, -1},  // while OFF it still uses the latch
                 {GateAction::kActive, 1, 0},
                 {GateAction::kGate, 1.0f, 0},
                 {GateAction::kResume, 0, 0},
                 {GateAction::kGate, 1.0f, 1}},
                1, "mono");
}

TEST(Module, OnlyAResumeInMonoModeArmsTheGateAndAnyResetUsesItUp) {
  // A resume in poly mode arms nothing for a later switch to mono mode.
  WalkGateSteps(
      {{GateAction::kResume, 0, 0}, {GateAction::kMono, 1, 0}, {GateAction::kGate, 1.0f, 0}}, 0,
      "poly resume, then mono");
  // A reset made in poly mode uses up the latch that a mono-mode resume armed.
  WalkGateSteps({{GateAction::kResume, 0, 0},
                 {GateAction::kMono, 0, 0},
                 {GateAction::kGate, 1.0f, 1},
                 {GateAction::kMono, 1, 0},
                 {GateAction::kGate, 1.0f, 0}},
                1, "mono resume, poly reset, then mono");
}

TEST(Module, GateResetClearsTheGuardCellToo) {
  ImpulseRig rig;
  // The impulse goes into cell 0 and, one sample later, into the guard cell,
  // where the interpolated reads at cell 65535 would find it again.
  rig.host->Run(65535 - 64, nullptr);
  rig.Impulse();
  rig.host->Run(2);
  rig.host->SetValue(M::PN_GATE_IN, 1.0f);
  ExpectResponse(RunOut(*rig.host, 10), std::vector<float>(10, 0.0f), "after the reset");
}

// ---------------------------------------------------------------------------
// Bypass and silence.

TEST(Module, BypassCopiesEveryBitAndNeverSleepsWhileTheInputStreams) {
  const float specials[] = {-0.0f,
                            0.0f,
                            kNaN,
                            FromBits(0x7FA12345u),
                            FromBits(0xFFC0BEEFu),
                            kInf,
                            -kInf,
                            FromBits(0x00000001u),
                            FromBits(0x807FFFFFu),
                            3.4028235e38f,
                            -1.5f,
                            0.1f};
  std::vector<float> input(10000);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = specials[i % (sizeof specials / sizeof specials[0])];
  auto host = MakeHost();
  host->SetList(M::PN_SYSTEM, M::SYS_BYPASS);
  host->SetList(M::PN_ACTIVE, 1);
  host->SetStream(M::PN_AUDIO_IN, input.data(), static_cast<int64_t>(input.size()));
  host->Open();
  const std::vector<float> out = RunOut(*host, static_cast<int64_t>(input.size()), 100);
  for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(Bits(out[i]), Bits(input[i])) << i;
  EXPECT_EQ(host->Record().sleep_requests, 0);
}

TEST(Module, SilenceAndStaticBypassAskToSleepOnceABlockHasPassed) {
  struct Case {
    const char* what;
    int16_t active;
    bool streaming;
    bool asks[6];  // per call of 256 samples, block size 1024
  };
  const Case cases[] = {
      {"silence", 0, true, {false, false, false, true, true, true}},
      {"bypass, static input", 1, false, {false, false, false, true, true, true}},
      {"bypass, streaming input", 1, true, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    HostOptions options;
    options.honour_sleep = false;
    auto host = MakeHost(options);
    host->SetList(M::PN_SYSTEM, M::SYS_BYPASS);
    host->SetList(M::PN_ACTIVE, c.active);
    if (c.streaming) host->SetStream(M::PN_AUDIO_IN, kImpulse, 2);
    host->Open();
    for (int call = 0; call < 6; ++call) {
      const int64_t before = host->Record().sleep_requests;
      host->Run(256);
      EXPECT_EQ(host->Record().sleep_requests > before, c.asks[call])
          << c.what << ", call " << call;
    }
  }
}

// ---------------------------------------------------------------------------
// The shifting loops against the reference written from their description.

// Drives the module and the reference side by side: every status the test
// sends goes to both, and before each process call the reference takes the
// same buffers; after it the outputs are compared bit for bit.
class ReferenceRig final : public CallObserver {
 public:
  ReferenceRig(int16_t system, int16_t quality, float sample_rate = 44100.0f) : model(sample_rate) {
    HostOptions options;
    options.sample_rate = sample_rate;
    host = MakeHost(options);
    model.system = system;
    model.wave_quality = quality;
    host->SetList(M::PN_SYSTEM, system);
    host->SetList(M::PN_WAVE_QUALITY, quality);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetSignal(M::PN_AUDIO_IN, [](int64_t clock, float* out, int32_t n) {
      uint32_t noise = static_cast<uint32_t>(clock) * 2654435761u;
      for (int32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(clock + i) / 44100.0;
        noise = noise * 1664525u + 1013904223u;
        out[i] = static_cast<float>(0.4 * std::sin(2.0 * kPi * 440.0 * t) +
                                    0.3 * std::sin(2.0 * kPi * 1234.5 * t) +
                                    0.1 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
      }
    });
    host->Open();
    for (int32_t pin = 0; pin < M::PN_COUNT; ++pin) {
      if (pin == M::PN_OUT) continue;
      model.Status(pin, pin == M::PN_AUDIO_IN ? STATUS_RUN : STATUS_ONCE);
    }
    host->AddObserver(*this);
  }

  ~ReferenceRig() { host->RemoveObserver(*this); }
  ReferenceRig(const ReferenceRig&) = delete;
  ReferenceRig& operator=(const ReferenceRig&) = delete;

  void BeforeCall(const CallState& call) override {
    const int32_t start = call.start, count = call.count;
    expected.resize(static_cast<size_t>(count));
    model.Process(host->Buffer(M::PN_AUDIO_IN) + start, host->Buffer(M::PN_PREDELAY_IN) + start,
                  host->Buffer(M::PN_PITCH_IN) + start, host->Buffer(M::PN_FEEDBACK_IN) + start,
                  host->Buffer(M::PN_WINDOW_IN) + start, count, expected.data());
    if (probe) probe(true);
  }
  void AfterCall(const CallState& call) override {
    const int32_t start = call.start, count = call.count;
    if (probe) probe(false);
    const float* got = host->Buffer(M::PN_OUT) + start;
    for (int32_t n = 0; n < count; ++n) {
      const float want = expected[static_cast<size_t>(n)];
      const bool both_nan = std::isnan(want) && std::isnan(got[n]);
      if (!both_nan && Bits(got[n]) != Bits(want)) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << "clock " << host->Clock() + n << ": module " << got[n] << ", reference "
                        << want;
        }
      }
    }
    ++calls;
  }

  void Set(int32_t pin, double volts) {
    host->SetVolts(pin, volts);
    model.Status(pin, STATUS_ONCE);
  }
  void Stream(int32_t pin, HostedModule::Signal signal) {
    host->SetSignal(pin, std::move(signal));
    model.Status(pin, STATUS_RUN);
  }
  void List(int32_t pin, int16_t item) {
    if (pin == M::PN_PITCH_MODE) model.pitch_mode = item;
    host->SetList(pin, item);
    model.Status(pin, STATUS_ONCE);
  }
  // Changes a pin's buffer for the rest of the block without any status.
  void Poke(int32_t pin, double volts) {
    float* buffer = host->Buffer(pin);
    std::fill(buffer + host->BlockOffset(), buffer + host->Options().block_size,
              static_cast<float>(volts / 10.0));
  }
  void Run(int64_t n, int32_t call) { host->RunInCalls(n, call); }

  std::unique_ptr<HostedModule> host;
  ReferenceShifter model;
  // Called right before and right after each process call, when set.
  std::function<void(bool before)> probe;
  std::vector<float> expected;
  int64_t mismatches = 0;
  int64_t calls = 0;
};

// One script for every system and quality: pre-delay, feedback, pitch changes
// between calls, window changes (the old spacing for one call), the recompute
// flags (ONCE once, RUN every call, pitch and window ONCE together), calls of
// many sizes.
void RunReferenceScript(ReferenceRig& rig) {
  rig.Set(M::PN_PREDELAY_IN, 5.0);  // 220.5 samples: a tie, rounded to even
  rig.Set(M::PN_FEEDBACK_IN, 3.0);
  rig.Set(M::PN_PITCH_IN, 5.0);
  rig.Run(3000, 64);
  rig.Set(M::PN_PITCH_IN, -3.0);
  rig.Run(1000, 37);
  rig.Set(M::PN_WINDOW_IN, 45.0);
  rig.Run(64, 64);
  rig.Run(1500, 1);
  // Pitch and window ONCE together: the window waits for the next call.
  rig.Set(M::PN_PITCH_IN, 7.0);
  rig.Set(M::PN_WINDOW_IN, 75.0);
  rig.Run(64, 64);
  rig.Poke(M::PN_WINDOW_IN, 30.0);
  rig.Run(64, 64);
  rig.Poke(M::PN_WINDOW_IN, 100.0);  // no status left: not read
  rig.Run(2000, 64);
  // A streaming pitch is read at every call.
  rig.Stream(M::PN_PITCH_IN, [](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      out[i] =
          static_cast<float>(0.2 * std::sin(2.0 * kPi * static_cast<double>(clock + i) / 5000.0));
    }
  });
  rig.Run(3000, 100);
  rig.Set(M::PN_PITCH_IN, 12.0);
  rig.Run(64, 64);
  rig.Poke(M::PN_PITCH_IN, 0.0);
  rig.Run(900, 64);
  rig.Set(M::PN_PREDELAY_IN, 12.0);
  rig.Run(64, 64);
  rig.Poke(M::PN_PREDELAY_IN, 0.0);
  rig.Run(500, 50);
  rig.Stream(M::PN_PREDELAY_IN, [](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
      out[i] = static_cast<float>(1.0 + std::sin(static_cast<double>(clock + i) / 700.0));
  });
  rig.Run(2000, 64);
  rig.Set(M::PN_FEEDBACK_IN, 0.0);
  rig.Run(1000, 128);
  rig.Set(M::PN_FEEDBACK_IN, -5.0);
  rig.Run(1000, 333);
  rig.List(M::PN_PITCH_MODE, M::PM_OCTAVE);
  rig.Set(M::PN_PITCH_IN, 0.5);
  rig.Run(1500, 64);
  rig.List(M::PN_PITCH_MODE, M::PM_RATIO);
  rig.Set(M::PN_PITCH_IN, 1.5);
  rig.Run(1500, 17);
  rig.List(M::PN_WAVE_QUALITY, rig.model.wave_quality);  // phase back to 0.5
  rig.Run(1000, 64);
  // 40 ms: W = 882, so right after a phase reset x = 0.5 W = 441 sits exactly
  // on a step of the floor.
  rig.List(M::PN_PITCH_MODE, M::PM_SEMITONE);
  rig.Set(M::PN_PITCH_IN, 3.0);
  rig.Set(M::PN_WINDOW_IN, 40.0);
  rig.List(M::PN_SYSTEM, rig.model.system);
  rig.Run(1000, 64);
}

TEST(Module, ShiftingLoopsMatchTheReferenceOnEverySystemAndQuality) {
  for (int16_t system : {M::SYS_A, M::SYS_B, M::SYS_C, M::SYS_D}) {
    for (int16_t quality : {M::WQ_LOW, M::WQ_HIGH}) {
      SCOPED_TRACE("system " + std::to_string(system) + " quality " + std::to_string(quality));
      ReferenceRig rig(system, quality);
      RunReferenceScript(rig);
      EXPECT_EQ(rig.mismatches, 0);
      EXPECT_GT(rig.calls, 1500);
    }
  }
}

TEST(Module, TapsPastTheLineWrapOntoRecentSamplesAtEveryRate) {
  // The largest Pre-Delay and Window with a moving phase: at 48 kHz the
  // deepest cell read (62400 back) is still inside the line; at 96 kHz the
  // offsets past 65536 wrap onto recent samples (96000 back is 30464 back).
  struct Case {
    float sample_rate;
    int16_t system;
    int16_t quality;
  };
  const Case cases[] = {{48000.0f, M::SYS_A, M::WQ_HIGH},
                        {48000.0f, M::SYS_D, M::WQ_LOW},
                        {96000.0f, M::SYS_C, M::WQ_HIGH},
                        {96000.0f, M::SYS_B, M::WQ_LOW}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.sample_rate) + " system " + std::to_string(c.system));
    ReferenceRig rig(c.system, c.quality, c.sample_rate);
    rig.Set(M::PN_PREDELAY_IN, 1000.0);
    rig.Set(M::PN_WINDOW_IN, 300.0);
    rig.Set(M::PN_PITCH_IN, 5.0);
    rig.Set(M::PN_FEEDBACK_IN, 2.0);
    rig.Run(140000, 256);
    rig.Set(M::PN_PITCH_IN, -7.0);
    rig.Run(30000, 64);
    EXPECT_EQ(rig.mismatches, 0);
  }
}

TEST(Module, ImpulseComesBackFromTheWrappedPreDelayAt96kHz) {
  // Rate 0, phase 0.5, 1 ms window (W = S = 48, so k = 24, d = 0), Pre-Delay
  // 1000 ms: P = 96000, and the near tap reads 96000 + 24 modulo 65536 =
  // 30488 back, the far tap 48 further.
  HostOptions options;
  options.sample_rate = 96000.0f;
  auto host = MakeHost(options);
  host->SetList(M::PN_SYSTEM, M::SYS_A);
  host->SetList(M::PN_WAVE_QUALITY, M::WQ_LOW);
  host->SetList(M::PN_ACTIVE, 1);
  host->SetVolts(M::PN_PREDELAY_IN, 1000.0);
  host->SetVolts(M::PN_WINDOW_IN, 1.0);
  host->Open();
  host->Run(64);  // the first call spaces the taps by 0
  host->SetStream(M::PN_AUDIO_IN, kImpulse, 2);
  const std::vector<float> out = RunOut(*host, 40000, 256);
  for (size_t n = 0; n < out.size(); ++n) {
    const float want = n == 30488 ? 0.9375f : n == 30536 ? 0.5f : 0.0f;
    ASSERT_EQ(out[n], want) << "sample " << n;
  }
}

TEST(Module, ControlPinsAreReadOnlyAtACallsFirstSample) {
  // Feedback, window, pitch and pre-delay all change from sample to sample
  // inside every call; the reference reads only each call's first sample.
  ReferenceRig rig(M::SYS_A, M::WQ_HIGH);
  const auto wobble = [](double centre, double depth, double period) {
    return [=](int64_t clock, float* out, int32_t n) {
      for (int32_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(
            (centre + depth * std::sin(2.0 * kPi * static_cast<double>(clock + i) / period)) /
            10.0);
      }
    };
  };
  rig.Stream(M::PN_FEEDBACK_IN, wobble(0.0, 6.0, 97.0));
  rig.Stream(M::PN_WINDOW_IN, wobble(60.0, 40.0, 131.0));
  rig.Run(4000, 64);
  rig.Stream(M::PN_PITCH_IN, wobble(0.0, 7.0, 53.0));
  rig.Stream(M::PN_PREDELAY_IN, wobble(20.0, 10.0, 71.0));
  rig.Run(4000, 100);
  EXPECT_EQ(rig.mismatches, 0);
  EXPECT_GT(rig.calls, 90);
}

TEST(Module, GateResetWhileThePhaseMovesLeavesPhaseAndWritePositionAlone) {
  ReferenceRig rig(M::SYS_C, M::WQ_HIGH);
  rig.Set(M::PN_PITCH_IN, 5.0);
  rig.Set(M::PN_FEEDBACK_IN, 3.0);
  rig.Run(3000, 64);
  const Module* module = static_cast<const Module*>(rig.host->Block()->module_object);
  for (int reset = 0; reset < 3; ++reset) {
    rig.Run(777, 37);
    const double phase = module->Phase();
    const int32_t write_pos = module->WritePosition();
    ASSERT_NE(phase, 0.5);
    rig.host->SetValue(M::PN_GATE_IN, 1.0f);
    rig.model.GateReset();
    EXPECT_EQ(module->Phase(), phase) << "reset " << reset;
    EXPECT_EQ(module->WritePosition(), write_pos) << "reset " << reset;
    EXPECT_EQ(module->Phase(), rig.model.Phase()) << "reset " << reset;
    rig.host->SetValue(M::PN_GATE_IN, 0.0f);
  }
  // From the cleared line on, the output still follows the unreset phase.
  rig.Run(3000, 64);
  EXPECT_EQ(rig.mismatches, 0);
}

TEST(Module, CallersFlushToZeroHoldsInsideTheLoop) {
  // A denormal input goes through the loop's arithmetic: with the caller's
  // flush-to-zero on, the output is exactly zero; without it, it is not.
  for (bool flush : {false, true}) {
    auto host = MakeHost();
    host->SetList(M::PN_SYSTEM, M::SYS_C);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetValue(M::PN_AUDIO_IN, FromBits(0x00400000u));  // half the smallest normal
    host->Open();
    const unsigned saved = _mm_getcsr();
    if (flush) _mm_setcsr(saved | _MM_FLUSH_ZERO_ON);
    const std::vector<float> out = RunOut(*host, 4096, 64);
    _mm_setcsr(saved);
    const auto zero = [](float x) { return x == 0.0f; };
    EXPECT_EQ(std::all_of(out.begin() + 2048, out.end(), zero), flush) << "flush " << flush;
  }
}

TEST(Module, PitchShiftModeChangeLeavesAStreamingPitchRecomputedAtEveryCall) {
  ReferenceRig rig(M::SYS_A, M::WQ_HIGH);
  rig.Stream(M::PN_PITCH_IN, [](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      out[i] =
          static_cast<float>(0.05 * std::sin(2.0 * kPi * static_cast<double>(clock + i) / 3000.0));
    }
  });
  rig.Run(640, 64);
  rig.List(M::PN_PITCH_MODE, M::PM_OCTAVE);
  rig.Run(3000, 64);
  EXPECT_EQ(rig.mismatches, 0);
}

TEST(Module, StatusStopOnAnInputCountsAsOneRecomputeWithItsValueThen) {
  const int32_t controls[] = {M::PN_PREDELAY_IN, M::PN_PITCH_IN, M::PN_WINDOW_IN};
  const double volts[] = {12.0, 5.0, 30.0};
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE("pin " + std::to_string(controls[c]));
    ReferenceRig rig(M::SYS_C, M::WQ_HIGH);
    rig.Set(M::PN_PITCH_IN, -3.0);
    rig.Run(3000, 64);
    // The value changes for the rest of this block only: the one recompute
    // takes it, and the later calls keep it although the buffer goes back.
    rig.Poke(controls[c], volts[c]);
    rig.host->SendPinStatus(controls[c], STATUS_STOP);
    rig.model.Status(controls[c], STATUS_STOP);
    rig.Run(3000, 64);
    EXPECT_EQ(rig.mismatches, 0);
  }
  // Audio: a stopped input lets the bypass sleep, as a static one does.
  auto host = MakeHost();
  host->SetList(M::PN_SYSTEM, M::SYS_BYPASS);
  host->SetList(M::PN_ACTIVE, 1);
  host->SetSignal(M::PN_AUDIO_IN, [](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>((clock + i) % 7) * 0.1f;
  });
  host->Open();
  host->RunInCalls(2048, 256);
  EXPECT_EQ(host->Record().sleep_requests, 0);
  host->SendPinStatus(M::PN_AUDIO_IN, STATUS_STOP);
  host->RunInCalls(2048, 256);
  EXPECT_GT(host->Record().sleep_requests, 0);
}

TEST(Module, OutputDoesNotDependOnHowTheHostSplitsItsBlocks) {
  // Each call advances the phase one step per sample, so calls of 64, 32, 7
  // or 1 sample give the same output (up to the rounding of the phase sums).
  std::vector<std::vector<float>> outputs;
  for (int32_t call : {64, 32, 7, 1}) {
    auto host = MakeHost();
    host->SetList(M::PN_SYSTEM, M::SYS_A);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetVolts(M::PN_PITCH_IN, 12.0);
    host->SetVolts(M::PN_FEEDBACK_IN, 2.0);
    host->SetSignal(M::PN_AUDIO_IN, [](int64_t clock, float* out, int32_t n) {
      for (int32_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(clock + i) * 0.0613));
      }
    });
    host->Open();
    outputs.push_back(RunOut(*host, 8192, call));
  }
  for (size_t k = 1; k < outputs.size(); ++k) {
    double worst = 0.0;
    for (size_t n = 0; n < outputs[0].size(); ++n) {
      worst = std::max(worst, static_cast<double>(std::fabs(outputs[k][n] - outputs[0][n])));
    }
    EXPECT_LT(worst, 1e-6) << "split " << k;
  }
}

TEST(Module, CallersRoundingModeAndFlushToZeroSurviveEveryProcessCall) {
  const unsigned saved = _mm_getcsr();
  // Round up, flush-to-zero and denormals-are-zero, all exceptions masked.
  const unsigned caller = (saved & ~0x6000u) | 0x4000u | 0x8000u | 0x0040u | 0x1F80u;
  int64_t changed = 0;
  int64_t mismatches = 0;
  int64_t calls = 0;
  unsigned after = 0;
  {
    // Opened in the default mode; processed, as by another thread, in the caller's.
    ReferenceRig rig(M::SYS_C, M::WQ_HIGH);
    _mm_setcsr(caller);
    unsigned before_call = 0;
    rig.probe = [&](bool before) {
      if (before) {
        before_call = _mm_getcsr();
      } else if (_mm_getcsr() != before_call) {
        ++changed;
      }
    };
    rig.Set(M::PN_PITCH_IN, -7.0);
    rig.Set(M::PN_FEEDBACK_IN, 4.0);
    rig.Run(3000, 64);
    rig.Run(1000, 1);
    mismatches = rig.mismatches;
    calls = rig.calls;
    after = _mm_getcsr();
    _mm_setcsr(saved);
  }
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(after & 0xFFC0u, caller & 0xFFC0u);
  // The loop's floors stay floors whatever the caller's rounding.
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(calls, 1000);
}

// ---------------------------------------------------------------------------
// Bad control values and bad samples: the module stays defined and recovers.

TEST(Module, RecoversFromControlValuesOutOfRangeAndBadSamples) {
  struct Case {
    const char* what;
    int32_t pin;
    float value;
    bool finite_meanwhile;  // output stays finite while the value holds (now all of them)
  };
  const Case cases[] = {
      {"window 0", M::PN_WINDOW_IN, 0.0f, true},
      {"window NaN", M::PN_WINDOW_IN, kNaN, true},
      {"window +inf", M::PN_WINDOW_IN, kInf, true},
      {"window 1e30", M::PN_WINDOW_IN, 1e30f, true},
      {"window -1e30", M::PN_WINDOW_IN, -1e30f, true},
      {"window negative", M::PN_WINDOW_IN, -0.6f, true},
      {"pitch NaN", M::PN_PITCH_IN, kNaN, true},
      {"pitch +inf", M::PN_PITCH_IN, kInf, true},
      {"pitch -inf", M::PN_PITCH_IN, -kInf, true},
      {"pitch 1e30", M::PN_PITCH_IN, 1e30f, true},
      {"pitch -1e30", M::PN_PITCH_IN, -1e30f, true},
      {"pre-delay NaN", M::PN_PREDELAY_IN, kNaN, true},
      {"pre-delay 1e30", M::PN_PREDELAY_IN, 1e30f, true},
      {"pre-delay -1e30", M::PN_PREDELAY_IN, -1e30f, true},
      {"pre-delay negative", M::PN_PREDELAY_IN, -3.0f, true},
      {"feedback NaN", M::PN_FEEDBACK_IN, kNaN, true},
      {"feedback 1e30", M::PN_FEEDBACK_IN, 1e30f, true},
      {"audio NaN", M::PN_AUDIO_IN, kNaN, true},
      {"audio inf", M::PN_AUDIO_IN, kInf, true},
  };
  auto sine = [](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      out[i] = static_cast<float>(
          0.5 * std::sin(2.0 * kPi * 300.0 * static_cast<double>(clock + i) / 44100.0));
    }
  };
  for (const Case& c : cases) {
    auto host = MakeHost();
    host->SetList(M::PN_SYSTEM, M::SYS_A);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetVolts(M::PN_PITCH_IN, 5.0);
    host->SetSignal(M::PN_AUDIO_IN, sine);
    host->Open();
    host->Run(2048);
    const float normal = host->Buffer(c.pin)[0];  // a held value fills the block
    host->SetValue(c.pin, c.value);
    const std::vector<float> meanwhile = RunOut(*host, 512, 64);
    if (c.finite_meanwhile) {
      EXPECT_TRUE(std::all_of(meanwhile.begin(), meanwhile.end(), [](float x) {
        return std::isfinite(x);
      })) << c.what;
    }
    if (c.pin == M::PN_AUDIO_IN) {
      host->SetSignal(M::PN_AUDIO_IN, sine);
    } else {
      host->SetValue(c.pin, normal);
    }
    host->Run(8192);  // the bad cells age past every tap
    const std::vector<float> after = RunOut(*host, 2048, 64);
    double energy = 0.0;
    bool finite = true;
    for (float x : after) {
      finite = finite && std::isfinite(x);
      energy += static_cast<double>(x) * x;
    }
    EXPECT_TRUE(finite) << c.what;
    EXPECT_GT(energy / static_cast<double>(after.size()), 0.01) << c.what;
  }
}

TEST(Module, RunawayFeedbackGrowsToTheCellLimitAndTheOutputStaysFinite) {
  // Loud input and a loop gain past 1 (feedback 9 V and up, the weights adding
  // up to more than 1): the line grows as it always did, but stops at the cell
  // limit instead of overflowing to infinity and NaN.
  struct Case {
    int16_t system;
    int16_t quality;
    double feedback_volts;
    bool reaches_limit;  // within the 10 s (negative gains grow more slowly)
  };
  const Case cases[] = {
      {M::SYS_A, M::WQ_HIGH, 9.0, true},    {M::SYS_A, M::WQ_LOW, 10.0, true},
      {M::SYS_B, M::WQ_HIGH, -10.0, false}, {M::SYS_C, M::WQ_LOW, 9.5, true},
      {M::SYS_C, M::WQ_HIGH, -9.0, false},  {M::SYS_D, M::WQ_LOW, 10.0, true},
      {M::SYS_A, M::WQ_HIGH, 1e31, true},   {M::SYS_B, M::WQ_LOW, -1e31, true},
  };
  const double limit = DualWindowShifter::kCellLimit;
  for (const Case& c : cases) {
    const std::string what = "system " + std::to_string(c.system) + " quality " +
                             std::to_string(c.quality) + " feedback " +
                             std::to_string(c.feedback_volts) + " V";
    auto host = MakeHost();
    host->SetList(M::PN_SYSTEM, c.system);
    host->SetList(M::PN_WAVE_QUALITY, c.quality);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetVolts(M::PN_PITCH_IN, 0.3);
    host->SetVolts(M::PN_WINDOW_IN, 20.0);
    host->SetVolts(M::PN_FEEDBACK_IN, c.feedback_volts);
    host->SetSignal(M::PN_AUDIO_IN, [](int64_t clock, float* out, int32_t n) {
      for (int32_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(0.9 * std::sin(static_cast<double>(clock + i) * 0.05));
      }
    });
    host->Open();
    const std::vector<float> out = RunOut(*host, 10 * 44100, 256);
    double peak = 0.0;
    bool finite = true;
    for (float x : out) {
      finite = finite && std::isfinite(x);
      peak = std::max(peak, std::fabs(static_cast<double>(x)));
    }
    EXPECT_TRUE(finite) << what;
    // Taps of at most the limit, weights of at most 1 each.
    EXPECT_LE(peak, 2.0 * limit) << what;
    if (c.reaches_limit) {
      EXPECT_GE(peak, 0.5 * limit) << what << ": the feedback still grows";
    }
  }
}

TEST(Module, HugeWindowsAndSampleRatesKeepEachTapBetweenItsTwoCells) {
  // A window or a sample rate of 1e30 puts the taps far past the line; each
  // interpolated tap still lies between the two cells it reads, so the output
  // stays within the input's peak times the weights' sum (System A: below 1.5).
  struct Case {
    const char* what;
    float sample_rate;
    float window;
  };
  const Case cases[] = {
      {"window 1e30", 44100.0f, 1e30f},  {"window -1e30", 44100.0f, -1e30f},
      {"window +inf", 44100.0f, kInf},   {"window -inf", 44100.0f, -kInf},
      {"sample rate 1e30", 1e30f, 6.0f}, {"sample rate +inf", kInf, 6.0f},
  };
  constexpr double kPeak = 0.5;
  for (const Case& c : cases) {
    HostOptions options;
    options.sample_rate = c.sample_rate;
    auto host = MakeHost(options);
    host->SetList(M::PN_SYSTEM, M::SYS_A);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetVolts(M::PN_PITCH_IN, 5.0);
    host->SetValue(M::PN_WINDOW_IN, c.window);
    host->SetValue(M::PN_AUDIO_IN, static_cast<float>(kPeak));
    host->Open();
    const std::vector<float> out = RunOut(*host, 8192, 64);
    double worst = 0.0;
    for (float x : out) worst = std::isfinite(x) ? std::max(worst, std::fabs(double{x})) : kInf;
    EXPECT_LE(worst, 1.5 * kPeak) << c.what;
  }
}

TEST(Module, HugePhaseStepsKeepTheOutputFiniteAndWithinTheInputsScale) {
  // A tiny window or an extreme pitch makes the phase step many whole turns a
  // sample. The output still stays within the input's peak times the largest
  // sum of the weights (System A: g + 1 - g^4, below 1.5).
  struct Case {
    const char* what;
    int16_t mode;
    float pitch;
    float window;
  };
  const Case cases[] = {
      {"+12 semitones, window 1e-12", M::PM_SEMITONE, 1.2f, 1e-12f},
      {"-12 semitones, window 1e-12", M::PM_SEMITONE, -1.2f, 1e-12f},
      {"+30 octaves, window 1 ms", M::PM_OCTAVE, 3.0f, 0.1f},
  };
  constexpr double kPeak = 0.5;
  for (const Case& c : cases) {
    for (int16_t quality : {M::WQ_LOW, M::WQ_HIGH}) {
      auto host = MakeHost();
      host->SetList(M::PN_SYSTEM, M::SYS_A);
      host->SetList(M::PN_WAVE_QUALITY, quality);
      host->SetList(M::PN_ACTIVE, 1);
      host->SetList(M::PN_PITCH_MODE, c.mode);
      host->SetValue(M::PN_PITCH_IN, c.pitch);
      host->SetValue(M::PN_WINDOW_IN, c.window);
      host->SetSignal(M::PN_AUDIO_IN, [](int64_t clock, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
          out[i] = static_cast<float>(
              kPeak * std::sin(2.0 * kPi * 300.0 * static_cast<double>(clock + i) / 44100.0));
        }
      });
      host->Open();
      const std::vector<float> out = RunOut(*host, 4096, 64);
      double worst = 0.0;
      for (float x : out) worst = std::isfinite(x) ? std::max(worst, std::fabs(double{x})) : kInf;
      EXPECT_LE(worst, 1.5 * kPeak) << c.what << ", quality " << quality;
    }
  }
}

// ---------------------------------------------------------------------------
// Measured pitch: the strongest line of the output near the target frequency.

// |X(f)| of the Hann-windowed samples, by direct summation.
double Magnitude(const std::vector<float>& x, double frequency, double rate) {
  const size_t n = x.size();
  const std::complex<double> step = std::polar(1.0, -2.0 * kPi * frequency / rate);
  std::complex<double> turn = 1.0;
  std::complex<double> sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w =
        0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
    sum += static_cast<double>(x[i]) * w * turn;
    turn *= step;
  }
  return std::abs(sum);
}

double PeakFrequency(const std::vector<float>& x, double rate, double guess, double span) {
  const double bin = rate / static_cast<double>(x.size());
  double best = guess;
  double best_magnitude = -1.0;
  for (double f = guess - span; f <= guess + span; f += bin / 4.0) {
    const double m = Magnitude(x, f, rate);
    if (m > best_magnitude) {
      best_magnitude = m;
      best = f;
    }
  }
  // Golden-section search of the maximum within a quarter bin either side.
  double lo = best - bin / 4.0;
  double hi = best + bin / 4.0;
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = hi - ratio * (hi - lo);
  double b = lo + ratio * (hi - lo);
  double ma = Magnitude(x, a, rate);
  double mb = Magnitude(x, b, rate);
  while (hi - lo > 1e-5) {
    if (ma > mb) {
      hi = b;
      b = a;
      mb = ma;
      a = hi - ratio * (hi - lo);
      ma = Magnitude(x, a, rate);
    } else {
      lo = a;
      a = b;
      ma = mb;
      b = lo + ratio * (hi - lo);
      mb = Magnitude(x, b, rate);
    }
  }
  return (lo + hi) / 2.0;
}

TEST(Module, ShiftedSineLandsWithinATenthOfACentOfTheTarget) {
  struct Case {
    int16_t mode;
    double volts;
    double ratio;
    int32_t call;
  };
  const Case cases[] = {
      {M::PM_SEMITONE, 7.0, std::pow(2.0, 7.0 / 12.0), 64},
      {M::PM_SEMITONE, 7.0, std::pow(2.0, 7.0 / 12.0), 1},
      {M::PM_SEMITONE, 12.0, 2.0, 64},
      {M::PM_SEMITONE, 12.0, 2.0, 1},
      {M::PM_SEMITONE, -12.0, 0.5, 64},
      {M::PM_SEMITONE, -12.0, 0.5, 1},
      {M::PM_OCTAVE, 1.0, 2.0, 64},
      {M::PM_OCTAVE, -1.0, 0.5, 64},
      {M::PM_RATIO, 2.0, 2.0, 64},
      {M::PM_RATIO, 0.5, 0.5, 64},
  };
  constexpr double kRate = 44100.0;
  // With the default 60 ms window the taps lie S = 1323 apart; 13 periods of
  // the input fit in it, so the strongest line of the comb is the target.
  const double input = 13.0 * kRate / 1323.0;
  constexpr int64_t kSettle = 4096;
  constexpr int64_t kAnalysed = 32768;
  for (const Case& c : cases) {
    auto host = MakeHost();
    host->SetList(M::PN_SYSTEM, M::SYS_A);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetList(M::PN_PITCH_MODE, c.mode);
    host->SetVolts(M::PN_PITCH_IN, c.volts);
    host->SetSignal(M::PN_AUDIO_IN, [input](int64_t clock, float* out, int32_t n) {
      for (int32_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(
            0.5 * std::sin(2.0 * kPi * input * static_cast<double>(clock + i) / kRate));
      }
    });
    host->Open();
    host->RunInCalls(kSettle, c.call);
    const std::vector<float> out = RunOut(*host, kAnalysed, c.call);
    const double target = input * c.ratio;
    const double found = PeakFrequency(out, kRate, target, 12.0);
    const double cents = 1200.0 * std::log2(found / target);
    EXPECT_LT(std::fabs(cents), 0.1) << "mode " << c.mode << ", " << c.volts << " V, calls of "
                                     << c.call << ": " << found << " Hz for " << target << " Hz";
  }
}

// ---------------------------------------------------------------------------
// Pins, and the points the host leaves open.

TEST(Module, DescribesItsTwelvePinsAndWritesOnlyTheirFields) {
  struct Row {
    const char* label;
    int32_t direction;
    int32_t datatype;
    const char* default_text;  // null: not written
    const char* type_detail;   // null: not written
    bool has_flags;
  };
  const Row rows[M::PN_COUNT] = {
      {"Audio", DR_IN, DT_FSAMPLE, "0", nullptr, true},
      {"Pre-Delay (ms)", DR_IN, DT_FSAMPLE, "0.000", "1000,0,1000,0", false},
      {"Pitch Shift", DR_IN, DT_FSAMPLE, "0.000", "2,-3,2,-3", false},
      {"Feedback (+/-10)", DR_IN, DT_FSAMPLE, "0.000", nullptr, false},
      {"Window (ms)", DR_IN, DT_FSAMPLE, "60.000", "300,1,300,1", false},
      {"Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, false},
      {"System", DR_IN, DT_LIST, "0", "Bypass,A,B,C,D", false},
      {"Wave Quality", DR_IN, DT_LIST, "1", "Low,High", false},
      {"Pitch Shift Mode", DR_IN, DT_LIST, "1", "Octave,Semitone,Ratio", false},
      {"Active", DR_IN, DT_LIST, "0", "OFF,ON", false},
      {"Midi_to_CV:Mono Mode(Poly Reset)", DR_IN, DT_LIST, "0", "On=1,Off=0", false},
      {"Midi_to_CV:Gate(Poly Reset)", DR_IN, DT_FSAMPLE, "0", nullptr, false},
  };
  auto host = MakeHost();
  static const char kMark[] = "untouched";
  for (int32_t i = 0; i < M::PN_COUNT; ++i) {
    SEPinProperties p;
    std::memset(&p, 0, sizeof p);
    p.default_text = kMark;
    p.type_detail = kMark;
    p.flags = 0xDEAD;
    p.reserved = 77;
    ASSERT_EQ(host->Dispatch(MD_DESCRIBE_PIN, i, 0, &p), 1) << i;
    const Row& r = rows[i];
    EXPECT_STREQ(p.label, r.label);
    EXPECT_EQ(p.direction, r.direction) << r.label;
    EXPECT_EQ(p.datatype, r.datatype) << r.label;
    EXPECT_NE(p.value_address, nullptr) << r.label;
    EXPECT_STREQ(p.default_text, r.default_text != nullptr ? r.default_text : kMark) << r.label;
    EXPECT_STREQ(p.type_detail, r.type_detail != nullptr ? r.type_detail : kMark) << r.label;
    EXPECT_EQ(p.flags, r.has_flags ? 0x200u : 0xDEADu) << r.label;
    EXPECT_EQ(p.reserved, 77) << r.label;
  }
  for (int32_t index : {12, 13, -1}) {
    unsigned char record[sizeof(SEPinProperties)];
    std::memset(record, 0x5A, sizeof record);
    EXPECT_EQ(host->Dispatch(MD_DESCRIBE_PIN, index, 0, record), 0) << index;
    EXPECT_TRUE(std::all_of(record, record + sizeof record, [](unsigned char b) {
      return b == 0x5A;
    })) << index;
  }
}

TEST(Module, SystemSelectedBeforeActiveAllocatesStaysSilentUntilThen) {
  HostOptions options;
  options.initial_statuses = false;
  auto host = MakeHost(options);
  host->SetList(M::PN_SYSTEM, M::SYS_B);
  host->SetList(M::PN_ACTIVE, 1);
  host->SetStream(M::PN_AUDIO_IN, kImpulse, 2);
  host->Open();
  // The list reads ON, but Active's own status has not come: no line yet.
  host->SendPinStatus(M::PN_FEEDBACK_IN, STATUS_ONCE);
  EXPECT_EQ(OutStatuses(*host), std::vector<int32_t>{STATUS_ONCE});
  const std::vector<float> silent = RunOut(*host, 256, 64);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float x) { return Bits(x) == 0; }));
  host->SendPinStatus(M::PN_ACTIVE, STATUS_ONCE);
  EXPECT_EQ(OutStatuses(*host).back(), STATUS_RUN);
  host->SetValue(M::PN_AUDIO_IN, 1.0f);
  const std::vector<float> running = RunOut(*host, 4096, 64);
  EXPECT_GT(std::fabs(running.back()), 0.5f);
  EXPECT_TRUE(host->Record().violations.empty());
}

TEST(Module, SilenceForAMissingLineReportsStreamingAgainWhenBypassTakesOver) {
  HostOptions options;
  options.initial_statuses = false;
  auto host = MakeHost(options);
  host->SetList(M::PN_SYSTEM, M::SYS_A);
  host->SetList(M::PN_ACTIVE, 1);
  host->SetValue(M::PN_AUDIO_IN, 0.25f);
  host->Open();
  // Active reads ON, but its own status has not allocated the line yet.
  host->SendPinStatus(M::PN_SYSTEM, STATUS_ONCE);
  host->SendPinStatus(M::PN_FEEDBACK_IN, STATUS_ONCE);
  EXPECT_EQ(OutStatuses(*host), (std::vector<int32_t>{STATUS_ONCE, STATUS_ONCE}));
  host->Run(256);
  host->SetList(M::PN_SYSTEM, M::SYS_BYPASS);
  EXPECT_EQ(OutStatuses(*host).back(), STATUS_RUN);
  const std::vector<float> out = RunOut(*host, 256, 64);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.25f; }));
  // Streaming already reported: further statuses send nothing more.
  const size_t sent = OutStatuses(*host).size();
  host->SendPinStatus(M::PN_FEEDBACK_IN, STATUS_ONCE);
  host->SetList(M::PN_SYSTEM, M::SYS_BYPASS);
  EXPECT_EQ(OutStatuses(*host).size(), sent);
  EXPECT_TRUE(host->Record().violations.empty());
}

TEST(Module, HostWithFewerPinsIsNeverIndexedPastThem) {
  for (int32_t reported : {0, 3, 5, 6, 10, 11}) {
    HostOptions options;
    options.reported_pin_count = reported;
    auto host = MakeHost(options);
    host->SetList(M::PN_SYSTEM, M::SYS_A);
    host->SetList(M::PN_ACTIVE, 1);
    host->SetValue(M::PN_AUDIO_IN, 0.5f);
    host->Open();
    host->RunInCalls(4096, 256);
    for (const HostRecord::Status& s : host->Record().statuses) {
      EXPECT_LT(s.pin, reported) << "reported " << reported;
    }
    EXPECT_TRUE(host->Record().violations.empty()) << "reported " << reported;
    if (reported >= 10) {
      // Active and all the signal pins are there: the module runs.
      EXPECT_EQ(OutStatuses(*host).back(), STATUS_RUN) << "reported " << reported;
      EXPECT_GT(std::fabs(host->Buffer(M::PN_OUT)[100]), 0.1f) << "reported " << reported;
    }
  }
}

// A host of its own that holds only the first `held` pins: it answers the pin
// count with that, writes the members of those pins only (the others keep
// what the module gave them) and sends statuses on those pins only, outputs
// included. Every pin buffer it lends has a tagged guard on either side.
class FewPinsHost {
 public:
  static constexpr int32_t kBlock = 256;
  static constexpr int32_t kGuard = 64;
  static constexpr uint32_t kTag = 0x7FC0DEADu;

  explicit FewPinsHost(int32_t held) : m_held(held) {
    s_current = this;
    for (auto& buffer : m_buffers) buffer.assign(kBlock + 2 * kGuard, FromBits(kTag));
    m_block = static_cast<SEModuleHostBlock*>(
        ShifterLibrary().MakeModule(0, MK_SIGNAL, &FewPinsHost::Callback, 0));
  }
  ~FewPinsHost() {
    if (m_block != nullptr) Dispatch(MD_CLOSE);
    s_current = nullptr;
  }

  void Open() {
    Dispatch(MD_SET_SAMPLE_RATE, 0, nullptr, 44100.0f);
    Dispatch(MD_SET_BLOCK_SIZE, kBlock);
    Dispatch(MD_OPEN);
    const int16_t lists[M::PN_COUNT] = {0, 0, 0, 0, 0, 0, M::SYS_A, M::WQ_HIGH, M::PM_SEMITONE,
                                        1, 0, 0};
    for (int32_t pin = 0; pin < m_held; ++pin) {
      SEPinProperties p;
      std::memset(&p, 0, sizeof p);
      ASSERT_EQ(Dispatch(MD_DESCRIBE_PIN, 0, &p, 0.0f, pin), 1) << pin;
      if (p.datatype == DT_FSAMPLE) {
        *static_cast<float**>(p.value_address) = Buffer(pin);
        const float value = pin == M::PN_AUDIO_IN ? 0.5f : pin == M::PN_WINDOW_IN ? 6.0f : 0.0f;
        std::fill(Buffer(pin), Buffer(pin) + kBlock, value);
      } else {
        *static_cast<int16_t*>(p.value_address) = lists[pin];
      }
    }
    for (int32_t pin = 0; pin < m_held; ++pin) {
      ModuleEvent event;
      std::memset(&event, 0, sizeof event);
      event.time_stamp = m_clock;
      event.event_type = ET_PIN_STATUS;
      event.arg_a = pin == M::PN_AUDIO_IN ? STATUS_RUN : STATUS_ONCE;
      event.arg_ptr = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
      m_block->event_entry(m_block->module_object, &event);
    }
  }

  void Run(int32_t calls) {
    for (int32_t c = 0; c < calls; ++c) {
      for (int32_t at = 0; at < kBlock; at += 64) {
        m_block->process_entry(m_block->module_object, at, 64);
        m_clock += 64;
      }
    }
  }

  float* Buffer(int32_t pin) { return m_buffers[pin].data() + kGuard; }
  bool GuardsIntact() const {
    for (const auto& buffer : m_buffers) {
      for (int32_t i = 0; i < kGuard; ++i) {
        if (Bits(buffer[i]) != kTag || Bits(buffer[kGuard + kBlock + i]) != kTag) return false;
      }
    }
    return true;
  }

  std::vector<int32_t> status_pins;  // pins the module sent a status on

 private:
  intptr_t Dispatch(int32_t opcode, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f,
                    int32_t index = 0) {
    return m_block->dispatch_entry(m_block, opcode, index, value, ptr, opt);
  }
  static intptr_t SE_CDECL Callback(void*, int32_t opcode, int32_t index, int32_t, void*, float) {
    FewPinsHost* host = s_current;
    switch (opcode) {
      case HC_PIN_STATUS:
        host->status_pins.push_back(index);
        return 0;
      case HC_SAMPLE_CLOCK:
        return host->m_clock;
      case HC_PIN_COUNT:
        return host->m_held;
      default:
        return 0;  // no buffer of its own for any pin, buffer clock 0
    }
  }

  static inline FewPinsHost* s_current = nullptr;
  int32_t m_held;
  int32_t m_clock = 0;
  SEModuleHostBlock* m_block = nullptr;
  std::vector<float> m_buffers[M::PN_COUNT];
};

TEST(Module, HostHoldingFewerPinsLeavesTheUnheldMembersUnsetAndStillNothingBreaks) {
  for (int32_t held = 0; held <= M::PN_COUNT; ++held) {
    SCOPED_TRACE("pins held " + std::to_string(held));
    FewPinsHost host(held);
    host.Open();
    host.Run(16);
    EXPECT_TRUE(host.GuardsIntact());
    for (int32_t pin : host.status_pins) EXPECT_LT(pin, held);
    if (held > M::PN_ACTIVE) {
      // Active and every signal pin held: the module shifts and reports so.
      ASSERT_FALSE(host.status_pins.empty());
      const float* out = host.Buffer(M::PN_OUT);
      EXPECT_TRUE(
          std::all_of(out, out + FewPinsHost::kBlock, [](float x) { return std::isfinite(x); }));
      EXPECT_GT(std::fabs(out[FewPinsHost::kBlock - 1]), 0.1f);
    }
  }
}

}  // namespace
