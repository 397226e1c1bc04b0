// The pitch shifter's LV2 plug-ins in a host of our own, for what the hosts
// written elsewhere cannot drive, each against the module library itself.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ModuleReference.h"
#include "PluginChecks.h"
#include "ShifterLibrary.h"
#include "ShifterPins.h"

namespace {

const std::string kControl = "urn:varipitch-softclamp:varipitch";
const std::string kCv = "urn:varipitch-softclamp:varipitch-cv";

using Settings = std::vector<std::pair<const char*, float>>;

// Control settings in volts, as the ports show them.
const Settings kCases[] = {
    {{"system", 1}, {"pitch", 7}},
    {{"system", 3}, {"pitch", -5}, {"quality", 0}, {"predelay", 20}, {"feedback", 3}},
    {{"system", 4}, {"pitch_mode", 2}, {"pitch", 1.5f}, {"window", 100}},
};

// Ports not named keep their defaults, and a symbol the plug-in lacks throws from Set.
void Apply(Lv2Instance& plugin, const Settings& settings) {
  for (const auto& [symbol, value] : settings) plugin.Set(symbol, value);
}

TEST(ShifterPlugin, EveryRunLengthGivesTheModulesSamplesAtThatBlockSize) {
  // 24593 samples end in a short call for each length but 1: 338 samples at 441, for example, and
  // 17 at 4096.
  const std::vector<float> in = TestSignal(3 * 8192 + 17);
  for (uint32_t block : {1u, 2u, 3u, 64u, 441u, 1024u, 4096u, 8192u}) {
    for (const Settings& settings : kCases) {
      // A new instance for each case, so that no sound held from the previous one reaches the
      // comparison.
      Lv2Instance plugin(kControl, 44100.0);
      Apply(plugin, settings);
      const std::vector<float> want =
          ModuleReference::Render(ShifterLibrary(), plugin, in, static_cast<int32_t>(block), 44100);
      EXPECT_EQ(FirstDifference(want, plugin.Run(in, block)), "") << "block " << block;
    }
  }
}

TEST(ShifterPlugin, RunOfZeroSamplesChangesNothing) {
  const std::vector<float> in = TestSignal(20000);
  Lv2Instance plain(kControl, 44100.0), zeros(kControl, 44100.0);
  // This case sets both pre-delay and feedback, so a run(0) that moved the plug-in's state would
  // show in later samples.
  Apply(plain, kCases[1]);
  Apply(zeros, kCases[1]);
  const std::vector<float> want = plain.Run(in, 256);
  std::vector<float> got;
  for (size_t done = 0; done < in.size(); done += 256) {
    zeros.RunZero();
    // 20000 is no multiple of 256: the 79th part starts at 19968 and has 32 samples, hence the
    // min.
    const std::vector<float> part(in.begin() + done, in.begin() + std::min(done + 256, in.size()));
    // Run splits its input at 256 anyway, so these separate calls give the plug-in the same run
    // lengths as the single call on `plain`.
    const std::vector<float> out = zeros.Run(part, 256);
    got.insert(got.end(), out.begin(), out.end());
  }
  EXPECT_EQ(FirstDifference(want, got), "");
}

TEST(ShifterPlugin, InPlaceGivesTheSameSamples) {
  const std::vector<float> in = TestSignal(20000);
  for (const Settings& settings : kCases) {
    Lv2Instance apart(kControl, 44100.0), in_place(kControl, 44100.0);
    Apply(apart, settings);
    Apply(in_place, settings);
    // With one shared buffer, a plug-in that wrote an output sample before it had read the input
    // at that place would give different samples here.
    EXPECT_EQ(FirstDifference(apart.Run(in, 500), in_place.Run(in, 500, true)), "");
  }
}

TEST(ShifterPlugin, InstancesAtDifferentRatesKeepTheirOwnFactors) {
  // 500 ms of pre-delay and a 100 ms window: both depend on the rate.
  const Settings settings = {{"system", 1}, {"pitch", 4}, {"predelay", 500}, {"window", 100}};
  // Long enough for the delayed signal to come out at both rates: 500 ms is 22050 samples at 44100
  // and 48000 at 96000. The window is 4410 and 9600 samples.
  const std::vector<float> in = TestSignal(60000);
  Lv2Instance low(kControl, 44100.0), high(kControl, 96000.0);
  Apply(low, settings);
  Apply(high, settings);
  std::vector<float> low_out, high_out;
  for (size_t done = 0; done < in.size(); done += 1000) {
    const std::vector<float> part(in.begin() + done, in.begin() + done + 1000);
    // The two instances take turns every 1000 samples, so anything rate-dependent that they shared
    // would be wrong for at least one of them. 60000 is a multiple of 1000, which keeps the slices
    // within the input.
    const std::vector<float> a = low.Run(part, 1000), b = high.Run(part, 1000);
    low_out.insert(low_out.end(), a.begin(), a.end());
    high_out.insert(high_out.end(), b.begin(), b.end());
  }
  // Rendering after the runs is fine, because the reference takes only the port values from the
  // instance, and nothing has set them since Apply.
  EXPECT_EQ(
      FirstDifference(ModuleReference::Render(ShifterLibrary(), low, in, 1000, 44100), low_out),
      "");
  EXPECT_EQ(
      FirstDifference(ModuleReference::Render(ShifterLibrary(), high, in, 1000, 96000), high_out),
      "");
}

TEST(ShifterPlugin, ActivationMidStreamStartsAfresh) {
  // Longer than the line, so that every cell holds something before the
  // activation.
  const std::vector<float> first = TestSignal(70000);
  // The last 20000 samples of `first` played backwards, so the second signal does not simply
  // repeat the start of the one already heard.
  const std::vector<float> second(first.rbegin(), first.rbegin() + 20000);
  for (const Settings& settings : kCases) {
    Lv2Instance reused(kControl, 44100.0), fresh(kControl, 44100.0);
    Apply(reused, settings);
    Apply(fresh, settings);
    // The output is dropped; this run is only there to fill the instance's state. The settings
    // need no second Apply, as they live in the host's port memory and not in the plug-in.
    reused.Run(first, 1024);
    reused.Deactivate();
    reused.Activate();
    EXPECT_EQ(FirstDifference(fresh.Run(second, 1024), reused.Run(second, 1024)), "");
  }
}

TEST(ShifterPlugin, NonNumbersOnAnyInputLeaveTheOutputFinite) {
  const std::vector<float> in = TestSignal(3000);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const std::string& uri : {kControl, kCv}) {
    for (float value : bad) {
      // The audio input itself: the line stores no non-number.
      {
        Lv2Instance plugin(uri, 44100.0);
        Apply(plugin, kCases[1]);
        std::vector<float> spoiled = in;
        // The spoiled stretch crosses the call boundary at 1024, so the value arrives both late in
        // one call and at the start of the next. Here the whole output must be finite, the spoiled
        // stretch included.
        for (size_t i = 1000; i < 1100; ++i) spoiled[i] = value;
        EXPECT_TRUE(AllFinite(plugin.Run(spoiled, 256))) << uri << " audio " << value;
      }
      // Used only to list the ports. Each port is then tried on an instance of its own, so a
      // failure points at a single port.
      Lv2Instance probe(uri, 44100.0);
      for (uint32_t port = 0; port < probe.PortCount(); ++port) {
        if (!probe.IsInput(port)) continue;
        Lv2Instance plugin(uri, 44100.0);
        Apply(plugin, kCases[1]);
        const std::string symbol = plugin.Symbol(port);
        // The port's value is kept so that it can be put back: `a` runs before the bad value, `b`
        // with it and `c` after it. A non-number caught in the delay or the feedback would still
        // show in `c`.
        const float before = plugin.Value(port);
        const std::vector<float> a = plugin.Run(in, 256);
        plugin.Set(symbol, value);
        const std::vector<float> b = plugin.Run(in, 256);
        plugin.Set(symbol, before);
        const std::vector<float> c = plugin.Run(in, 256);
        EXPECT_TRUE(AllFinite(a) && AllFinite(b) && AllFinite(c))
            << uri << " " << symbol << " " << value;
      }
    }
  }
}

TEST(ShifterPlugin, UnconnectedCvPortsReadTheirDefaults) {
  const std::vector<float> in = TestSignal(20000);
  Lv2Instance connected(kCv, 44100.0), unconnected(kCv, 44100.0);
  for (Lv2Instance* plugin : {&connected, &unconnected}) {
    // Both instances get the same two settings, on ports that are not disconnected below; the five
    // listed there stay at their defaults.
    plugin->Set("system", 1);
    plugin->Set("quality", 0);
  }
  for (const char* symbol : {"predelay", "pitch", "feedback", "window", "gate"}) {
    unconnected.Disconnect(symbol);
  }
  // Taken from the connected instance, whose ports hold the default values that the null ports
  // have to match.
  const std::vector<float> want =
      ModuleReference::Render(ShifterLibrary(), connected, in, 512, 44100);
  EXPECT_EQ(FirstDifference(want, connected.Run(in, 512)), "");
  EXPECT_EQ(FirstDifference(want, unconnected.Run(in, 512)), "");
}

TEST(ShifterPlugin, CvGateRisingMidRunResetsAtItsSample) {
  // The module hears the gate as a status event at that sample; the plug-in
  // splits its run there. Poly mode resets at each rise, mono mode only at
  // the first after activation.
  const std::vector<float> in = TestSignal(8192);
  for (float mono : {0.0f, 1.0f}) {
    Lv2Instance plugin(kCv, 44100.0);
    plugin.Set("system", 1);
    plugin.Set("pitch", 0.5f);
    plugin.Set("feedback", 0.5f);
    plugin.Set("mono_mode", mono);
    // The plug-in's activation stands for the module's resume.
    const std::vector<float> want = ModuleReference::Render(
        ShifterLibrary(), plugin, in, 1024, 44100,
        {{0, [](HostedModule& m) { m.Dispatch(MD_RESUME); }},
         {3000, [](HostedModule& m) { m.SetValue(ShifterPins::PN_GATE_IN, 0.5f); }},
         {4096, [](HostedModule& m) { m.SetValue(ShifterPins::PN_GATE_IN, 0.0f); }},
         {5000, [](HostedModule& m) { m.SetValue(ShifterPins::PN_GATE_IN, 0.5f); }}});
    // Each run of 1024: the gate rises at 3000 (in the third run), falls at
    // 4096 (the fifth starts low) and rises at 5000.
    std::vector<float> got;
    for (uint32_t run = 0; run < 8; ++run) {
      const uint32_t start = run * 1024;
      // Fills the gate's whole buffer with its level at the start of the run: 0.5 for the run at
      // 3072, 0 for the one at 4096, 0.5 from 5120 on. The latest threshold is tested first, as a
      // start past 5000 is also past 3000.
      plugin.Set("gate", start >= 5000 ? 0.5f : start >= 4096 ? 0.0f : start >= 3000 ? 0.5f : 0.0f);
      // Raises the gate inside the run, from offset 3000 - 2048 = 952 here and 5000 - 4096 = 904
      // below. This has to follow Set, whose fill would erase the edge.
      if (start == 2048) plugin.SetCv("gate", 3000 - start, 0.5f);
      if (start == 4096) plugin.SetCv("gate", 5000 - start, 0.5f);
      const std::vector<float> part(in.begin() + start, in.begin() + start + 1024);
      const std::vector<float> out = plugin.Run(part, 1024);
      got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(FirstDifference(want, got), "") << "mono " << mono;
  }
}

}  // namespace
