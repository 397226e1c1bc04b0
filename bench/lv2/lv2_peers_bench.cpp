// Times our LV2 plug-ins beside the packaged LV2 peers a user would pick, in
// one harness over lilv: the same input, the same block size, comparable
// settings (a +7 semitone shift; a limit that about half the samples exceed).
//
//   lv2_peers_bench [--block N] [--seconds S] [--repeats R] [--json FILE] [--list]
//
// Prints one row per plug-in: the median and the fastest repetition's time
// per sample inside run(). A peer that is not installed is listed as missing.
// --list prints the plug-ins instead (group, name and URI, tab-separated).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Lv2Contenders.h"
#include "Lv2Instance.h"
#include "ShareOver.h"

namespace {

constexpr double kRate = 44100.0;

// Three partials of a phrase, peak about 0.8.
std::vector<float> Input(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    x[i] = static_cast<float>(0.45 * std::sin(2 * M_PI * 220 * t) +
                              0.25 * std::sin(2 * M_PI * 331 * t) +
                              0.1 * std::sin(2 * M_PI * 1870 * t));
  }
  return x;
}

struct Row {
  const Lv2Contender* contender;
  std::string missing;  // why it did not run, or ""
  double median_ns = 0.0;
  double fastest_ns = 0.0;
};

Row Time(const Lv2Contender& c, const std::vector<float>& in, uint32_t block, int repeats) {
  Row row{&c, "", 0.0, 0.0};
  try {
    Lv2Instance plugin(c.uri, kRate, c.bundles);
    for (const auto& [symbol, value] : c.controls) plugin.Set(symbol, value);
    plugin.Run(in, block);  // warm: caches, and any start-up work of the plug-in
    std::vector<double> ns;
    for (int r = 0; r < repeats; ++r) {
      plugin.ResetTiming();
      plugin.Run(in, block);
      ns.push_back(plugin.SecondsInRun() * 1e9 / static_cast<double>(in.size()));
    }
    std::sort(ns.begin(), ns.end());
    row.median_ns = ns[ns.size() / 2];
    row.fastest_ns = ns.front();
  } catch (const std::exception& e) {
    row.missing = e.what();
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t block = 256;
  double seconds = 1.0;
  int repeats = 15;
  const char* json = nullptr;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--block" && has_value) {
      block = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (arg == "--seconds" && has_value) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--repeats" && has_value) {
      repeats = std::atoi(argv[++i]);
    } else if (arg == "--json" && has_value) {
      json = argv[++i];
    } else if (arg == "--list") {
      list = true;
    } else {
      std::fprintf(stderr,
                   "usage: lv2_peers_bench [--block N (1 to %u)] [--seconds S] [--repeats R] "
                   "[--json FILE] [--list]\n",
                   Lv2Instance::kMaxRun);
      return 2;
    }
  }
  if (block < 1 || block > Lv2Instance::kMaxRun || !(seconds > 0.0) || repeats < 1) {
    std::fprintf(stderr, "lv2_peers_bench: --block, --seconds or --repeats out of range\n");
    return 2;
  }
  const std::vector<float> in = Input(static_cast<size_t>(seconds * kRate));
  const float limit = ShareOver::Limit(in, 50);
  const std::vector<Lv2Contender> contenders = Lv2Contenders::List(limit);
  if (list) {
    for (const Lv2Contender& c : contenders) std::printf("%s\t%s\t%s\n", c.group, c.name, c.uri);
    return 0;
  }
  std::printf("%zu samples at %.0f Hz, block %u, %d repetitions; limit %.4f (%.2f dBFS)\n\n",
              in.size(), kRate, block, repeats, limit, 20.0 * std::log10(limit));
  std::printf(
      "| Group | Plug-in | ns/sample (median) | ns/sample (fastest) |\n|---|---|---|---|\n");
  std::vector<Row> rows;
  for (const Lv2Contender& c : contenders) {
    rows.push_back(Time(c, in, block, repeats));
    const Row& r = rows.back();
    if (!r.missing.empty()) {
      std::printf("| %s | %s | missing: %s | |\n", c.group, c.name, r.missing.c_str());
    } else {
      std::printf("| %s | %s | %.2f | %.2f |\n", c.group, c.name, r.median_ns, r.fastest_ns);
    }
  }
  if (json != nullptr) {
    FILE* f = std::fopen(json, "w");
    if (f == nullptr) {
      std::fprintf(stderr, "lv2_peers_bench: --json %s: cannot be written\n", json);
      return 1;
    }
    std::fprintf(f, "{\"block\": %u, \"samples\": %zu, \"rate\": %.0f, \"rows\": [", block,
                 in.size(), kRate);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::fprintf(f, "%s\n  {\"group\": \"%s\", \"name\": \"%s\", \"uri\": \"%s\", ", i ? "," : "",
                   r.contender->group, r.contender->name, r.contender->uri);
      if (r.missing.empty()) {
        std::fprintf(f, "\"median_ns\": %.4f, \"fastest_ns\": %.4f}", r.median_ns, r.fastest_ns);
      } else {
        std::fprintf(f, "\"missing\": true}");
      }
    }
    std::fprintf(f, "\n]}\n");
    std::fclose(f);
  }
  return 0;
}
