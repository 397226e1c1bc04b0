/*
 * Times a module by rendering one generated signal through it repeatedly, and reports the median
 * cost per sample as text and, on request, as JSON. Run reads the options, loads the library,
 * builds the ChannelRenderer and switches call timing on before TimeRuns does its first render.
 * TimeRuns turns each render into two figures, the time inside the process calls and the wall
 * time, and counts the blocks the module was called for. Report and ResultsJson format the same
 * BenchTimes, so they agree on the numbers.
 */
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

namespace {

// The bench's settings, read and checked before the module file is touched.
struct BenchOptions {
  std::string path;
  int32_t block = 1024;
  double rate = 44100.0;
  double seconds = 2.0;
  int runs = 7;
  SignalGenerator generator{SignalGenerator::Kind::kNoise};
};

// Relies on the command line holding a positional argument: the first is taken without a test. The
// defaults here repeat those of BenchOptions and of the help text in Syntax, so a change has to
// reach all three.
BenchOptions ReadOptions(const CommandLine& args) {
  BenchOptions o;
  o.path = args.Positional()[0];
  FileIdentity::RefuseOverwrite(args.Value("json"), {{"the module", o.path}});
  o.block = static_cast<int32_t>(args.Integer("block", 1024, 1, 1 << 20));
  o.rate = args.Number("rate", 44100.0, 1.0, 1e7);
  o.seconds = args.Number("time", 2.0, 0.001, 3600.0);
  o.runs = static_cast<int>(args.Integer("runs", 7, 1, 1000));
  o.generator = SignalGenerator::Parse(args.Value("signal", "noise"));
  return o;
}

// The medians of the runs, in ns per sample, and how many blocks the module
// was called for.
struct BenchTimes {
  double module = 0.0;                  // inside the module's process calls
  // Also covers making, opening and closing the object, which Render does afresh each time.
  double total = 0.0;                   // the whole render
  double fastest = 0.0, slowest = 0.0;  // of the module's
  int64_t calls = 0;
  int64_t blocks = 0;
};

// Takes a copy, so the caller's order survives the sort. Seven values give v[3]; four give the
// mean of v[1] and v[2]. The vector must not be empty, which the lower bound of 1 on the runs
// option ensures.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

BenchTimes TimeRuns(ChannelRenderer& renderer, const AudioBuffer& input, const BenchOptions& o) {
  using Clock = std::chrono::steady_clock;
  const double frames = static_cast<double>(input.Frames());
  renderer.Render(input, 0);  // warm-up: caches, first-touch pages
  std::vector<double> module_ns, total_ns;
  BenchTimes times;
  for (int r = 0; r < o.runs; ++r) {
    const auto start = Clock::now();
    renderer.Render(input, 0);
    // Render resets its counters at the start, so the calls have to be summed here, while
    // SecondsInCalls below is already this run's own.
    times.calls += renderer.ProcessCalls();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    module_ns.push_back(renderer.SecondsInCalls() * 1e9 / frames);
    total_ns.push_back(wall * 1e9 / frames);
  }
  times.module = Median(module_ns);
  times.total = Median(total_ns);
  std::sort(module_ns.begin(), module_ns.end());
  times.fastest = module_ns.front();
  times.slowest = module_ns.back();
  // Rounds up to count a last partial block: 88200 frames in blocks of 1024 are 87 blocks, 609
  // over seven runs. The warm-up is in neither this count nor calls, so the two can be compared.
  times.blocks = o.runs * ((input.Frames() + o.block - 1) / o.block);
  return times;
}

// Nanoseconds per sample times samples per second is the computing time for one second of audio,
// and 1e9 over that is the realtime factor: 50 ns at 44100 Hz makes 2205000 ns, about 454x.
std::string Report(const BenchOptions& o, const ModuleProperties& properties,
                   const ChannelRenderer& renderer, const BenchTimes& t) {
  char numbers[512];
  std::snprintf(numbers, sizeof numbers,
                "; %g Hz, block %d, %d runs of %.3g s\n"
                "  module: %.2f ns/sample median (fastest %.2f, slowest %.2f), %.0fx realtime "
                "per voice\n"
                "  with the host's buffer work: %.2f ns/sample, %.0fx realtime\n",
                o.rate, o.block, o.runs, o.seconds, t.module, t.fastest, t.slowest,
                1e9 / (t.module * o.rate), t.total, 1e9 / (t.total * o.rate));
  std::string report = "bench " + EscapedText::Printable(o.path) + " (" +
                       EscapedText::Printable(properties.name) +
                       "): " + EscapedText::Printable(renderer.Settings().Describe()) + "; " +
                       o.generator.Describe() + numbers;
  for (const std::string& note : renderer.Settings().Notes()) {
    report += "  note: " + EscapedText::Printable(note) + "\n";
  }
  const std::string defaults = renderer.Settings().DefaultLists(renderer.Pins());
  // With 300 calls for 609 blocks the note says 51%. Its text has no line end of its own; the
  // statement after it adds one, with or without the list of defaults.
  if (t.calls < t.blocks) {
    char slept[256];
    std::snprintf(slept, sizeof slept,
                  "  note: the module slept through %.0f%% of the run (called for %lld of %lld "
                  "blocks): the times above are mostly of a sleeping module",
                  100.0 * static_cast<double>(t.blocks - t.calls) / static_cast<double>(t.blocks),
                  static_cast<long long>(t.calls), static_cast<long long>(t.blocks));
    report += slept;
    report +=
        (defaults.empty() ? "" : "; left at defaults: " + EscapedText::Printable(defaults)) + "\n";
  }
  return report;
}

std::string ResultsJson(const BenchOptions& o, const ModuleProperties& properties,
                        const ChannelRenderer& renderer, const BenchTimes& t) {
  // Starts with a comma and ends with the closing brace, because it is appended to the quoted
  // texts put together in the return statement.
  std::ostringstream body;
  body.precision(17);
  body << ",\n  \"rate\": " << o.rate << ",\n  \"block\": " << o.block
       << ",\n  \"runs\": " << o.runs << ",\n  \"seconds_per_run\": " << o.seconds;
  // The settings above get 17 significant digits, enough to read back the same double; the
  // measured figures get six.
  body.precision(6);
  body << ",\n  \"module_ns_per_sample\": {\"median\": " << t.module
       << ", \"fastest\": " << t.fastest << ", \"slowest\": " << t.slowest
       << "},\n  \"module_realtime_per_voice\": " << 1e9 / (t.module * o.rate)
       << ",\n  \"with_host_ns_per_sample\": " << t.total
       << ",\n  \"with_host_realtime\": " << 1e9 / (t.total * o.rate)
       << ",\n  \"blocks\": " << t.blocks << ",\n  \"blocks_called\": " << t.calls << "\n}\n";
  return "{\n  \"module\": " + EscapedText::Json(o.path) +
         ",\n  \"id\": " + EscapedText::Json(properties.id) +
         ",\n  \"name\": " + EscapedText::Json(properties.name) +
         ",\n  \"settings\": " + EscapedText::Json(renderer.Settings().Describe()) +
         ",\n  \"signal\": " + EscapedText::Json(o.generator.Describe()) + body.str();
}

}  // namespace

// Built on the first call and kept, so the returned reference stays valid. The long option names
// are the keys that ReadOptions and Run look up.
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
  const BenchOptions o = ReadOptions(args);
  ModuleFile::Check(o.path, "bench");
  // Declared before the library and the renderer, so it outlives both and is still there while
  // they are destroyed.
  const CrashGuard guard("bench", o.path);
  ModuleStage::Set("load");
  ModuleLibrary library(o.path);
  ModuleStage::Set("describe");
  const ModuleProperties properties = library.Describe();
  HostOptions options;
  options.sample_rate = static_cast<float>(o.rate);
  options.block_size = o.block;
  // Keeps a reference to library, which therefore has to outlive it. Construction already makes
  // one object to read the pins.
  ChannelRenderer renderer(library, options, args.Values("param"), "", args.Has("allow-nonfinite"));
  // The module's own time is measured inside its process calls; the time of
  // the whole render adds what the host does around them (filling input
  // buffers, copying output).
  renderer.TimeCalls();
  // Made once, outside the timing, so that every run renders the same samples.
  const AudioBuffer input = o.generator.Make(o.rate, o.seconds, 1, 0.5);
  ModuleStage::Set("process");
  const BenchTimes times = TimeRuns(renderer, input, o);
  // With the JSON on standard output, the report goes to stderr.
  (args.Value("json") == "-" ? std::cerr : std::cout) << Report(o, properties, renderer, times);
  if (args.Has("json")) {
    OutputFile::WriteText(args.Value("json"), ResultsJson(o, properties, renderer, times));
  }
  return 0;
}
