// How the shifters and limiters sound, measured: renders the built-in test
// signals through every shifter and limiter this build has and writes, into
// OUT_DIR,
//   shifters.tsv      one line per shifter and case: strongest line, its error
//                     in cents, energy within +/-20 Hz of the target against
//                     the total (and the rest against the total), latency,
//                     underruns of a chunked peer
//   strips/*.wav      per shifter, its outputs one after the other (for a
//                     spectrogram), and the same for the inputs
//   limiter_curve.tsv transfer curves, input -12..12 V, limits 0, 2.5, 5 V
//   limiter_peak.tsv  output peaks for the phrase at +20 dB over full scale
//
//   peers_sound OUT_DIR [--modules=DIR]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Contenders.h"
#include "HostError.h"
#include "ModhostError.h"
#include "ShifterSound.h"
#include "TestSignal.h"
#include "WavFile.h"

namespace {

constexpr double kRate = TestSignal::kRate;
constexpr int32_t kCall = ShifterSound::kCall;
using Case = ShifterSound::Case;
using Measure = ShifterSound::Measure;

std::string Slug(const std::string& name) {
  std::string s;
  for (char ch : name)
    s += std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : '_';
  return s;
}

// The stretch of one output that its spectrogram panel shows.
void AppendPanel(std::vector<float>& strip, const Case& c, const std::vector<float>& out) {
  const size_t from = static_cast<size_t>(0.15 * kRate);
  const size_t to = std::min(out.size(), static_cast<size_t>((c.phrase ? 3.0 : 1.25) * kRate));
  const size_t start = strip.size();
  strip.insert(strip.end(), out.begin() + from, out.begin() + to);
  // 5 ms fades, so that the cuts between panels do not draw clicks.
  const size_t fade = static_cast<size_t>(0.005 * kRate);
  const size_t n = strip.size() - start;
  for (size_t i = 0; i < fade && i < n; ++i) {
    const float g = static_cast<float>(i) / static_cast<float>(fade);
    strip[start + i] *= g;
    strip[start + n - 1 - i] *= g;
  }
  strip.insert(strip.end(), static_cast<size_t>(0.04 * kRate), 0.0f);
}

bool WriteOrSay(const std::string& path, const std::vector<float>& samples) {
  AudioBuffer audio;
  audio.sample_rate = kRate;
  audio.channels.push_back(samples);
  try {
    WavFile::Write(path, audio, 32);
    return true;
  } catch (const ModhostError& e) {
    std::fprintf(stderr, "peers_sound: %s\n", e.what());
    return false;
  }
}

// Our modules and the peers are listened to; kernels (the modules' own loops,
// the same sound), floors and yardsticks are there for timing only.
bool ToListenTo(const Contender& c) {
  return c.kind == "ours" || c.kind == "peer";
}

bool Shifters(const Contenders& contenders, const std::string& dir) {
  FILE* table = std::fopen((dir + "/shifters.tsv.part").c_str(), "w");
  if (table == nullptr) {
    std::fprintf(stderr, "peers_sound: cannot write %s/shifters.tsv\n", dir.c_str());
    return false;
  }
  std::fprintf(table,
               "shifter\tkind\tcase\tslug\ttarget_hz\tpeak_hz\tcents\tworst_cents\tband_db\t"
               "outside_db\tlatency\tunderruns\n");
  const std::vector<Case> cases = ShifterSound::Cases();
  std::vector<float> input_strip;
  for (const Case& c : cases) AppendPanel(input_strip, c, ShifterSound::Input(c));
  bool ok = WriteOrSay(dir + "/strips/input.wav", input_strip);
  // The input measured as if it were an output with no shift: the analysis's
  // own floor (0 cents, 0 latency, how little "elsewhere" a pure tone shows).
  for (const Case& c : cases) {
    const std::vector<float> in = ShifterSound::Input(c);
    Case unshifted = c;
    unshifted.semitones = 0.0;
    const Measure m = ShifterSound::Analyse(unshifted, in, in);
    std::fprintf(table, "%s\t%s\t%s\t%s\t%.3f\t%.3f\t%.2f\t%.2f\t%.3f\t%.2f\t%ld\t0\n",
                 "input, unshifted (check of the analysis)", "check", c.name.c_str(),
                 c.slug.c_str(), m.target_hz, m.peak_hz, m.cents, m.worst_cents, m.band_db,
                 m.outside_db, m.latency);
  }
  for (const Contender& shifter : contenders.Shifters()) {
    if (!ToListenTo(shifter)) continue;
    std::vector<float> strip;
    for (const Case& c : cases) {
      const std::vector<float> in = ShifterSound::Input(c);
      const auto voice = shifter.make(c.semitones, kCall);
      const std::vector<float> out = ShifterSound::Render(*voice, in);
      const Measure m = ShifterSound::Analyse(c, in, out);
      std::fprintf(table, "%s\t%s\t%s\t%s\t%.3f\t%.3f\t%.2f\t%.2f\t%.3f\t%.2f\t%ld\t%lld\n",
                   shifter.name.c_str(), shifter.kind.c_str(), c.name.c_str(), c.slug.c_str(),
                   m.target_hz, m.peak_hz, m.cents, m.worst_cents, m.band_db, m.outside_db,
                   m.latency, static_cast<long long>(voice->Underruns()));
      AppendPanel(strip, c, out);
    }
    ok = WriteOrSay(dir + "/strips/" + Slug(shifter.name) + ".wav", strip) && ok;
  }
  const bool closed = std::fclose(table) == 0;
  if (!closed ||
      std::rename((dir + "/shifters.tsv.part").c_str(), (dir + "/shifters.tsv").c_str()) != 0) {
    std::fprintf(stderr, "peers_sound: cannot write %s/shifters.tsv\n", dir.c_str());
    return false;
  }
  return ok;
}

bool Limiters(const Contenders& contenders, const std::string& dir) {
  const double limits[] = {0.0, 2.5, 5.0};
  std::vector<float> ramp;
  for (int i = -1200; i <= 1200; ++i) ramp.push_back(static_cast<float>(i / 1000.0));  // -12..12 V
  // The hot phrase: peak 100 V, +20 dB over the 10 V full scale.
  const std::vector<float> hot = TestSignal::Phrase(3.0, 10.0, 0.1);
  std::vector<std::string> names;
  std::vector<std::vector<std::vector<float>>> curves;  // [limiter][limit]
  std::vector<std::vector<double>> peaks;
  for (const Contender& limiter : contenders.Limiters()) {
    // Only the rows that follow the limit given: the curves are drawn per limit.
    if (limiter.name.find("streaming") != std::string::npos || !ToListenTo(limiter)) {
      continue;
    }
    names.push_back(limiter.name);
    curves.emplace_back();
    peaks.emplace_back();
    for (double limit : limits) {
      curves.back().push_back(ShifterSound::Render(*limiter.make(limit, kCall), ramp));
      const std::vector<float> out = ShifterSound::Render(*limiter.make(limit, kCall), hot);
      double peak = 0.0;
      for (float y : out) peak = std::max(peak, std::fabs(static_cast<double>(y)));
      peaks.back().push_back(peak * 10.0);
    }
  }
  FILE* curve = std::fopen((dir + "/limiter_curve.tsv").c_str(), "w");
  FILE* peak = std::fopen((dir + "/limiter_peak.tsv").c_str(), "w");
  if (curve == nullptr || peak == nullptr) {
    std::fprintf(stderr, "peers_sound: cannot write the limiter tables in %s\n", dir.c_str());
    if (curve) std::fclose(curve);
    if (peak) std::fclose(peak);
    return false;
  }
  std::fprintf(curve, "in_volts");
  for (const std::string& name : names) {
    for (double limit : limits) std::fprintf(curve, "\t%s at %g V", name.c_str(), limit);
  }
  std::fprintf(curve, "\n");
  for (size_t i = 0; i < ramp.size(); ++i) {
    std::fprintf(curve, "%.4f", ramp[i] * 10.0);
    for (const auto& per_limit : curves) {
      for (const auto& out : per_limit) std::fprintf(curve, "\t%.6f", out[i] * 10.0);
    }
    std::fprintf(curve, "\n");
  }
  double in_peak = 0.0;
  for (float x : hot) in_peak = std::max(in_peak, std::fabs(static_cast<double>(x)));
  std::fprintf(peak, "limiter\tlimit_volts\tin_peak_volts\tout_peak_volts\tceiling_volts\n");
  for (size_t k = 0; k < names.size(); ++k) {
    for (size_t j = 0; j < 3; ++j) {
      std::fprintf(peak, "%s\t%g\t%.3f\t%.6f\t%g\n", names[k].c_str(), limits[j], in_peak * 10.0,
                   peaks[k][j], limits[j] + 1.0);
    }
  }
  const bool ok = std::fclose(curve) == 0;
  return std::fclose(peak) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_dir;
  std::string module_dir = Contenders::DefaultModuleDir();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--modules=", 0) == 0 && arg.size() > 10) {
      module_dir = arg.substr(10);
    } else if (!arg.empty() && arg[0] != '-' && out_dir.empty()) {
      out_dir = arg;
    } else {
      std::fprintf(
          stderr,
          "peers_sound: unknown argument '%s' (usage: peers_sound OUT_DIR [--modules=DIR])\n",
          argv[i]);
      return 2;
    }
  }
  if (out_dir.empty()) {
    std::fprintf(stderr,
                 "peers_sound: no output directory (usage: peers_sound OUT_DIR [--modules=DIR])\n");
    return 2;
  }
  mkdir(out_dir.c_str(), 0755);
  if (mkdir((out_dir + "/strips").c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "peers_sound: cannot create %s/strips\n", out_dir.c_str());
    return 1;
  }
  try {
    const Contenders contenders(module_dir);
    for (const std::string& line : contenders.Missing()) {
      std::fprintf(stderr, "peers_sound: not measured: %s\n", line.c_str());
    }
    const bool shifted = Shifters(contenders, out_dir);
    const bool limited = Limiters(contenders, out_dir);
    return shifted && limited ? 0 : 1;
  } catch (const HostError& error) {
    std::fprintf(stderr, "peers_sound: %s\n", error.what());
    return 1;
  }
}
