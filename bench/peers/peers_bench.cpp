// Side by side, in one process and one run: our modules through the host's
// process entry, the peer libraries, and the machine's limits, all on the same
// 10 s of 44.1 kHz mono input at 64 and 1024 samples a call; then an idle
// voice and 128 voices of one library processed in turn.
//
//   peers_bench [--modules=DIR] [Google Benchmark flags]
//
// Each benchmark iteration processes the whole 10 s once (for voices: every
// voice once). Counters: voices; heap_bytes, the heap growth for making the
// voices and one second of warm-up (for our modules the stand-in host's pin
// buffers and records are in it); module_heap_bytes, what our module objects
// hold themselves; process_calls_per_pass, calls that reached our module's
// process entry in one pass; underruns, calls of a chunked peer that had too
// little output ready.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Contenders.h"
#include "HeapCounter.h"
#include "HostError.h"
#include "TestSignal.h"

namespace {

constexpr double kSeconds = 10.0;
constexpr int32_t kCallSizes[] = {64, 1024};

using Maker = std::function<std::unique_ptr<AudioProcessor>(int32_t call_size)>;

// Runs `voices` objects made by `make` through the input in calls of
// call_size, each voice in turn per call, as a host runs a polyphonic patch.
void RunVoices(benchmark::State& state, const std::vector<float>& input, const Maker& make,
               int32_t call_size, int voices, const HostedVoice* (*host_of)(AudioProcessor*)) {
  const size_t total = input.size();
  std::vector<float> out(total);
  std::vector<std::unique_ptr<AudioProcessor>> made;
  made.reserve(static_cast<size_t>(voices));
  const long long before = HeapCounter::LiveBytes();
  try {
    for (int v = 0; v < voices; ++v) made.push_back(make(call_size));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  const auto run = [&](size_t length) {
    for (size_t pos = 0; pos < length; pos += static_cast<size_t>(call_size)) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(call_size, length - pos));
      for (auto& voice : made) voice->Process(input.data() + pos, out.data() + pos, n);
    }
  };
  run(static_cast<size_t>(TestSignal::kRate));  // warm-up: one second
  const long long heap = HeapCounter::LiveBytes() - before;
  long long calls_before = 0;
  long long module_heap = 0;
  if (host_of != nullptr) {
    for (auto& voice : made) {
      calls_before += host_of(voice.get())->ProcessCalls();
      module_heap += host_of(voice.get())->ModuleHeap();
    }
  }
  for (auto _ : state) {
    run(total);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(total) * voices);
  state.counters["voices"] = voices;
  state.counters["call_size"] = call_size;
  state.counters["heap_bytes"] = static_cast<double>(heap);
  if (host_of != nullptr) {
    long long calls = 0;
    for (auto& voice : made) calls += host_of(voice.get())->ProcessCalls();
    state.counters["process_calls_per_pass"] =
        static_cast<double>(calls - calls_before) / static_cast<double>(state.iterations());
    state.counters["module_heap_bytes"] = static_cast<double>(module_heap);
  }
  int64_t underruns = 0;
  for (auto& voice : made) underruns += voice->Underruns();
  state.counters["underruns"] = static_cast<double>(underruns);
}

const HostedVoice* AsHosted(AudioProcessor* p) {
  return static_cast<HostedVoice*>(p);
}

}  // namespace

// glibc's per-thread cache counts the blocks it holds as in use, so a small
// object made from it would not show in the heap counters: run without it.
void RestartWithoutMallocCache(char** argv) {
  const char* const kSetting = "glibc.malloc.tcache_count=0";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, kSetting) != nullptr) return;
  std::string value = tunables != nullptr && *tunables ? std::string(tunables) + ":" : "";
  value += kSetting;
  setenv("GLIBC_TUNABLES", value.c_str(), 1);
  execv("/proc/self/exe", argv);
  std::fprintf(
      stderr,
      "peers_bench: cannot restart without the malloc cache; small heap figures may read 0\n");
}

int main(int argc, char** argv) {
  RestartWithoutMallocCache(argv);
  benchmark::Initialize(&argc, argv);
  std::string module_dir = Contenders::DefaultModuleDir();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--modules=", 0) == 0 && arg.size() > 10) {
      module_dir = arg.substr(10);
    } else {
      std::fprintf(stderr,
                   "peers_bench: unknown argument '%s' (want --modules=DIR or --benchmark_*)\n",
                   argv[i]);
      return 2;
    }
  }
  const Contenders contenders(module_dir);
  for (const std::string& line : contenders.Missing()) {
    std::fprintf(stderr, "peers_bench: not measured: %s\n", line.c_str());
  }
  // Shifters and machine limits get the phrase at -6 dB of full scale (5 V
  // peak); the limiters get it at full scale (10 V), over a 2.5 V limit.
  static const std::vector<float> phrase = TestSignal::Phrase(kSeconds, 0.5, 0.0);
  static const std::vector<float> hot = TestSignal::Phrase(kSeconds, 1.0, 0.0);

  std::vector<std::pair<std::string, Contender>> rows;
  for (const Contender& c : contenders.Shifters()) rows.push_back({"shift", c});
  for (const Contender& c : contenders.Limiters()) rows.push_back({"limit", c});
  for (const Contender& c : contenders.MachineLimits()) rows.push_back({"machine", c});

  for (int32_t call : kCallSizes) {
    for (const auto& [group, c] : rows) {
      const double param = group == "shift" ? 7.0 : 2.5;
      const std::vector<float>& input = group == "limit" ? hot : phrase;
      const auto make = [c = c, param](int32_t size) { return c.make(param, size); };
      const auto host_of = c.kind == "ours" ? &AsHosted : nullptr;
      benchmark::RegisterBenchmark((group + "/" + c.name + "/" + std::to_string(call)).c_str(),
                                   [&input, make, call, host_of](benchmark::State& state) {
                                     RunVoices(state, input, make, call, 1, host_of);
                                   })
          ->Unit(benchmark::kMillisecond);
    }
    // Voices of one library, as a polyphonic patch holds them.
    if (const ModuleLibrary* library = contenders.ShifterLibrary()) {
      struct VoiceRow {
        const char* name;
        VoiceSetup setup;
        int count;
      };
      VoiceSetup idle = Contenders::ShifterSetup("A", "High", 7.0, false);
      idle.through_host_run = true;  // asleep: only the host walks the clock
      const VoiceRow voice_rows[] = {
          {"shifter idle (Active OFF, asleep)", idle, 1},
          {"shifter idle (Active OFF, asleep)", idle, 128},
          {"shifter A High", Contenders::ShifterSetup("A", "High", 7.0, true), 1},
          {"shifter A High", Contenders::ShifterSetup("A", "High", 7.0, true), 128},
          {"shifter A Low", Contenders::ShifterSetup("A", "Low", 7.0, true), 128},
      };
      for (const VoiceRow& row : voice_rows) {
        const VoiceSetup setup = row.setup;
        const int count = row.count;
        const auto make = [library, setup](int32_t size) {
          return std::make_unique<HostedVoice>(*library, setup, size);
        };
        benchmark::RegisterBenchmark(("voices/" + std::string(row.name) + " x" +
                                      std::to_string(count) + "/" + std::to_string(call))
                                         .c_str(),
                                     [make, call, count](benchmark::State& state) {
                                       RunVoices(state, phrase, make, call, count, &AsHosted);
                                     })
            ->Unit(benchmark::kMillisecond);
      }
    }
    if (const ModuleLibrary* library = contenders.LimiterLibrary()) {
      const VoiceSetup setup = Contenders::LimiterSetup(2.5, false);
      const auto make = [library, setup](int32_t size) {
        return std::make_unique<HostedVoice>(*library, setup, size);
      };
      benchmark::RegisterBenchmark(
          ("voices/Module Limit, fixed limit x128/" + std::to_string(call)).c_str(),
          [make, call](benchmark::State& state) {
            RunVoices(state, hot, make, call, 128, &AsHosted);
          })
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
