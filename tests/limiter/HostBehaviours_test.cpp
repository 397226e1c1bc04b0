// The soft limiter under every host the host contract allows: its output bits
// do not depend on the host's choices, and a host that holds fewer pins never
// makes it write through a member the host did not set.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BehaviourRender.h"
#include "FloatBits.h"
#include "HostBehaviour.h"
#include "HostedModule.h"
#include "LimiterLibrary.h"
#include "LimiterPins.h"

namespace {

using P = LimiterPins;
constexpr int32_t kBlock = 64;
constexpr int64_t kFrames = 1000;

// A signal that never holds still, well over the limit at its peaks.
void Swing(int64_t clock, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = 0.013f * static_cast<float>((clock + i) % 61) - 0.4f;
}

void Wobble(int64_t clock, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = 0.1f + 0.002f * static_cast<float>((clock + i) % 11);
}

using Render = BehaviourRender;

// Mode, then the limit (fixed or streaming), a streaming signal; a change of
// mode and limit halfway.
Render RenderUnder(const HostOptions& behaviour, bool streaming_limit) {
  HostOptions options = behaviour;
  options.block_size = kBlock;
  CallProbe probe(ProbeOptions::AllChecks());
  HostedModule host(LimiterLibrary(), options);
  host.AddObserver(probe);
  host.SetList(P::PN_MODE, P::MODE_LIMIT);
  if (streaming_limit) {
    host.SetSignal(P::PN_LIMIT_IN, Wobble);
  } else {
    host.SetValue(P::PN_LIMIT_IN, 0.12f);
  }
  host.SetSignal(P::PN_SIGNAL_IN, Swing);
  host.Open();
  std::vector<float> out(kFrames, 0.0f);
  host.RunInCalls(kFrames / 2, 37, out.data());
  host.SetList(P::PN_MODE, P::MODE_BYPASS);
  host.Run(100, out.data() + kFrames / 2);
  host.SetList(P::PN_MODE, P::MODE_LIMIT);
  host.SetValue(P::PN_LIMIT_IN, 0.05f);
  host.RunInCalls(kFrames / 2 - 100, 23, out.data() + kFrames / 2 + 100);
  return Render::Of(host, probe, std::move(out));
}

TEST(LimiterUnderEveryHost, OutputBitsAreThePoliteHostsWhateverTheHostChooses) {
  // late-statuses: the first call runs before any status; from the first
  // status on, the same bits.
  std::vector<std::string> names = {
      "output-statuses",   "statuses-reversed",
      "statuses-shuffled", "statuses-shuffled-9",
      "prefilled-records", "in-place",
      "sleep-ignored",     "clock-wrap",
      "late-statuses",     "in-place+clock-wrap+statuses-reversed+prefilled-records"};
  for (const HostBehaviour& b : HostBehaviour::All()) {
    const std::string name = b.name;
    if (name.compare(0, 5, "rate-") == 0 || name.compare(0, 6, "stack-") == 0)
      names.push_back(name);
  }
  for (bool streaming_limit : {false, true}) {
    const Render polite = RenderUnder(HostOptions{}, streaming_limit);
    ASSERT_EQ(polite.fault, "");
    for (const std::string& name : names) {
      SCOPED_TRACE(name + (streaming_limit ? ", streaming limit" : ", fixed limit"));
      const Render r = RenderSound(name, RenderUnder, streaming_limit);
      const int64_t from = name == "late-statuses" ? 37 : 0;  // the first call
      for (int64_t n = 0; n < from; ++n) ASSERT_EQ(Bits(r.out[n]), 0u) << n;
      for (int64_t n = from; n < kFrames; ++n) {
        ASSERT_EQ(Bits(r.out[n]), Bits(polite.out[n])) << "sample " << n;
      }
    }
  }
}

TEST(LimiterUnderEveryHost, OffKeepsAskingToSleepAndStaysSilentWhenTheHostIgnoresIt) {
  HostOptions options;
  options.block_size = kBlock;
  options.honour_sleep = false;
  HostedModule host(LimiterLibrary(), options);
  host.SetSignal(P::PN_SIGNAL_IN, Swing);
  host.Open();  // Off by default
  std::vector<float> out(640, 1.0f);
  host.RunInCalls(640, 40, out.data());
  for (float x : out) ASSERT_EQ(Bits(x), 0u);
  EXPECT_EQ(host.Record().process_calls, 24);  // calls of 40, cut at every block's end
  // On every call once a block has passed.
  EXPECT_GE(host.Record().sleep_requests, host.Record().process_calls - 2);
}

TEST(LimiterUnderEveryHost, AHostHoldingFewerPinsLeavesItsMembersAloneAndNothingBreaks) {
  // The unheld members stay null: the limiter must select nothing that
  // writes Out when the host holds no Out, and send no status.
  for (int32_t missing = 1; missing <= P::PN_COUNT; ++missing) {
    for (int16_t mode : {P::MODE_OFF, P::MODE_BYPASS, P::MODE_LIMIT}) {
      SCOPED_TRACE(std::to_string(missing) + " missing, mode " + std::to_string(mode));
      HostOptions options;
      options.block_size = kBlock;
      options.missing_pins = missing;
      CallProbe probe(ProbeOptions::AllChecks());
      HostedModule host(LimiterLibrary(), options);
      host.AddObserver(probe);
      host.SetList(P::PN_MODE, mode);
      host.SetSignal(P::PN_SIGNAL_IN, Swing);
      host.Open();
      std::vector<float> out(300, 1.0f);
      host.RunInCalls(300, 50, out.data());
      host.SetValue(P::PN_LIMIT_IN, 0.3f);
      host.SetList(P::PN_MODE, P::MODE_BYPASS);
      host.Run(100);
      EXPECT_TRUE(host.Record().statuses.empty());
      EXPECT_TRUE(host.Record().violations.empty()) << host.Record().violations[0];
      EXPECT_EQ(probe.FirstFault(), "");
      for (float x : out) ASSERT_EQ(Bits(x), 0u);  // no Out held: nothing for the host
    }
  }
}

}  // namespace
