#include "BenchCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "ChannelRenderer.h"
#include "CommandLine.h"
#include "CrashGuard.h"
#include "EscapedText.h"
#include "FileIdentity.h"
#include "ModhostError.h"
#include "ModuleFile.h"
#include "ModuleLibrary.h"
#include "ModuleStage.h"
#include "OutputFile.h"
#include "SignalGenerator.h"

const CommandSyntax& BenchCommand::Syntax() {
  static const CommandSyntax syntax{
      "bench",
      "MODULE [-p PIN=VALUE]... [-b BLOCK] [options]",
      "Time one voice (one object) of the module: ns/sample and realtime factor.",
      "Renders the input signal through a fresh object, as `modhost render` does, several\n"
      "times and reports the median run (and the fastest and slowest): the time spent inside\n"
      "the module's process calls per sample, and the realtime factor of one voice (one\n"
      "object), then the same with the host's own buffer work included. Pins are given as\n"
      "in render: -p \"Pitch Shift=7\" -p System=A -p Active=ON. A module that asks the\n"
      "host to sleep is not called while it sleeps; the report says for how much of the run.",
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
          {"json", 0, "FILE",
           "also write the results as JSON to FILE (- for stdout; the report then goes to stderr)"},
          {"allow-nonfinite", 0, "", "take nan, inf and hex floats as pin values (for testing)"},
      }};
  return syntax;
}

int BenchCommand::Run(const CommandLine& args) {
  const std::string path = args.Positional()[0];
  FileIdentity::RefuseOverwrite(args.Value("json"), {{"the module", path}});
  const int32_t block = static_cast<int32_t>(args.Integer("block", 1024, 1, 1 << 20));
  const double rate = args.Number("rate", 44100.0, 1.0, 1e7);
  const double seconds = args.Number("time", 2.0, 0.001, 3600.0);
  const int runs = static_cast<int>(args.Integer("runs", 7, 1, 1000));
  const SignalGenerator generator = SignalGenerator::Parse(args.Value("signal", "noise"));

  ModuleFile::Check(path, "bench");
  const CrashGuard guard("bench", path);
  ModuleStage::Set("load");
  ModuleLibrary library(path);
  ModuleStage::Set("describe");
  const ModuleProperties properties = library.Describe();
  HostOptions options;
  options.sample_rate = static_cast<float>(rate);
  options.block_size = block;
  // The module's own time is measured inside its process calls; the time of
  // the whole render adds what the host does around them (filling input
  // buffers, copying output).
  options.probe.timing = true;
  ChannelRenderer renderer(library, options, args.Values("param"), "", args.Has("allow-nonfinite"));
  const AudioBuffer input = generator.Make(rate, seconds, 1, 0.5);
  const double frames = static_cast<double>(input.Frames());

  using Clock = std::chrono::steady_clock;
  ModuleStage::Set("process");
  renderer.Render(input, 0);  // warm-up: caches, first-touch pages
  std::vector<double> module_ns, total_ns;
  int64_t calls = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    renderer.Render(input, 0);
    calls += renderer.ProcessCalls();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    module_ns.push_back(renderer.SecondsInCalls() * 1e9 / frames);
    total_ns.push_back(wall * 1e9 / frames);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  };
  const double module = median(module_ns);
  const double total = median(total_ns);
  std::sort(module_ns.begin(), module_ns.end());
  const int64_t blocks = runs * ((input.Frames() + block - 1) / block);
  char numbers[512];
  std::snprintf(numbers, sizeof numbers,
                "; %g Hz, block %d, %d runs of %.3g s\n"
                "  module: %.2f ns/sample median (fastest %.2f, slowest %.2f), %.0fx realtime "
                "per voice\n"
                "  with the host's buffer work: %.2f ns/sample, %.0fx realtime\n",
                rate, block, runs, seconds, module, module_ns.front(), module_ns.back(),
                1e9 / (module * rate), total, 1e9 / (total * rate));
  std::string report = "bench " + EscapedText::Printable(path) + " (" +
                       EscapedText::Printable(properties.name) +
                       "): " + EscapedText::Printable(renderer.Settings().Describe()) + "; " +
                       generator.Describe() + numbers;
  for (const std::string& note : renderer.Settings().Notes()) {
    report += "  note: " + EscapedText::Printable(note) + "\n";
  }
  const std::string defaults = renderer.Settings().DefaultLists(renderer.Pins());
  if (calls < blocks) {
    char slept[256];
    std::snprintf(slept, sizeof slept,
                  "  note: the module slept through %.0f%% of the run (called for %lld of %lld "
                  "blocks): the times above are mostly of a sleeping module",
                  100.0 * static_cast<double>(blocks - calls) / static_cast<double>(blocks),
                  static_cast<long long>(calls), static_cast<long long>(blocks));
    report += slept;
    report +=
        (defaults.empty() ? "" : "; left at defaults: " + EscapedText::Printable(defaults)) + "\n";
  }
  // With the JSON on standard output, the report goes to stderr.
  (args.Value("json") == "-" ? std::cerr : std::cout) << report;
  if (args.Has("json")) {
    std::ostringstream body;
    body.precision(17);
    body << ",\n  \"rate\": " << rate << ",\n  \"block\": " << block << ",\n  \"runs\": " << runs
         << ",\n  \"seconds_per_run\": " << seconds;
    body.precision(6);
    body << ",\n  \"module_ns_per_sample\": {\"median\": " << module
         << ", \"fastest\": " << module_ns.front() << ", \"slowest\": " << module_ns.back()
         << "},\n  \"module_realtime_per_voice\": " << 1e9 / (module * rate)
         << ",\n  \"with_host_ns_per_sample\": " << total
         << ",\n  \"with_host_realtime\": " << 1e9 / (total * rate) << ",\n  \"blocks\": " << blocks
         << ",\n  \"blocks_called\": " << calls << "\n}\n";
    const std::string json =
        "{\n  \"module\": " + EscapedText::Json(path) +
        ",\n  \"id\": " + EscapedText::Json(properties.id) +
        ",\n  \"name\": " + EscapedText::Json(properties.name) +
        ",\n  \"settings\": " + EscapedText::Json(renderer.Settings().Describe()) +
        ",\n  \"signal\": " + EscapedText::Json(generator.Describe()) + body.str();
    OutputFile::WriteText(args.Value("json"), json);
  }
  return 0;
}
