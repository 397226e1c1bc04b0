// The soft limiter's LV2 plug-ins in a host of our own, each against the
// module library itself.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "LimiterLibrary.h"
#include "LimiterPins.h"
#include "ModuleReference.h"
#include "PluginChecks.h"

namespace {

const std::string kControl = "urn:varipitch-softclamp:softclamp";
const std::string kCv = "urn:varipitch-softclamp:softclamp-cv";

// A limit ramp from 0 to 1.0 stored over the signal, as the CV port carries it.
std::vector<float> Ramp(size_t n) {
  std::vector<float> limit(n);
  // The division is done in double and rounded once to float. The last value stays just short of
  // 1.0: with n = 8192, sample 4096 holds 0.5 and sample 8191 holds 8191/8192.
  for (size_t i = 0; i < n; ++i) limit[i] = static_cast<float>(static_cast<double>(i) / n);
  return limit;
}

TEST(LimiterPlugin, EveryRunLengthGivesTheModulesSamplesAtThatBlockSize) {
  // 24593 samples leave a short last call at the longer run lengths: 17 samples at 64, 1024 and
  // 8192, and 2 samples at 3.
  const std::vector<float> in = TestSignal(3 * 8192 + 17);
  for (uint32_t block : {1u, 3u, 64u, 1024u, 8192u}) {
    for (float mode : {0.0f, 1.0f, 2.0f}) {
      for (float limit : {0.0f, 2.0f, 3.5f}) {
        Lv2Instance plugin(kControl, 44100.0);
        plugin.Set("mode", mode);
        plugin.Set("limit", limit);
        // Render reads the port values out of the plug-in but does not run it, so Set has to come
        // first, and the instance is still fresh when Run is called below.
        const std::vector<float> want = ModuleReference::Render(LimiterLibrary(), plugin, in,
                                                                static_cast<int32_t>(block), 44100);
        EXPECT_EQ(FirstDifference(want, plugin.Run(in, block)), "")
            << "block " << block << " mode " << mode << " limit " << limit;
      }
    }
  }
}

TEST(LimiterPlugin, CvLimitIsTakenSampleBySample) {
  const std::vector<float> in = TestSignal(8192);
  const std::vector<float> ramp = Ramp(in.size());
  for (uint32_t block : {1u, 128u, 1024u, 8192u}) {
    Lv2Instance plugin(kCv, 44100.0);
    // The change at 0 is applied after Render has set the pin to the port's default and before the
    // first sample is rendered, so the ramp is in place from sample 0.
    const std::vector<float> want = ModuleReference::Render(
        LimiterLibrary(), plugin, in, static_cast<int32_t>(block), 44100,
        {{0, [&ramp](HostedModule& m) {
            m.SetStream(LimiterPins::PN_LIMIT_IN, ramp.data(), static_cast<int64_t>(ramp.size()));
          }}});
    std::vector<float> got;
    // 8192 is a multiple of each block size listed; with another size the slice below would end
    // past the input.
    for (size_t done = 0; done < in.size(); done += block) {
      // SetCv fills from i to the end of the buffer, so i has to ascend: each step keeps the
      // samples below i and overwrites the rest. Counting down would leave ramp[done] in the whole
      // buffer.
      for (uint32_t i = 0; i < block; ++i) plugin.SetCv("limit", i, ramp[done + i]);
      const std::vector<float> part(in.begin() + done, in.begin() + done + block);
      const std::vector<float> out = plugin.Run(part, block);
      got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(FirstDifference(want, got), "") << "block " << block;
  }
}

TEST(LimiterPlugin, UnconnectedCvLimitReadsItsDefault) {
  const std::vector<float> in = TestSignal(5000);
  Lv2Instance connected(kCv, 44100.0), unconnected(kCv, 44100.0);
  unconnected.Disconnect("limit");
  // The reference takes the limit from the connected instance, whose port still holds its default.
  // The second check below then compares the null port with that same render.
  const std::vector<float> want =
      ModuleReference::Render(LimiterLibrary(), connected, in, 512, 44100);
  EXPECT_EQ(FirstDifference(want, connected.Run(in, 512)), "");
  EXPECT_EQ(FirstDifference(want, unconnected.Run(in, 512)), "");
}

TEST(LimiterPlugin, RunOfZeroSamplesAndInPlaceChangeNothing) {
  const std::vector<float> in = TestSignal(5000);
  for (const std::string& uri : {kControl, kCv}) {
    for (float mode : {0.0f, 1.0f, 2.0f}) {
      Lv2Instance apart(uri, 44100.0), in_place(uri, 44100.0);
      apart.Set("mode", mode);
      in_place.Set("mode", mode);
      // Only this instance gets run(0) and the shared buffer, so one comparison covers both.
      in_place.RunZero();
      EXPECT_EQ(FirstDifference(apart.Run(in, 300), in_place.Run(in, 300, true)), "")
          << uri << " mode " << mode;
    }
  }
}

TEST(LimiterPlugin, NonNumbersOnTheControlsLeaveAFiniteSignalFinite) {
  // A non-number sample passes as it came (the module's own rule); every
  // other port, whatever it carries, keeps a finite signal finite.
  const std::vector<float> in = TestSignal(3000);
  for (const std::string& uri : {kControl, kCv}) {
    for (float value :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
      for (const char* symbol : {"limit", "mode"}) {
        Lv2Instance plugin(uri, 44100.0);
        plugin.Set(symbol, value);
        EXPECT_TRUE(AllFinite(plugin.Run(in, 256))) << uri << " " << symbol << " " << value;
      }
      Lv2Instance plugin(uri, 44100.0);
      std::vector<float> spoiled = in;
      // Sample 100 lies inside the first call of 256, so samples 101 to 255 and the later calls
      // show whether the value lingers in the plug-in.
      spoiled[100] = value;
      const std::vector<float> out = plugin.Run(spoiled, 256);
      spoiled[100] = 0.0f;
      std::vector<float> rest = out;
      // The spoiled sample may come out as it went in, so it is blanked before the check.
      rest[100] = 0.0f;
      EXPECT_TRUE(AllFinite(rest)) << uri << " audio " << value;
    }
  }
}

}  // namespace
