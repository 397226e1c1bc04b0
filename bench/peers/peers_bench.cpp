// Side by side, in one process and one run: our modules through the host's
// process entry, their kernels called directly, the peer libraries, the
// floors of our own loops and the machine's limits, all on the same mono
// input at 64 and 1024 samples a call (the shifter's kernel and voice also in
// 1-sample calls); the limiters at limits that leave none, about half and all
// of the input's samples over them; then idle and polyphonic voices of one library processed in
// turn, and the growth of the shifter's cost with voices and call size. The same program is built
// for every target (the win32 build runs under wine and loads the DLLs).
//
//   peers_bench [--modules=DIR] [--repetitions=N] [--min-time=SECONDS]
//               [--seconds=SECONDS] [--seed=N] [--filter=TEXT] [--list]
//
// Writes JSON to standard output: per row the time of each repetition (one
// pass: every voice through the whole input once), the repetitions of all
// rows interleaved in random order (see RepeatedTiming). Counters: voices;
// call_size; samples, per voice in one pass; heap_bytes, the heap growth for
// making a voice (and its warm-up, for a single voice) times the voices (for
// our modules the stand-in host's pin buffers and records are in it; -1 where
// it is not read, as on win32);
// module_heap_bytes, what our module objects hold themselves;
// process_calls_per_pass, calls that reached our module's process entry in one
// pass; underruns, calls of a chunked peer that had too little output ready.
// The context names each limiter input as over_P ("volts samples groups
// stretches": the limit and the percent of samples, of groups of 4 and of
// stretches of 16 over it).
#ifndef _WIN32
#include <unistd.h>
#endif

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
#include "RepeatedTiming.h"
#include "ShareOver.h"
#include "TestSignal.h"

namespace {

constexpr int32_t kCallSizes[] = {64, 1024};
// The shifter's kernel and voice are also run in 1-sample calls: a call's fixed cost.
constexpr int32_t kShortCall = 1;
const char* const kShortCallRows[] = {"shifter kernel A High", "shifter kernel A Low",
                                      "shifter A High",        "shifter A Low",
                                      "rounding-mode switch",  "block copy"};
constexpr int kGrowthVoices[] = {1, 16, 128, 512};
constexpr int32_t kGrowthCalls[] = {1, 16, 64, 256, 1024, 4096};
// Voice-samples in one pass of a growth cell: enough to leave the caches'
// start-up behind, few enough for 512 voices to stay quick.
constexpr size_t kGrowthVoiceSamples = size_t{1} << 19;

#if defined(_WIN32)
const char* const kTarget = "win32";
#elif defined(__x86_64__)
const char* const kTarget = "linux64";
#elif defined(__i386__)
const char* const kTarget = "linux32";
#else
const char* const kTarget = "unknown";
#endif

// Makes one voice; `measure_heap` asks a hosted voice to measure its module's
// heap (a heap walk on win32, which grows with the heap: only the first voice
// of a set is measured, the others hold the same).
using Maker = std::function<std::unique_ptr<AudioProcessor>(int32_t call_size, bool measure_heap)>;

// `voices` objects made by `make`, run through `samples` of the input in calls
// of call_size, each voice in turn per call, as a host runs a polyphonic patch.
class VoiceSet : public TimedWork {
 public:
  VoiceSet(const std::vector<float>& input, size_t samples, const Maker& make, int32_t call_size,
           int voices, const HostedVoice* (*host_of)(AudioProcessor*), size_t warm_up)
      : m_input(input),
        m_samples(std::min(samples, input.size())),
        m_call(call_size),
        m_host_of(host_of),
        m_out(input.size()) {
    // The heap is read with one voice made, and only where a reading is quick.
    m_voices.reserve(static_cast<size_t>(voices));
    const long long before = HeapCounter::LiveBytesQuick() ? HeapCounter::LiveBytes() : -1;
    m_voices.push_back(make(call_size, true));
    if (voices == 1) Run(std::min(warm_up, input.size()));
    const long long first = before >= 0 ? HeapCounter::LiveBytes() - before : -1;
    m_heap = first >= 0 ? first * voices : -1;
    for (int v = 1; v < voices; ++v) m_voices.push_back(make(call_size, false));
    if (voices > 1) Run(std::min(warm_up, input.size()));
    m_calls_before = Calls();
    if (host_of != nullptr && !m_voices.empty()) {
      const long long one = host_of(m_voices.front().get())->ModuleHeap();
      m_module_heap = one >= 0 ? one * voices : -1;
    }
  }

  void Pass() override {
    Run(m_samples);
    ++m_passes;
  }

  std::vector<std::pair<std::string, double>> Counters() const override {
    int64_t underruns = 0;
    for (const auto& voice : m_voices) underruns += voice->Underruns();
    std::vector<std::pair<std::string, double>> counters = {
        {"voices", static_cast<double>(m_voices.size())},
        {"call_size", m_call},
        {"samples", static_cast<double>(m_samples)},
        {"heap_bytes", static_cast<double>(m_heap)},
        {"underruns", static_cast<double>(underruns)}};
    if (m_host_of != nullptr && m_passes > 0) {
      counters.push_back({"process_calls_per_pass", static_cast<double>(Calls() - m_calls_before) /
                                                        static_cast<double>(m_passes)});
      counters.push_back(
          {"module_heap_bytes", m_heap >= 0 ? static_cast<double>(m_module_heap) : -1.0});
    }
    return counters;
  }

 private:
  void Run(size_t length) {
    for (size_t pos = 0; pos < length; pos += static_cast<size_t>(m_call)) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(m_call, length - pos));
      for (auto& voice : m_voices) voice->Process(m_input.data() + pos, m_out.data() + pos, n);
    }
    // Keep the output observable so that no work is left out.
    volatile float sink = m_out[length > 0 ? length - 1 : 0];
    (void)sink;
  }

  long long Calls() const {
    long long calls = 0;
    if (m_host_of != nullptr) {
      for (const auto& voice : m_voices) calls += m_host_of(voice.get())->ProcessCalls();
    }
    return calls;
  }

  const std::vector<float>& m_input;
  size_t m_samples;
  int32_t m_call;
  const HostedVoice* (*m_host_of)(AudioProcessor*);
  std::vector<float> m_out;
  std::vector<std::unique_ptr<AudioProcessor>> m_voices;
  long long m_heap = 0;
  long long m_module_heap = 0;
  long long m_calls_before = 0;
  int64_t m_passes = 0;
};

const HostedVoice* AsHosted(AudioProcessor* p) {
  return static_cast<HostedVoice*>(p);
}

// glibc's per-thread cache counts the blocks it holds as in use, so a small
// object made from it would not show in the heap counters: run without it.
void RestartWithoutMallocCache(char** argv) {
#ifdef __GLIBC__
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
#else
  (void)argv;
#endif
}

struct Options {
  std::string module_dir = Contenders::DefaultModuleDir();
  int repetitions = 15;
  double min_time = 0.04;
  // One second: a voice's input, output and state fit its core's L2 cache.
  double seconds = 1.0;
  unsigned seed = 1;
  std::string filter;
  bool list = false;
};

bool Number(const std::string& text, double low, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0' && value >= low && value <= high;
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    double x = 0.0;
    if (key == "--modules" && !value.empty()) {
      options.module_dir = value;
    } else if (key == "--repetitions" && Number(value, 1, 1000, x)) {
      options.repetitions = static_cast<int>(x);
    } else if (key == "--min-time" && Number(value, 0.0, 60.0, x)) {
      options.min_time = x;
    } else if (key == "--seconds" && Number(value, 0.1, 60.0, x)) {
      options.seconds = x;
    } else if (key == "--seed" && Number(value, 0, 4294967295.0, x)) {
      options.seed = static_cast<unsigned>(x);
    } else if (key == "--filter" && eq != std::string::npos) {
      options.filter = value;
    } else if (arg == "--list") {
      options.list = true;
    } else {
      std::fprintf(stderr, "peers_bench: bad argument '%s' (see the head of peers_bench.cpp)\n",
                   argv[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  RestartWithoutMallocCache(argv);
  Options options;
  if (!Parse(argc, argv, options)) return 2;
  const Contenders contenders(options.module_dir);
  for (const std::string& line : contenders.Missing()) {
    std::fprintf(stderr, "peers_bench: not measured: %s\n", line.c_str());
  }
  // Shifters and machine limits get the phrase at -6 dB of full scale (5 V
  // peak); the limiters get it at full scale (10 V).
  const std::vector<float> phrase = TestSignal::Phrase(options.seconds, 0.5, 0.0);
  const std::vector<float> hot = TestSignal::Phrase(options.seconds, 1.0, 0.0);
  const size_t rate = static_cast<size_t>(TestSignal::kRate);
  const size_t total = phrase.size();

  RepeatedTiming timing;
  std::vector<std::pair<std::string, Contender>> rows;
  for (const Contender& c : contenders.Shifters()) rows.push_back({"shift", c});
  for (const Contender& c : contenders.Limiters()) rows.push_back({"limit", c});
  for (const Contender& c : contenders.MachineLimits()) rows.push_back({"machine", c});

  const auto add_voices = [&](const std::string& name, const std::string& kind,
                              const std::vector<float>& input, size_t samples, Maker make,
                              int32_t call, int count, bool hosted, size_t warm_up) {
    const auto host_of = hosted ? &AsHosted : nullptr;
    timing.Add(
        name, kind,
        [&input, samples, make, call, count, host_of, warm_up]() -> std::unique_ptr<TimedWork> {
          return std::make_unique<VoiceSet>(input, samples, make, call, count, host_of, warm_up);
        },
        count > 1);
  };

  // The limiters' inputs: the phrase at 10 V peak over limits that leave
  // none, about half or all of its samples above them.
  std::vector<std::pair<std::string, std::string>> over_context;
  const auto limit_volts = [&hot, &over_context](int percent) {
    const float limit = ShareOver::Limit(hot, percent);
    const std::string key = "over_" + std::to_string(percent);
    bool seen = false;
    for (const auto& entry : over_context) seen = seen || entry.first == key;
    if (!seen) over_context.push_back({key, ShareOver::Describe(hot, limit)});
    return static_cast<double>(limit) * 10.0;
  };
  const double half_over = limit_volts(50);

  const auto add_row = [&](const std::string& group, const Contender& c, int32_t call) {
    const std::vector<float>& input = group == "limit" ? hot : phrase;
    // Rubber Band costs microseconds a sample (tens of them on i386): a
    // quarter of the input serves its ratios and keeps the run short.
    const size_t samples = c.name.rfind("Rubber Band", 0) == 0 ? total / 4 : total;
    std::vector<std::pair<std::string, double>> points;
    if (group == "shift") {
      points.push_back({c.name, 7.0});
    } else if (group != "limit" || c.over_points.empty()) {
      points.push_back({c.name, half_over});
    } else {
      for (int percent : c.over_points) {
        points.push_back(
            {c.name + ", " + std::to_string(percent) + "% over", limit_volts(percent)});
      }
    }
    for (const auto& [label, param] : points) {
      const auto make = [c = c, param = param](int32_t size, bool) { return c.make(param, size); };
      add_voices(group + "/" + label + "/" + std::to_string(call), c.kind, input, samples, make,
                 call, 1, c.kind == "ours", rate);
    }
  };
  for (const auto& [group, c] : rows) {
    for (const char* name : kShortCallRows) {
      if (c.name == name) add_row(group, c, kShortCall);
    }
  }
  for (int32_t call : kCallSizes) {
    for (const auto& [group, c] : rows) {
      if (c.name != "rounding-mode switch") add_row(group, c, call);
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
          {"shifter A Low", Contenders::ShifterSetup("A", "Low", 7.0, true), 128},
      };
      for (const VoiceRow& row : voice_rows) {
        const VoiceSetup setup = row.setup;
        const auto make = [library, setup](int32_t size, bool measure_heap) {
          return std::make_unique<HostedVoice>(*library, setup, size, measure_heap);
        };
        add_voices("voices/" + std::string(row.name) + " x" + std::to_string(row.count) + "/" +
                       std::to_string(call),
                   "ours", phrase, total, make, call, row.count, true, rate);
      }
    }
    if (const ModuleLibrary* library = contenders.LimiterLibrary()) {
      const VoiceSetup setup = Contenders::LimiterSetup(half_over, false);
      const auto make = [library, setup](int32_t size, bool measure_heap) {
        return std::make_unique<HostedVoice>(*library, setup, size, measure_heap);
      };
      add_voices("voices/Module Limit, 50% over x128/" + std::to_string(call), "ours", hot, total,
                 make, call, 128, true, rate);
    }
  }
  // Cost growth: shifter A High per voice-sample over voices and call sizes.
  if (const ModuleLibrary* library = contenders.ShifterLibrary()) {
    const VoiceSetup setup = Contenders::ShifterSetup("A", "High", 7.0, true);
    const auto make = [library, setup](int32_t size, bool measure_heap) {
      return std::make_unique<HostedVoice>(*library, setup, size, measure_heap);
    };
    for (int voices : kGrowthVoices) {
      for (int32_t call : kGrowthCalls) {
        const size_t per_voice = std::max<size_t>(kGrowthVoiceSamples / voices, call);
        add_voices("growth/shifter A High x" + std::to_string(voices) + "/" + std::to_string(call),
                   "ours", phrase, per_voice, make, call, voices, true, rate / 4);
      }
    }
  }

  if (options.list) {
    for (const std::string& name : timing.Names()) std::printf("%s\n", name.c_str());
    return 0;
  }
  timing.Run(options.repetitions, options.min_time, options.seed, options.filter);
  std::vector<std::pair<std::string, std::string>> context = {
      {"target", kTarget},
      {"compiler", __VERSION__},
      {"repetitions", std::to_string(options.repetitions)},
      {"min_time", std::to_string(options.min_time)},
      {"seconds", std::to_string(options.seconds)},
      {"seed", std::to_string(options.seed)},
      {"clock", "std::chrono::steady_clock"}};
  context.insert(context.end(), over_context.begin(), over_context.end());
  timing.WriteJson(stdout, context);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
