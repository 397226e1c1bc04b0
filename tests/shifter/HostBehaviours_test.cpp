// The pitch shifter under every host the host contract allows: its output
// bits do not depend on the host's choices (the rate aside, which sets its
// delays), and a host that holds fewer pins never breaks it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BehaviourRender.h"
#include "FloatBits.h"
#include "HostBehaviour.h"
#include "HostedModule.h"
#include "ShifterLibrary.h"
#include "ShifterPins.h"

namespace {

using P = ShifterPins;
constexpr int32_t kBlock = 64;
// Must stay a multiple of 3: each third is then 1000 frames and the three runs fill the output
// exactly. With 3001, the last frame would keep its initial zero.
constexpr int64_t kFrames = 3000;
// Shared by RenderUnder and the late-status test, which expects exactly this many leading samples
// to be zero.
constexpr int32_t kFirstCall = 37;

// Each sample is computed from the clock alone, with no state kept between calls, so the input is
// the same however the host splits its blocks.
void Tone(int64_t clock, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out[i] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(clock + i)));
  }
}

// A ramp from -0.9 up to 0.88 (0.02 * 89 - 0.9) that restarts every 90 samples, so the pitch also
// jumps within a run.
void Sweep(int64_t clock, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = 0.02f * static_cast<float>((clock + i) % 90) - 0.9f;
}

using Render = BehaviourRender;

// Active, a system, a streaming tone and pitch with feedback; the system
// changes a third of the way in and the module is switched off at two thirds.
Render RenderUnder(const HostOptions& behaviour, int16_t system) {
  HostOptions options = behaviour;
  // Overrides whatever block size the behaviour brings, so renders differ only in the host's other
  // choices.
  options.block_size = kBlock;
  // Declared before the host, so it is destroyed after it and outlives its use as an observer.
  CallProbe probe(ProbeOptions::AllChecks());
  HostedModule host(ShifterLibrary(), options);
  host.AddObserver(probe);
  host.SetList(P::PN_SYSTEM, system);
  host.SetList(P::PN_WAVE_QUALITY, P::WQ_HIGH);
  host.SetList(P::PN_ACTIVE, P::ACTIVE_ON);
  host.SetValue(P::PN_PREDELAY_IN, 0.05f);
  host.SetValue(P::PN_WINDOW_IN, 0.3f);
  host.SetValue(P::PN_FEEDBACK_IN, 0.04f);
  host.SetSignal(P::PN_PITCH_IN, Sweep);
  host.SetSignal(P::PN_AUDIO_IN, Tone);
  host.Open();
  std::vector<float> out(kFrames, 0.0f);
  host.RunInCalls(kFrames / 3, kFirstCall, out.data());
  // Picks a system that differs from the current one in every case: D goes to B, anything else to
  // D.
  host.SetList(P::PN_SYSTEM, system == P::SYS_D ? P::SYS_B : P::SYS_D);
  host.RunInCalls(kFrames / 3, 29, out.data() + kFrames / 3);
  host.SetList(P::PN_ACTIVE, P::ACTIVE_OFF);
  host.RunInCalls(kFrames / 3, 51, out.data() + 2 * kFrames / 3);
  return Render::Of(host, probe, std::move(out));
}

std::vector<std::string> NamesWith(const char* prefix) {
  std::vector<std::string> names;
  for (const HostBehaviour& b : HostBehaviour::All()) {
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    if (std::string(b.name).rfind(prefix, 0) == 0) names.push_back(b.name);
  }
  return names;
}

TEST(ShifterUnderEveryHost, OutputBitsAreThePoliteHostsWhateverTheHostChooses) {
  std::vector<std::string> names = {"output-statuses",
                                    "statuses-reversed",
                                    "statuses-shuffled",
                                    "statuses-shuffled-9",
                                    "prefilled-records",
                                    "in-place",
                                    "sleep-ignored",
                                    "clock-wrap",
                                    "in-place+clock-wrap+statuses-reversed+prefilled-records"};
  for (const std::string& name : NamesWith("stack-")) names.push_back(name);
  for (int16_t system : {P::SYS_BYPASS, P::SYS_A, P::SYS_B, P::SYS_C, P::SYS_D}) {
    // The reference is rendered anew for each system, since the system itself changes the output.
    const Render polite = RenderUnder(HostOptions{}, system);
    ASSERT_EQ(polite.fault, "");
    for (const std::string& name : names) {
      SCOPED_TRACE(name + ", system " + std::to_string(system));
      const Render r = RenderSound(name, RenderUnder, system);
      for (int64_t n = 0; n < kFrames; ++n) {
        // Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ, while identical
        // NaNs match.
        ASSERT_EQ(Bits(r.out[n]), Bits(polite.out[n])) << "sample " << n;
      }
    }
  }
}

TEST(ShifterUnderEveryHost, LateStatusesAndAnyRateKeepTheCallsSoundAndTheOutputFinite) {
  std::vector<std::string> names = NamesWith("rate-");
  names.push_back("late-statuses");
  names.push_back("late-statuses+in-place+clock-wrap+rate-44100.5");
  for (int16_t system : {P::SYS_A, P::SYS_D}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + ", system " + std::to_string(system));
      const Render r = RenderSound(name, RenderUnder, system);
      // The prefix test also catches the combined behaviour that starts with late-statuses; the
      // plain rate names check for finite output from sample 0.
      const int64_t from = name.rfind("late-statuses", 0) == 0 ? kFirstCall : 0;
      for (int64_t n = 0; n < from; ++n) ASSERT_EQ(Bits(r.out[n]), 0u) << n;
      for (int64_t n = from; n < kFrames; ++n) ASSERT_TRUE(std::isfinite(r.out[n])) << n;
      // Switched off, it falls silent.
      EXPECT_EQ(r.out.back(), 0.0f);
    }
  }
}

TEST(ShifterUnderEveryHost, AHostHoldingFewerPinsNeverBreaksIt) {
  for (int32_t missing = 1; missing <= P::PN_COUNT; ++missing) {
    SCOPED_TRACE(std::to_string(missing) + " missing");
    const Render r = RenderSound("fewer-pins-" + std::to_string(missing), RenderUnder, P::SYS_A);
    // The pins held are 0 to PN_COUNT - missing - 1. In the last round the bound is 0, so a status
    // on pin 0 or above fails.
    for (const HostRecord::Status& s : r.record.statuses) EXPECT_LT(s.pin, P::PN_COUNT - missing);
    for (float x : r.out) ASSERT_TRUE(std::isfinite(x));
  }
}

}  // namespace
