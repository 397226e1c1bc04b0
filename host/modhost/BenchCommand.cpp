#include "BenchCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "ChannelRenderer.h"
#include "CommandLine.h"
#include "ModhostError.h"
#include "ModuleLibrary.h"
#include "SignalGenerator.h"

const CommandSpec& BenchCommand::Spec() {
  static const CommandSpec spec{
      "bench",
      "MODULE [-p PIN=VALUE]... [-b BLOCK] [options]",
      "Time one voice (one module object) of the module: ns/sample and realtime factor.",
      "Renders the input signal through a fresh object, as `modhost render` does, several\n"
      "times and reports the median run (and the fastest and slowest). Pins are given as in\n"
      "render: -p \"Pitch Shift=7\" -p System=A -p Active=ON.",
      1,
      1,
      {
          {"param", 'p', "PIN=VALUE", "set a pin, as in render", true},
          {"block", 'b', "BLOCK", "host block size in samples (default 1024)"},
          {"rate", 'r', "RATE", "sample rate in Hz (default 44100)"},
          {"time", 't', "SECONDS", "audio per run (default 2)"},
          {"runs", 'n', "N", "runs; the median is reported (default 7)"},
          {"signal", 0, "KIND",
           std::string("input: ") + SignalGenerator::Names() + " (default noise)"},
      }};
  return spec;
}

int BenchCommand::Run(const CommandLine& args) {
  const std::string path = args.Positional()[0];
  const int32_t block = static_cast<int32_t>(args.Integer("block", 1024, 1, 1 << 20));
  const double rate = args.Number("rate", 44100.0, 1.0, 1e7);
  const double seconds = args.Number("time", 2.0, 0.001, 3600.0);
  const int runs = static_cast<int>(args.Integer("runs", 7, 1, 1000));
  const SignalGenerator generator = SignalGenerator::Parse(args.Value("signal", "noise"));

  ModuleLibrary library(path);
  const ModuleProperties properties = library.Describe();
  HostOptions options;
  options.sample_rate = static_cast<float>(rate);
  options.block_size = block;
  ChannelRenderer renderer(library, options, args.Values("param"));
  for (const std::string& warning : renderer.Settings().Warnings()) {
    std::cerr << CommandLine::ErrorLine("bench", warning) << "\n";
  }
  const AudioBuffer input = generator.Make(rate, seconds, 1, 0.5);
  const double frames = static_cast<double>(input.Frames());

  renderer.Render(input, 0);  // warm-up: caches, first-touch pages
  std::vector<double> ns;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    renderer.Render(input, 0);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ns.push_back(wall * 1e9 / frames);
  }
  std::sort(ns.begin(), ns.end());
  const double median = runs % 2 ? ns[runs / 2] : 0.5 * (ns[runs / 2 - 1] + ns[runs / 2]);
  const double realtime = 1e9 / (median * rate);
  char line[512];
  std::snprintf(line, sizeof line,
                "bench %s (%s): %s; %s, %.0f Hz, block %d, %d runs of %.3g s\n"
                "  %.2f ns/sample median (fastest %.2f, slowest %.2f), %.0fx realtime per voice\n",
                path.c_str(), properties.name, renderer.Settings().Describe().c_str(),
                generator.Describe().c_str(), rate, block, runs, seconds, median, ns.front(),
                ns.back(), realtime);
  std::cout << line;
  return 0;
}
