// Golden renders: a fixed table of renders of both module libraries, driven
// through the stand-in host, each reduced to a 64-bit FNV-1a hash of its output
// bits. The committed golden file holds one line per render, "name hash"; a
// render whose bits change fails here and shows as a diff of that file once
// regenerated:
//   golden_test --regenerate-golden tests/golden/renders.txt
// The signals use only exactly rounded float arithmetic (no libm), so every
// target renders the same input bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "HostError.h"
#include "HostedModule.h"
#include "LimiterLibrary.h"
#include "ShifterLibrary.h"

namespace {

// Beside the test binary: the build copies the committed file there.
constexpr char kGoldenFile[] = "./golden_renders.txt";

uint64_t Fnv1a(const std::vector<float>& samples) {
  uint64_t h = 14695981039346656037ull;
  for (float f : samples) {
    const uint32_t u = Bits(f);
    for (int byte = 0; byte < 4; ++byte) {
      h ^= (u >> (8 * byte)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// A triangle of the given period, -1 to 1.
float Triangle(int64_t clock, int64_t period) {
  const int64_t p = clock % period;
  const float x = static_cast<float>(p) / static_cast<float>(period);  // [0, 1)
  return x < 0.5f ? 4.0f * x - 1.0f : 3.0f - 4.0f * x;
}

// Hashed white noise, -1 to 1.
float Noise(int64_t clock) {
  uint32_t h = static_cast<uint32_t>(clock) * 2654435761u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<float>(static_cast<int32_t>(h)) / 2147483648.0f;
}

// The program material: two triangles and some noise, peaks near 0.9.
void Material(int64_t clock, float* out, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const int64_t c = clock + k;
    out[k] = 0.5f * Triangle(c, 101) + 0.2f * Triangle(c, 37) + 0.2f * Noise(c);
  }
}

// Loud material for the limiter: peaks near 1.3 (13 V, past the 10 V range).
void LoudMaterial(int64_t clock, float* out, int32_t n) {
  Material(clock, out, n);
  for (int32_t k = 0; k < n; ++k) out[k] *= 1.5f;
}

// A slow control wobble around `centre`.
HostedModule::Signal Wobble(float centre, float depth, int64_t period) {
  return [=](int64_t clock, float* out, int32_t n) {
    for (int32_t k = 0; k < n; ++k) out[k] = centre + depth * Triangle(clock + k, period);
  };
}

struct ShifterCase {
  const char* name;
  int16_t system;   // 0 Bypass, 1 A .. 4 D
  int16_t quality;  // 0 Low, 1 High
  int16_t mode;     // 0 Octave, 1 Semitone, 2 Ratio
  float pitch;      // stored value
  float predelay;
  float feedback;
  float window;
  float sample_rate;
  int32_t call;  // samples per process call
  bool pitch_streams;
};

// Stored values are the shown volts / 10: pitch 0.5 V = half a semitone per
// 0.1, window 6.0 = 60 ms.
constexpr ShifterCase kShifterCases[] = {
    {"shifter/bypass", 0, 1, 1, 0.5f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/A-low", 1, 0, 1, 0.5f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/A-high", 1, 1, 1, 0.5f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/B-low", 2, 0, 1, 0.1f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/B-high", 2, 1, 1, 0.1f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/C-low", 3, 0, 1, -0.7f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/C-high", 3, 1, 1, -0.7f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/D-low", 4, 0, 1, 0.2f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/D-high", 4, 1, 1, 0.2f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/octave-mode", 1, 1, 0, 0.05f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/octave-mode-down", 3, 1, 0, -0.1f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/ratio-mode", 1, 1, 2, 0.15f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/ratio-mode-low", 2, 0, 2, 0.08f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/pitch-streams", 1, 1, 1, 0.0f, 0.0f, 0.0f, 6.0f, 44100.0f, 64, true},
    {"shifter/predelay", 1, 1, 1, 0.5f, 5.0f, 0.0f, 6.0f, 44100.0f, 64, false},
    {"shifter/predelay-max", 4, 0, 1, 0.3f, 100.0f, 0.0f, 6.0f, 44100.0f, 128, false},
    {"shifter/feedback", 1, 1, 1, 0.5f, 0.0f, 0.05f, 6.0f, 44100.0f, 64, false},
    {"shifter/feedback-negative-low", 3, 0, 1, 0.3f, 2.0f, -0.08f, 6.0f, 44100.0f, 64, false},
    {"shifter/window-1ms", 1, 1, 1, 0.5f, 0.0f, 0.0f, 0.1f, 44100.0f, 64, false},
    {"shifter/window-1ms-low", 2, 0, 1, -0.5f, 0.0f, 0.0f, 0.1f, 44100.0f, 64, false},
    {"shifter/window-300ms", 1, 1, 1, 0.5f, 0.0f, 0.0f, 30.0f, 44100.0f, 64, false},
    {"shifter/window-300ms-low", 4, 0, 1, -0.2f, 0.0f, 0.0f, 30.0f, 44100.0f, 64, false},
    {"shifter/calls-of-1-high", 1, 1, 1, 0.5f, 1.0f, 0.03f, 6.0f, 44100.0f, 1, false},
    {"shifter/calls-of-1-low", 4, 0, 1, -0.3f, 0.0f, 0.0f, 6.0f, 44100.0f, 1, false},
    {"shifter/calls-of-37", 3, 1, 1, 0.7f, 0.0f, 0.02f, 6.0f, 44100.0f, 37, false},
    {"shifter/calls-of-1-bypass", 0, 1, 1, 0.5f, 0.0f, 0.0f, 6.0f, 44100.0f, 1, false},
    {"shifter/48k", 1, 1, 1, 0.5f, 3.0f, 0.02f, 8.0f, 48000.0f, 64, false},
    {"shifter/96k-low", 2, 0, 1, 0.2f, 0.0f, 0.0f, 6.0f, 96000.0f, 64, false},
    {"shifter/22k", 3, 1, 0, 0.04f, 0.0f, 0.0f, 10.0f, 22050.0f, 64, false},
};

constexpr int64_t kShifterSamples = 12000;

std::vector<float> RenderShifter(const ShifterCase& c) {
  HostOptions options;
  options.sample_rate = c.sample_rate;
  options.block_size = 256;
  HostedModule host(ShifterLibrary(), options);
  host.SetList(host.PinIndex("System"), c.system);
  host.SetList(host.PinIndex("Wave Quality"), c.quality);
  host.SetList(host.PinIndex("Pitch Shift Mode"), c.mode);
  host.SetList(host.PinIndex("Active"), 1);
  if (c.pitch_streams) {
    host.SetSignal(host.PinIndex("Pitch Shift"), Wobble(0.0f, 0.6f, 3001));
  } else {
    host.SetValue(host.PinIndex("Pitch Shift"), c.pitch);
  }
  host.SetValue(host.PinIndex("Pre-Delay (ms)"), c.predelay);
  host.SetValue(host.PinIndex("Feedback (+/-10)"), c.feedback);
  host.SetValue(host.PinIndex("Window (ms)"), c.window);
  host.SetSignal(host.PinIndex("Audio"), Material);
  host.Open();
  std::vector<float> out(kShifterSamples);
  host.RunInCalls(kShifterSamples, c.call, out.data());
  return out;
}

struct LimiterCase {
  const char* name;
  int16_t mode;  // 0 Off, 1 Bypass, 2 Limit
  float limit;   // stored value, when fixed
  bool limit_streams;
  int32_t call;
};

constexpr LimiterCase kLimiterCases[] = {
    {"limiter/off", 0, 0.5f, false, 64},
    {"limiter/off-streaming-limit", 0, 0.5f, true, 64},
    {"limiter/bypass", 1, 0.5f, false, 64},
    {"limiter/bypass-streaming-limit", 1, 0.5f, true, 64},
    {"limiter/limit-fixed", 2, 0.5f, false, 64},
    {"limiter/limit-fixed-low", 2, 0.1f, false, 64},
    {"limiter/limit-fixed-calls-of-1", 2, 0.3f, false, 1},
    {"limiter/limit-fixed-calls-of-37", 2, 0.3f, false, 37},
    {"limiter/limit-streaming", 2, 0.0f, true, 64},
    {"limiter/limit-streaming-calls-of-1", 2, 0.0f, true, 1},
    {"limiter/limit-streaming-calls-of-37", 2, 0.0f, true, 37},
    {"limiter/limit-zero", 2, 0.0f, false, 64},
    {"limiter/limit-negative", 2, -0.2f, false, 64},
    {"limiter/limit-negative-calls-of-1", 2, -0.05f, false, 1},
};

constexpr int64_t kLimiterSamples = 8192;

std::vector<float> RenderLimiter(const LimiterCase& c) {
  HostOptions options;
  options.block_size = 256;
  HostedModule host(LimiterLibrary(), options);
  host.SetList(host.PinIndex("Mode"), c.mode);
  if (c.limit_streams) {
    // Crosses zero: the streaming loop sees negative limits too.
    host.SetSignal(host.PinIndex("Limit: 0-10+"), Wobble(0.35f, 0.45f, 997));
  } else {
    host.SetValue(host.PinIndex("Limit: 0-10+"), c.limit);
  }
  host.SetSignal(host.PinIndex("Signal_In"), LoudMaterial);
  host.Open();
  std::vector<float> out(kLimiterSamples);
  host.RunInCalls(kLimiterSamples, c.call, out.data());
  return out;
}

struct Render {
  std::string name;
  std::function<std::vector<float>()> run;
};

std::vector<Render> AllRenders() {
  std::vector<Render> renders;
  for (const ShifterCase& c : kShifterCases) {
    renders.push_back({c.name, [&c] { return RenderShifter(c); }});
  }
  for (const LimiterCase& c : kLimiterCases) {
    renders.push_back({c.name, [&c] { return RenderLimiter(c); }});
  }
  return renders;
}

std::string HashText(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string GoldenLine(const Render& render) {
  return render.name + " " + HashText(Fnv1a(render.run()));
}

TEST(GoldenRenders, EveryRenderMatchesTheCommittedHash) {
  std::ifstream file(kGoldenFile);
  ASSERT_TRUE(file) << kGoldenFile << " is missing beside the test binary";
  std::map<std::string, std::string> golden;
  std::string name;
  std::string hash;
  while (file >> name >> hash) golden[name] = hash;
  const std::vector<Render> renders = AllRenders();
  EXPECT_EQ(golden.size(), renders.size()) << "the golden file and the table of renders differ";
  for (const Render& render : renders) {
    const auto it = golden.find(render.name);
    const std::string got = HashText(Fnv1a(render.run()));
    if (it == golden.end()) {
      ADD_FAILURE() << render.name << " has no golden hash (got " << got << ")";
    } else {
      EXPECT_EQ(got, it->second) << render.name << ": output bits changed";
    }
  }
}

// Writes the whole file to a temporary beside it and renames it into place, so
// a failed render leaves the old file as it was.
int Regenerate(const std::string& path) {
  std::ostringstream text;
  for (const Render& render : AllRenders()) text << GoldenLine(render) << "\n";
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) {
      std::cerr << "golden_test: cannot write " << temporary << "\n";
      std::remove(temporary.c_str());
      return 1;
    }
  }
  std::remove(path.c_str());  // rename does not replace a file on Windows
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::cerr << "golden_test: cannot replace " << path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--regenerate-golden") {
    if (argc != 3) {
      std::cerr << "golden_test: --regenerate-golden needs exactly one FILE\n";
      return 2;
    }
    try {
      return Regenerate(argv[2]);
    } catch (const HostError& error) {
      std::cerr << "golden_test: " << error.what() << "\n";
      return 1;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
