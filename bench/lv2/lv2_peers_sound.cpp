// How our LV2 plug-ins and the packaged LV2 peers sound, measured with the
// analysis the library peers get (ShifterSound), each plug-in rendered in the
// lilv host at 64 samples a run, as the library peers are:
//   shifters at +7 semitones: the +7 semitone cases of the shifter test
//     signals (strongest line, its error, energy near the target, latency);
//   limiters: the phrase at full scale with the limit at the magnitude half
//     its samples exceed (output peak, latency, and the energy outside the
//     notes' partials, which is what the limiting adds).
// Each of our rows also says whether its samples equal those of the module
// itself, driven through the stand-in host at the same call size.
//
//   lv2_peers_sound [--json FILE] [--modules=DIR]
//
// Prints the two tables in Markdown; a peer that is not installed is listed
// as missing.
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Contenders.h"
#include "HostError.h"
#include "Lv2Contenders.h"
#include "Lv2Instance.h"
#include "ShareOver.h"
#include "ShifterSound.h"
#include "TestSignal.h"

namespace {

constexpr double kRate = TestSignal::kRate;
// Used for the plug-ins and for the module voices alike: the sample-by-sample comparison needs
// both sides cut into the same calls.
constexpr uint32_t kCall = ShifterSound::kCall;

// The check rows that measure the bare input have a null contender. They are printed but must stay
// out of the list given to WriteJson, which reads the contender of every row.
struct Row {
  const Lv2Contender* contender;
  std::string case_name;
  std::string missing;  // why it did not run, or ""
  // Holds a result only while `missing` is empty; the printing code tests that first.
  ShifterSound::Measure measure;
  double peak = 0.0;
  long reported_latency = -1;  // what the plug-in's latency port says, or -1 (none)
  std::string same;            // for ours: whether the module gives the same samples
};

// Renders `in` through the module and counts the samples that are not exactly equal, with no
// tolerance. The loop runs over `out`, so the module's rendering must be at least as long.
// WriteJson looks for the exact text "yes", so that word must not change here alone.
std::string Same(std::unique_ptr<AudioProcessor> module, const std::vector<float>& in,
                 const std::vector<float>& out) {
  if (!module) return "module not loaded";
  const std::vector<float> expected = ShifterSound::Render(*module, in);
  size_t differ = 0;
  // The comparison adds 0 or 1. A NaN on either side counts as a difference, while 0.0 and -0.0
  // count as equal.
  for (size_t i = 0; i < out.size(); ++i) differ += expected[i] != out[i];
  if (differ == 0) return "yes";
  return "no: " + std::to_string(differ) + " of " + std::to_string(out.size()) + " differ";
}

// The index of the plug-in's latency port (lv2:reportsLatency), or -1.
long LatencyPort(const Lv2Contender& c) {
  // Built on the first call and kept until the process ends, because scanning the installed
  // bundles for every row would be slow.
  static LilvWorld* const world = [] {
    LilvWorld* w = lilv_world_new();
    lilv_world_load_all(w);
    // The slash is joined to the path at compile time; lilv expects a bundle's URI to end in one.
    // This bundle is loaded by path, so it need not lie on the LV2 search path.
    LilvNode* bundle = lilv_new_file_uri(w, nullptr, SE_LV2_BUNDLE "/");
    lilv_world_load_bundle(w, bundle);
    lilv_node_free(bundle);
    return w;
  }();
  LilvNode* uri = lilv_new_uri(world, c.uri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  // The node was only the search key and belongs to this function; the plug-in found belongs to
  // the world and is not freed.
  lilv_node_free(uri);
  // An unknown plug-in and one without a latency port both give -1. The port index may be asked
  // for only after this test.
  if (plugin == nullptr || !lilv_plugin_has_latency(plugin)) return -1;
  return static_cast<long>(lilv_plugin_get_latency_port_index(plugin));
}

// Largest magnitude in the block, or 0 for an empty one.
double Peak(const std::vector<float>& x) {
  double peak = 0.0;
  for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  return peak;
}

// `module` makes the module's own voice that our plug-in stands for.
Row Measure(const Lv2Contender& c, const ShifterSound::Case& sound_case,
            const std::vector<float>& in,
            const std::function<std::unique_ptr<AudioProcessor>()>& module) {
  Row row{&c, sound_case.name, "", {}, 0.0, -1, ""};
  // A standard exception anywhere in here turns into the row's `missing` text, so one absent
  // plug-in does not stop the others from being measured.
  try {
    Lv2Instance plugin(c.uri, kRate, c.bundles);
    for (const auto& [symbol, value] : c.controls) plugin.Set(symbol, value);
    const std::vector<float> out = plugin.Run(in, kCall);
    row.measure = ShifterSound::Analyse(sound_case, in, out);
    row.peak = Peak(out);
    // Read after Run, since a plug-in writes its output ports while it runs.
    const long port = LatencyPort(c);
    if (port >= 0) row.reported_latency = std::lround(plugin.Value(static_cast<uint32_t>(port)));
    // The factory is called here for each row, so the module starts from a fresh state just as the
    // new plug-in instance did.
    if (c.ours) row.same = Same(module(), in, out);
  } catch (const std::exception& e) {
    // A failure in the module comparison also lands here, after the measure was filled in; the row
    // then counts as missing and its numbers are not printed.
    row.missing = e.what();
  }
  return row;
}

// The floor of 1e-30 makes silence print as -600 dB instead of minus infinity.
double Db(double x) {
  return 20.0 * std::log10(std::max(x, 1e-30));
}

// A phrase has several notes, so it gets a mean and a worst error; other cases have one figure.
std::string Cents(const ShifterSound::Case& c, const ShifterSound::Measure& m) {
  char text[64];
  if (c.phrase) {
    std::snprintf(text, sizeof text, "%.2f mean, %.2f worst", m.cents, m.worst_cents);
  } else {
    std::snprintf(text, sizeof text, "%.2f", m.cents);
  }
  return text;
}

// The name is a separate argument because the check row has no contender to take it from. A
// missing row is padded with empty cells to the table's nine columns.
void PrintShifterRow(const ShifterSound::Case& c, const char* name, const Row& r) {
  if (!r.missing.empty()) {
    std::printf("| %s | %s | missing: %s | | | | | | |\n", c.name.c_str(), name, r.missing.c_str());
    return;
  }
  const ShifterSound::Measure& m = r.measure;
  // For a phrase the dash stays, as one strongest line would not describe several notes.
  char peak[32] = "—";
  if (!c.phrase) std::snprintf(peak, sizeof peak, "%.3f", m.peak_hz);
  std::printf("| %s | %s | %.3f%s | %s | %s | %.3f | %.2f | %ld (%.1f ms) | %s |\n", c.name.c_str(),
              name, m.target_hz, c.phrase ? " (first note)" : "", peak, Cents(c, m).c_str(),
              m.band_db, m.outside_db, m.latency, static_cast<double>(m.latency) * 1000.0 / kRate,
              r.same.empty() ? "—" : r.same.c_str());
}

// `limit` is passed in since the check row shows 1.0 (0 dBFS) instead of the limit the plug-ins
// get. A missing row is padded to seven columns.
void PrintLimiterRow(const char* name, double limit, const Row& r) {
  if (!r.missing.empty()) {
    std::printf("| %s | missing: %s | | | | | |\n", name, r.missing.c_str());
    return;
  }
  const ShifterSound::Measure& m = r.measure;
  // Stays "none" only for -1; a port that reports zero latency prints 0.
  char latency[32] = "none";
  if (r.reported_latency >= 0) std::snprintf(latency, sizeof latency, "%ld", r.reported_latency);
  std::printf("| %s | %.4f (%.2f dBFS) | %.4f (%.2f dBFS) | %s | %.3f | %.2f | %s |\n", name, limit,
              Db(limit), r.peak, Db(r.peak), latency, m.band_db, m.outside_db,
              r.same.empty() ? "—" : r.same.c_str());
}

// Writes one object per row, in the order measured. Names, URIs and cases go out unescaped, so
// they must hold no quote or backslash.
void WriteJson(FILE* f, const std::vector<Row>& rows, double limit) {
  std::fprintf(f, "{\"call\": %u, \"rate\": %.0f, \"limit\": %.6f, \"rows\": [", kCall, kRate,
               limit);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // The comma goes before every object but the first, so the list has no trailing comma.
    std::fprintf(
        f, "%s\n  {\"group\": \"%s\", \"name\": \"%s\", \"uri\": \"%s\", \"case\": \"%s\", ",
        i ? "," : "", r.contender->group, r.contender->name, r.contender->uri, r.case_name.c_str());
    if (!r.missing.empty()) {
      // Closes the object early; the reason for the failure appears only in the printed table.
      std::fprintf(f, "\"missing\": true}");
      continue;
    }
    const ShifterSound::Measure& m = r.measure;
    std::fprintf(f,
                 "\"target_hz\": %.3f, \"peak_hz\": %.3f, \"cents\": %.3f, \"worst_cents\": %.3f, "
                 "\"band_db\": %.3f, \"outside_db\": %.3f, \"latency\": %ld, "
                 "\"reported_latency\": %ld, \"output_peak\": %.6f",
                 m.target_hz, m.peak_hz, m.cents, m.worst_cents, m.band_db, m.outside_db, m.latency,
                 r.reported_latency, r.peak);
    // Peers have no module to be compared with, so the key is left out for them. A module that
    // could not be loaded gives false, as differing samples do.
    if (r.contender->ours)
      std::fprintf(f, ", \"same_as_module\": %s", r.same == "yes" ? "true" : "false");
    std::fprintf(f, "}");
  }
  std::fprintf(f, "\n]}\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* json = nullptr;
  std::string module_dir = Contenders::DefaultModuleDir();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json" && i + 1 < argc) {
      json = argv[++i];
    } else if (arg.rfind("--modules=", 0) == 0 && arg.size() > 10) {
      // The prefix is ten characters long; the size test above sends an empty directory to the
      // usage text.
      module_dir = arg.substr(10);
    } else {
      std::fprintf(stderr, "usage: lv2_peers_sound [--json FILE] [--modules=DIR]\n");
      return 2;
    }
  }
  std::vector<ShifterSound::Case> cases;
  for (const ShifterSound::Case& c : ShifterSound::Cases()) {
    // At least one case must pass, and the last one that does must be the phrase: it is copied
    // below with back() as the limiters' signal.
    if (c.semitones == 7.0) cases.push_back(c);
  }
  // The phrase at full scale (peak 1.0, 10 V), measured unshifted.
  ShifterSound::Case phrase = cases.back();
  // A limiter does not move the pitch, so the analysis has to look for the partials where they
  // already are.
  phrase.semitones = 0.0;
  phrase.name = "phrase at full scale";
  std::vector<float> loud = ShifterSound::Input(phrase);
  // A peak of 0.8 gives a gain of 1.25. The phrase must not be silent, or this divides by zero.
  const float gain = static_cast<float>(1.0 / Peak(loud));
  for (float& v : loud) v *= gain;
  // Taken from the scaled phrase; a limit found before the gain would no longer split the samples
  // in half.
  const float limit = ShareOver::Limit(loud, 50);
  const std::vector<Lv2Contender> contenders = Lv2Contenders::List(limit);
  try {
    const Contenders modules(module_dir);
    // Null if the module did not load. `modules` owns the library and must outlive the two
    // factories below, which keep the bare pointer.
    const ModuleLibrary* shifter = modules.ShifterLibrary();
    const ModuleLibrary* limiter = modules.LimiterLibrary();
    const auto shifter_voice = [shifter]() -> std::unique_ptr<AudioProcessor> {
      if (shifter == nullptr) return nullptr;
      // These settings must match those of our shifters in Lv2Contenders::List (System A, High,
      // +7), or the last column compares two different sounds.
      return std::make_unique<HostedVoice>(*shifter,
                                           Contenders::ShifterSetup("A", "High", 7.0, true), kCall);
    };
    const auto limiter_voice = [limiter, limit]() -> std::unique_ptr<AudioProcessor> {
      if (limiter == nullptr) return nullptr;
      // The module takes volts: a limit of 0.5 is 5 V, held fixed rather than streamed.
      return std::make_unique<HostedVoice>(*limiter, Contenders::LimiterSetup(10.0 * limit, false),
                                           kCall);
    };
    std::vector<Row> rows;
    std::printf("Shifters at +7 semitones, %u samples a run:\n\n", kCall);
    std::printf(
        "| Case | Plug-in | target Hz | strongest line Hz | error (cents) | within ±20 Hz (dB) | "
        "elsewhere (dB) | latency (samples) | same samples as the module |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    for (const ShifterSound::Case& c : cases) {
      const std::vector<float> in = ShifterSound::Input(c);
      ShifterSound::Case unshifted = c;
      unshifted.semitones = 0.0;
      // The input analysed against itself shows what the analysis reports with no processing at
      // all, a baseline for reading the rows below it.
      Row check{nullptr, c.name, "", ShifterSound::Analyse(unshifted, in, in), Peak(in), -1, ""};
      PrintShifterRow(unshifted, "input, unshifted (check of the analysis)", check);
      for (const Lv2Contender& plugin : contenders) {
        if (!plugin.shifter) continue;
        rows.push_back(Measure(plugin, c, in, shifter_voice));
        PrintShifterRow(c, plugin.name, rows.back());
      }
    }
    std::printf(
        "\nLimiters on the phrase at full scale (peak 1.0, 10 V), limit %.4f (%.2f dBFS, "
        "%.2f V), %u samples a run:\n\n",
        limit, Db(limit), 10.0 * limit, kCall);
    std::printf(
        "| Plug-in | limit | output peak | latency port (samples) | within ±20 Hz of the partials "
        "(dB) "
        "| elsewhere (dB) | same samples as the module |\n|---|---|---|---|---|---|---|\n");
    Row check{nullptr,    phrase.name, "", ShifterSound::Analyse(phrase, loud, loud),
              Peak(loud), -1,          ""};
    PrintLimiterRow("input, unlimited (check of the analysis)", 1.0, check);
    for (const Lv2Contender& plugin : contenders) {
      if (plugin.shifter) continue;
      rows.push_back(Measure(plugin, phrase, loud, limiter_voice));
      PrintLimiterRow(plugin.name, limit, rows.back());
    }
    if (json != nullptr) {
      FILE* f = std::fopen(json, "w");
      // Opened after all measuring, so the tables are already printed if the file cannot be
      // written.
      if (f == nullptr) {
        std::fprintf(stderr, "lv2_peers_sound: --json %s: cannot be written\n", json);
        return 1;
      }
      WriteJson(f, rows, limit);
      // Output is buffered, so a full disk may show up only when the file is closed.
      if (std::fclose(f) != 0) {
        std::fprintf(stderr, "lv2_peers_sound: --json %s: cannot be written\n", json);
        return 1;
      }
    }
  } catch (const HostError& error) {
    std::fprintf(stderr, "lv2_peers_sound: %s\n", error.what());
    return 1;
  }
  return 0;
}
