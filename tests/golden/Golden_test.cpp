// Golden renders: a fixed table of renders of both module libraries, driven
// through the stand-in host, each reduced to a 64-bit FNV-1a hash of its output
// bits and a short summary a reviewer can judge: the peak magnitude and the RMS
// of each block of 4096 samples. The committed golden file holds one line per
// render, "name hash peak P rms R1 R2 ..."; a render whose bits change fails
// here, with the block whose RMS moved most and by how much (a rounding change
// moves it by a hair, a broken module by a lot), and shows as a diff of that
// file once regenerated:
//   golden_test --regenerate-golden tests/golden/renders.txt
// The signals use only exactly rounded float arithmetic (no libm), so every
// target renders the same input bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "limiter/LimiterPins.h"
#include "shifter/ShifterPins.h"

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

using SP = ShifterPins;
using LP = LimiterPins;

struct ShifterCase {
  const char* name;
  int16_t system;   // SP::System
  int16_t quality;  // SP::WaveQuality
  int16_t mode;     // SP::PitchMode
  float pitch;      // stored value
  float predelay;
  float feedback;
  float window;
  float sample_rate;
  int32_t call;  // samples per process call
  bool pitch_streams;
};

// Stored values are the shown volts / 10: pitch 0.5 is 5 V, +5 semitones in
// Semitone mode (Octave mode: an octave per 0.1 stored; Ratio mode: the ratio
// / 10 stored); window 6.0 = 60 ms; pre-delay 5.0 = 50 ms.
constexpr ShifterCase kShifterCases[] = {
    {"shifter/bypass", SP::SYS_BYPASS, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 0.0f, 0.0f, 6.0f,
     44100.0f, 64, false},
    {"shifter/A-low", SP::SYS_A, SP::WQ_LOW, SP::PM_SEMITONE, 0.5f, 0.0f, 0.0f, 6.0f, 44100.0f, 64,
     false},
    {"shifter/A-high", SP::SYS_A, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 0.0f, 0.0f, 6.0f, 44100.0f,
     64, false},
    {"shifter/B-low", SP::SYS_B, SP::WQ_LOW, SP::PM_SEMITONE, 0.1f, 0.0f, 0.0f, 6.0f, 44100.0f, 64,
     false},
    {"shifter/B-high", SP::SYS_B, SP::WQ_HIGH, SP::PM_SEMITONE, 0.1f, 0.0f, 0.0f, 6.0f, 44100.0f,
     64, false},
    {"shifter/C-low", SP::SYS_C, SP::WQ_LOW, SP::PM_SEMITONE, -0.7f, 0.0f, 0.0f, 6.0f, 44100.0f, 64,
     false},
    {"shifter/C-high", SP::SYS_C, SP::WQ_HIGH, SP::PM_SEMITONE, -0.7f, 0.0f, 0.0f, 6.0f, 44100.0f,
     64, false},
    {"shifter/D-low", SP::SYS_D, SP::WQ_LOW, SP::PM_SEMITONE, 0.2f, 0.0f, 0.0f, 6.0f, 44100.0f, 64,
     false},
    {"shifter/D-high", SP::SYS_D, SP::WQ_HIGH, SP::PM_SEMITONE, 0.2f, 0.0f, 0.0f, 6.0f, 44100.0f,
     64, false},
    {"shifter/octave-mode", SP::SYS_A, SP::WQ_HIGH, SP::PM_OCTAVE, 0.05f, 0.0f, 0.0f, 6.0f,
     44100.0f, 64, false},
    {"shifter/octave-mode-down", SP::SYS_C, SP::WQ_HIGH, SP::PM_OCTAVE, -0.1f, 0.0f, 0.0f, 6.0f,
     44100.0f, 64, false},
    {"shifter/ratio-mode", SP::SYS_A, SP::WQ_HIGH, SP::PM_RATIO, 0.15f, 0.0f, 0.0f, 6.0f, 44100.0f,
     64, false},
    {"shifter/ratio-mode-low", SP::SYS_B, SP::WQ_LOW, SP::PM_RATIO, 0.08f, 0.0f, 0.0f, 6.0f,
     44100.0f, 64, false},
    {"shifter/pitch-streams", SP::SYS_A, SP::WQ_HIGH, SP::PM_SEMITONE, 0.0f, 0.0f, 0.0f, 6.0f,
     44100.0f, 64, true},
    {"shifter/predelay", SP::SYS_A, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 5.0f, 0.0f, 6.0f, 44100.0f,
     64, false},
    {"shifter/predelay-max", SP::SYS_D, SP::WQ_LOW, SP::PM_SEMITONE, 0.3f, 100.0f, 0.0f, 6.0f,
     44100.0f, 128, false},
    {"shifter/feedback", SP::SYS_A, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 0.0f, 0.05f, 6.0f, 44100.0f,
     64, false},
    {"shifter/feedback-negative-low", SP::SYS_C, SP::WQ_LOW, SP::PM_SEMITONE, 0.3f, 2.0f, -0.08f,
     6.0f, 44100.0f, 64, false},
    {"shifter/window-1ms", SP::SYS_A, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 0.0f, 0.0f, 0.1f,
     44100.0f, 64, false},
    {"shifter/window-1ms-low", SP::SYS_B, SP::WQ_LOW, SP::PM_SEMITONE, -0.5f, 0.0f, 0.0f, 0.1f,
     44100.0f, 64, false},
    {"shifter/window-300ms", SP::SYS_A, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 0.0f, 0.0f, 30.0f,
     44100.0f, 64, false},
    {"shifter/window-300ms-low", SP::SYS_D, SP::WQ_LOW, SP::PM_SEMITONE, -0.2f, 0.0f, 0.0f, 30.0f,
     44100.0f, 64, false},
    {"shifter/calls-of-1-high", SP::SYS_A, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 1.0f, 0.03f, 6.0f,
     44100.0f, 1, false},
    {"shifter/calls-of-1-low", SP::SYS_D, SP::WQ_LOW, SP::PM_SEMITONE, -0.3f, 0.0f, 0.0f, 6.0f,
     44100.0f, 1, false},
    {"shifter/calls-of-37", SP::SYS_C, SP::WQ_HIGH, SP::PM_SEMITONE, 0.7f, 0.0f, 0.02f, 6.0f,
     44100.0f, 37, false},
    {"shifter/calls-of-1-bypass", SP::SYS_BYPASS, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 0.0f, 0.0f,
     6.0f, 44100.0f, 1, false},
    {"shifter/48k", SP::SYS_A, SP::WQ_HIGH, SP::PM_SEMITONE, 0.5f, 3.0f, 0.02f, 8.0f, 48000.0f, 64,
     false},
    {"shifter/96k-low", SP::SYS_B, SP::WQ_LOW, SP::PM_SEMITONE, 0.2f, 0.0f, 0.0f, 6.0f, 96000.0f,
     64, false},
    {"shifter/22k", SP::SYS_C, SP::WQ_HIGH, SP::PM_OCTAVE, 0.04f, 0.0f, 0.0f, 10.0f, 22050.0f, 64,
     false},
};

constexpr int64_t kShifterSamples = 12000;

std::vector<float> RenderShifter(const ShifterCase& c) {
  HostOptions options;
  options.sample_rate = c.sample_rate;
  options.block_size = 256;
  HostedModule host(ShifterLibrary(), options);
  host.SetList(SP::PN_SYSTEM, c.system);
  host.SetList(SP::PN_WAVE_QUALITY, c.quality);
  host.SetList(SP::PN_PITCH_MODE, c.mode);
  host.SetList(SP::PN_ACTIVE, SP::ACTIVE_ON);
  if (c.pitch_streams) {
    host.SetSignal(SP::PN_PITCH_IN, Wobble(0.0f, 0.6f, 3001));
  } else {
    host.SetValue(SP::PN_PITCH_IN, c.pitch);
  }
  host.SetValue(SP::PN_PREDELAY_IN, c.predelay);
  host.SetValue(SP::PN_FEEDBACK_IN, c.feedback);
  host.SetValue(SP::PN_WINDOW_IN, c.window);
  host.SetSignal(SP::PN_AUDIO_IN, Material);
  host.Open();
  std::vector<float> out(kShifterSamples);
  host.RunInCalls(kShifterSamples, c.call, out.data());
  return out;
}

struct LimiterCase {
  const char* name;
  int16_t mode;  // LP::Mode
  float limit;   // stored value, when fixed
  bool limit_streams;
  int32_t call;
};

constexpr LimiterCase kLimiterCases[] = {
    {"limiter/off", LP::MODE_OFF, 0.5f, false, 64},
    {"limiter/off-streaming-limit", LP::MODE_OFF, 0.5f, true, 64},
    {"limiter/bypass", LP::MODE_BYPASS, 0.5f, false, 64},
    {"limiter/bypass-streaming-limit", LP::MODE_BYPASS, 0.5f, true, 64},
    {"limiter/limit-fixed", LP::MODE_LIMIT, 0.5f, false, 64},
    {"limiter/limit-fixed-low", LP::MODE_LIMIT, 0.1f, false, 64},
    {"limiter/limit-fixed-calls-of-1", LP::MODE_LIMIT, 0.3f, false, 1},
    {"limiter/limit-fixed-calls-of-37", LP::MODE_LIMIT, 0.3f, false, 37},
    {"limiter/limit-streaming", LP::MODE_LIMIT, 0.0f, true, 64},
    {"limiter/limit-streaming-calls-of-1", LP::MODE_LIMIT, 0.0f, true, 1},
    {"limiter/limit-streaming-calls-of-37", LP::MODE_LIMIT, 0.0f, true, 37},
    {"limiter/limit-zero", LP::MODE_LIMIT, 0.0f, false, 64},
    {"limiter/limit-negative", LP::MODE_LIMIT, -0.2f, false, 64},
    {"limiter/limit-negative-calls-of-1", LP::MODE_LIMIT, -0.05f, false, 1},
};

constexpr int64_t kLimiterSamples = 8192;

std::vector<float> RenderLimiter(const LimiterCase& c) {
  HostOptions options;
  options.block_size = 256;
  HostedModule host(LimiterLibrary(), options);
  host.SetList(LP::PN_MODE, c.mode);
  if (c.limit_streams) {
    // Crosses zero: the streaming loop sees negative limits too.
    host.SetSignal(LP::PN_LIMIT_IN, Wobble(0.35f, 0.45f, 997));
  } else {
    host.SetValue(LP::PN_LIMIT_IN, c.limit);
  }
  host.SetSignal(LP::PN_SIGNAL_IN, LoudMaterial);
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

// What a render sounds like, in numbers: its peak magnitude and the RMS of
// each block of kSummaryBlock samples (the last one may be shorter).
constexpr size_t kSummaryBlock = 4096;

struct Summary {
  double peak = 0.0;
  std::vector<double> rms;
};

Summary Summarise(const std::vector<float>& samples) {
  Summary summary;
  for (size_t at = 0; at < samples.size(); at += kSummaryBlock) {
    const size_t end = std::min(samples.size(), at + kSummaryBlock);
    double squares = 0.0;
    for (size_t n = at; n < end; ++n) {
      const double x = samples[n];
      squares += x * x;
      summary.peak = std::fmax(summary.peak, std::fabs(x));
    }
    summary.rms.push_back(std::sqrt(squares / static_cast<double>(end - at)));
  }
  return summary;
}

std::string Number(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", x);
  return text;
}

// A small difference, with its exponent.
std::string Small(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", x);
  return text;
}

std::string SummaryText(const Summary& summary) {
  std::string text = "peak " + Number(summary.peak) + " rms";
  for (double r : summary.rms) text += " " + Number(r);
  return text;
}

// The summary as the golden file writes it; false when the text is no summary.
bool ParseSummary(const std::string& text, Summary* summary) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word) || word != "peak" || !(in >> summary->peak) || !(in >> word) || word != "rms")
    return false;
  double r = 0.0;
  while (in >> r) summary->rms.push_back(r);
  return in.eof() && !summary->rms.empty();
}

// For a render whose bits changed: the block whose RMS moved most, by how
// much, and the peak beside the committed one.
std::string Deviation(const Summary& got, const std::string& committed) {
  Summary want;
  if (!ParseSummary(committed, &want)) return "the golden file holds no summary to compare with";
  if (want.rms.size() != got.rms.size()) {
    return std::to_string(got.rms.size()) + " blocks of " + std::to_string(kSummaryBlock) +
           " samples where the golden file has " + std::to_string(want.rms.size());
  }
  size_t worst = 0;
  for (size_t k = 1; k < got.rms.size(); ++k) {
    if (!(std::fabs(got.rms[k] - want.rms[k]) <= std::fabs(got.rms[worst] - want.rms[worst]))) {
      worst = k;
    }
  }
  const double difference = got.rms[worst] - want.rms[worst];
  return "worst block " + std::to_string(worst) + " (from sample " +
         std::to_string(worst * kSummaryBlock) + "): RMS " + Number(got.rms[worst]) + " against " +
         Number(want.rms[worst]) + ", deviation " + Small(difference) + " (" +
         Small(want.rms[worst] != 0.0 ? 100.0 * difference / want.rms[worst] : 0.0) + " %); peak " +
         Number(got.peak) + " against " + Number(want.peak);
}

std::string GoldenLine(const Render& render) {
  const std::vector<float> out = render.run();
  return render.name + " " + HashText(Fnv1a(out)) + " " + SummaryText(Summarise(out));
}

struct GoldenEntry {
  std::string hash;
  std::string summary;
};

TEST(GoldenRenders, EveryRenderMatchesTheCommittedHash) {
  std::ifstream file(kGoldenFile);
  ASSERT_TRUE(file) << kGoldenFile << " is missing beside the test binary";
  std::map<std::string, GoldenEntry> golden;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name;
    GoldenEntry entry;
    if (!(fields >> name >> entry.hash)) continue;
    std::getline(fields >> std::ws, entry.summary);
    golden[name] = entry;
  }
  const std::vector<Render> renders = AllRenders();
  EXPECT_EQ(golden.size(), renders.size()) << "the golden file and the table of renders differ";
  for (const Render& render : renders) {
    const auto it = golden.find(render.name);
    const std::vector<float> out = render.run();
    const std::string got = HashText(Fnv1a(out));
    const Summary summary = Summarise(out);
    if (it == golden.end()) {
      ADD_FAILURE() << render.name << " has no golden hash (got " << got << ")";
    } else if (got != it->second.hash) {
      ADD_FAILURE() << render.name << ": output bits changed (hash " << got << ", golden "
                    << it->second.hash << "); " << Deviation(summary, it->second.summary);
    } else {
      // The same bits: the committed summary must be theirs.
      EXPECT_EQ(SummaryText(summary), it->second.summary) << render.name << ": stale summary";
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
