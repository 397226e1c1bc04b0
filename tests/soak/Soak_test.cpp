// A polyphonic soak: 128 pitch-shifter voices and 128 limiter voices, each its
// own object of one loaded library, run block by block through the stand-in
// host with random pin changes, gate pulses and voices switched on and off.
// Every process call goes through the fuzz harness's checks. The test checks
// that resident memory stays flat after warm-up, that no output is non-finite
// where finite inputs with the feedback at 0 promise a finite one, and that a
// voice switched off is asleep (no process calls) within two blocks. It prints
// the CPU and memory each voice costs.
//
// Length: SE_SOAK_SECONDS seconds of audio (default 30; the long soak is 600).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CallChecker.h"
#include "FuzzPlayer.h"
#include "HeapCounter.h"
#include "LimiterModel.h"
#include "ShifterModel.h"

#ifdef _WIN32
#include <windows.h>
// psapi.h needs the types windows.h declares.
#include <psapi.h>
#endif

namespace {

constexpr int32_t kVoices = 128;  // of each deliverable
constexpr int32_t kBlock = 64;
constexpr float kRate = 44100.0f;
constexpr int64_t kLineBlocks = 65536 / kBlock + 2;  // a delay line written through once

// The heap's bytes where the count is exact (the sanitizer's allocator), else -1.
int64_t HeapBytes() {
  return HeapCounter::LiveBytesExact() ? HeapCounter::LiveBytes() : -1;
}

int64_t ResidentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<int64_t>(counters.WorkingSetSize);
#else
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return -1;
  long size = 0, resident = 0;
  const int read = std::fscanf(file, "%ld %ld", &size, &resident);
  std::fclose(file);
  return read == 2 ? static_cast<int64_t>(resident) * 4096 : -1;
#endif
}

double SoakSeconds() {
  const char* text = std::getenv("SE_SOAK_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 30.0;
  return seconds > 0.0 ? seconds : 30.0;
}

// One voice: a module object with its checks. "On" is the shifter's Active pin
// or the limiter's Mode (Limit, or Off).
struct Voice {
  Voice(const ModuleLibrary& library, FuzzPlayer::Deliverable kind, uint32_t seed)
      : kind(kind), host(library, Options()), random(seed) {
    if (kind == FuzzPlayer::DV_SHIFTER) {
      model = std::make_unique<ShifterModel>(host);
    } else {
      model = std::make_unique<LimiterModel>(host);
    }
    checker = std::make_unique<CallChecker>(host, *model, true);
  }
  static HostOptions Options() {
    HostOptions options;
    options.sample_rate = kRate;
    options.block_size = kBlock;
    // Each voice delivers its first statuses itself, so that the model checks each answer.
    options.initial_statuses = false;
    return options;
  }

  // What the checks found: the calls' faults, then the status answers'.
  const std::vector<std::string>& Failures() const {
    return checker->Failures().empty() ? model->StatusFaults() : checker->Failures();
  }

  void Open() {
    host.Open();
    for (const PinInfo& pin : host.Pins()) {
      if (!pin.IsInput()) continue;
      host.SendPinStatus(pin.index, STATUS_ONCE);
      model->OnStatus(pin.index, STATUS_ONCE);
    }
    SetAudio();
  }
  void SetValue(int32_t pin, float v) {
    host.SetValue(pin, v);
    model->OnStatus(pin, STATUS_ONCE);
    quiet_blocks = 0;
  }
  void SetList(int32_t pin, int16_t item) {
    host.SetList(pin, item);
    model->OnStatus(pin, STATUS_ONCE);
    quiet_blocks = 0;
  }
  float Uniform(float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(random);
  }
  int32_t Pick(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(random); }

  // A sine of random pitch and level, or a static value.
  void SetAudio() {
    const int32_t pin = 0;  // Audio / Signal_In
    if (Pick(4) == 0) {
      SetValue(pin, Uniform(-0.5f, 0.5f));
      return;
    }
    const double step = 6.283185307179586 * Uniform(50.0f, 2000.0f) / kRate;
    const double level = Uniform(0.05f, kind == FuzzPlayer::DV_SHIFTER ? 0.8f : 2.0f);
    host.SetSignal(pin, [step, level](int64_t clock, float* out, int32_t n) {
      for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(level * std::sin(step * double(clock + i)));
    });
    model->OnStatus(pin, STATUS_RUN);
    quiet_blocks = 0;
  }

  void SwitchOn(bool on_now) {
    if (kind == FuzzPlayer::DV_SHIFTER) {
      SetList(ShifterPins::PN_ACTIVE, on_now ? ShifterPins::ACTIVE_ON : ShifterPins::ACTIVE_OFF);
    } else {
      SetList(LimiterModel::PN_MODE, on_now ? LimiterPins::MODE_LIMIT : LimiterPins::MODE_OFF);
    }
    on = on_now;
  }

  // A random change of one control, as a player turning a knob.
  void Change() {
    if (kind == FuzzPlayer::DV_LIMITER) {
      switch (Pick(3)) {
        case 0:
          SetAudio();
          break;
        case 1:
          SetValue(LimiterModel::PN_LIMIT, Uniform(0.0f, 1.0f));
          break;
        default:
          if (on)
            SetList(LimiterModel::PN_MODE,
                    static_cast<int16_t>(LimiterPins::MODE_BYPASS + Pick(2)));
          break;
      }
      return;
    }
    switch (Pick(9)) {
      case 0:
        SetAudio();
        break;
      case 1:
        SetValue(ShifterPins::PN_PREDELAY_IN, Uniform(0.0f, 20.0f));
        break;
      case 2:
        SetValue(ShifterPins::PN_PITCH_IN, Uniform(-0.3f, 0.2f));
        break;
      case 3:
        SetValue(ShifterPins::PN_WINDOW_IN, Uniform(0.5f, 30.0f));
        break;
      case 4:
        SetValue(ShifterPins::PN_FEEDBACK_IN, Pick(3) == 0 ? Uniform(-0.5f, 0.5f) : 0.0f);
        break;
      case 5:
        SetList(ShifterPins::PN_SYSTEM, static_cast<int16_t>(Pick(5)));
        break;
      case 6:
        SetList(ShifterPins::PN_WAVE_QUALITY, static_cast<int16_t>(Pick(2)));
        break;
      case 7:
        SetList(ShifterPins::PN_PITCH_MODE, static_cast<int16_t>(Pick(3)));
        break;
      default:
        SetValue(ShifterPins::PN_GATE_IN, 1.0f);
        gate_up = true;
        break;
    }
  }

  FuzzPlayer::Deliverable kind;
  HostedModule host;
  std::mt19937 random;
  std::unique_ptr<ModuleModel> model;
  std::unique_ptr<CallChecker> checker;
  bool on = false;
  bool gate_up = false;
  int64_t quiet_blocks = 0;  // blocks since the last change delivered
  int64_t on_ns = 0, off_ns = 0;
  int64_t on_blocks = 0, off_blocks = 0;
};

std::string Path(FuzzPlayer::Deliverable kind) {
  return std::string("./") + FuzzPlayer::FileName(kind);
}

TEST(Soak, ManyVoicesStayFlatFiniteAndAsleepWhenOff) {
  const double seconds = SoakSeconds();
  const int64_t blocks = static_cast<int64_t>(seconds * kRate / kBlock);
  const int64_t warm_up = std::max<int64_t>(blocks / 5, kLineBlocks);
  ModuleLibrary shifter(Path(FuzzPlayer::DV_SHIFTER));
  ModuleLibrary limiter(Path(FuzzPlayer::DV_LIMITER));

  // Memory of idle voices, then of every voice on with its delay line written through.
  const int64_t rss_empty = ResidentBytes();
  const int64_t heap_empty = HeapBytes();
  std::vector<std::unique_ptr<Voice>> voices;
  for (int32_t i = 0; i < 2 * kVoices; ++i) {
    const bool is_shifter = i < kVoices;
    voices.push_back(
        std::make_unique<Voice>(is_shifter ? shifter : limiter,
                                is_shifter ? FuzzPlayer::DV_SHIFTER : FuzzPlayer::DV_LIMITER,
                                1000u + static_cast<uint32_t>(i)));
    voices.back()->Open();
  }
  const auto run_all = [&](int64_t n) {
    for (int64_t b = 0; b < n; ++b) {
      for (auto& v : voices) v->host.Run(kBlock);
    }
  };
  run_all(4);
  const int64_t rss_idle = ResidentBytes();
  const int64_t heap_idle = HeapBytes();
  for (auto& v : voices) v->SwitchOn(true);
  run_all(kLineBlocks);
  const int64_t rss_on = ResidentBytes();
  const int64_t heap_on = HeapBytes();
  // From here half of each kind is on; a switch turns one voice off and another on.
  for (int32_t i = 0; i < 2 * kVoices; ++i) {
    if (i % 2 == 1) voices[i]->SwitchOn(false);
  }

  // Under AddressSanitizer freed blocks wait in its quarantine and resident
  // memory grows by design; there the allocator's own count is the measure.
  const bool by_heap = HeapBytes() >= 0;
  const auto memory = [by_heap] { return by_heap ? HeapBytes() : ResidentBytes(); };
  int64_t memory_warm = -1, memory_peak = 0, asleep_faults = 0, checked_off = 0;
  std::string first_asleep_fault;
  std::mt19937 random(7);
  const auto wall_start = std::chrono::steady_clock::now();
  for (int64_t block = 0; block < blocks; ++block) {
    for (int32_t group = 0; group < 2; ++group) {
      if (random() % 8 != 0) continue;  // a switch every 8 blocks per kind, on average
      std::vector<int32_t> on_voices, off_voices;
      for (int32_t i = group * kVoices; i < (group + 1) * kVoices; ++i) {
        (voices[i]->on ? on_voices : off_voices).push_back(i);
      }
      voices[on_voices[random() % on_voices.size()]]->SwitchOn(false);
      voices[off_voices[random() % off_voices.size()]]->SwitchOn(true);
    }
    for (auto& v : voices) {
      if (v->gate_up) {
        v->SetValue(ShifterPins::PN_GATE_IN, 0.0f);
        v->gate_up = false;
      } else if (v->Pick(200) == 0) {
        v->Change();
      }
      v->host.Record().statuses.clear();
      v->model->StatusRecordCleared();
      const int64_t calls = v->host.Record().process_calls;
      const int64_t ns = v->checker->ProcessNanoseconds();
      v->host.Run(kBlock);
      (v->on ? v->on_ns : v->off_ns) += v->checker->ProcessNanoseconds() - ns;
      ++(v->on ? v->on_blocks : v->off_blocks);
      if (!v->on && v->quiet_blocks >= 2) {
        ++checked_off;
        if (v->host.Record().process_calls != calls || !v->host.Asleep()) {
          if (asleep_faults++ == 0) {
            first_asleep_fault = std::string(FuzzPlayer::FileName(v->kind)) +
                                 " voice switched off still processed at clock " +
                                 std::to_string(v->host.Clock() - kBlock);
          }
        }
      }
      ++v->quiet_blocks;
      if (!v->Failures().empty()) break;
    }
    bool failed = false;
    for (auto& v : voices) failed = failed || !v->Failures().empty();
    if (failed) break;
    if (block == warm_up) memory_warm = memory();
    if (block > warm_up && block % 256 == 0) memory_peak = std::max(memory_peak, memory());
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  memory_peak = std::max(memory_peak, memory());

  for (auto& v : voices) {
    ASSERT_TRUE(v->Failures().empty())
        << FuzzPlayer::FileName(v->kind) << ": " << v->Failures().front();
  }
  EXPECT_EQ(asleep_faults, 0) << asleep_faults << " of " << checked_off
                              << " blocks of voices off were processed; first: "
                              << first_asleep_fault;
  EXPECT_GT(checked_off, 0);

  // Figures: CPU as microseconds of process calls per second of audio, per voice.
  std::printf("soak: %.0f s of audio at %.0f Hz, blocks of %d, %d + %d voices, %.1f s wall\n",
              seconds, double(kRate), kBlock, kVoices, kVoices, wall);
  for (const auto kind : {FuzzPlayer::DV_SHIFTER, FuzzPlayer::DV_LIMITER}) {
    int64_t on_ns = 0, off_ns = 0, on_blocks = 0, off_blocks = 0;
    for (auto& v : voices) {
      if (v->kind != kind) continue;
      on_ns += v->on_ns;
      off_ns += v->off_ns;
      on_blocks += v->on_blocks;
      off_blocks += v->off_blocks;
    }
    const double block_seconds = kBlock / double(kRate);
    std::printf("soak: %-10s CPU per voice on %.2f us/s (%.4f%% of a core), off %.3f us/s\n",
                FuzzPlayer::FileName(kind),
                on_blocks ? on_ns / 1e3 / (on_blocks * block_seconds) : 0.0,
                on_blocks ? on_ns / 1e7 / (on_blocks * block_seconds) : 0.0,
                off_blocks ? off_ns / 1e3 / (off_blocks * block_seconds) : 0.0);
  }
  // Heap figures need the sanitizer's allocator (asan, fuzz); resident ones work everywhere.
  const auto kib = [](int64_t from, int64_t to, int32_t voices) {
    char text[48];
    if (from < 0 || to < 0) return std::string("n/a");
    std::snprintf(text, sizeof text, "%.1f KiB", (to - from) / 1024.0 / voices);
    return std::string(text);
  };
  std::printf("soak: memory per idle voice: heap %s, resident %s (the host's part included)\n",
              kib(heap_empty, heap_idle, 2 * kVoices).c_str(),
              kib(rss_empty, rss_idle, 2 * kVoices).c_str());
  std::printf(
      "soak: memory per shifter voice on, beyond idle: heap %s, resident %s "
      "(the limiter's voices take nothing more when on)\n",
      kib(heap_idle, heap_on, kVoices).c_str(), kib(rss_idle, rss_on, kVoices).c_str());
  // What the module objects themselves hold: closing one frees its object,
  // its pins and, while on, its delay line (exact only with the sanitizer's count).
  if (by_heap) {
    for (const auto kind : {FuzzPlayer::DV_SHIFTER, FuzzPlayer::DV_LIMITER}) {
      int64_t freed[2] = {0, 0}, count[2] = {0, 0};
      for (auto& v : voices) {
        if (v->kind != kind) continue;
        const int64_t before = HeapBytes();
        v->host.Close();
        freed[v->on] += before - HeapBytes();
        ++count[v->on];
      }
      std::printf("soak: %-10s module object per voice: off %.1f KiB, on %.1f KiB\n",
                  FuzzPlayer::FileName(kind), count[0] ? freed[0] / 1024.0 / count[0] : 0.0,
                  count[1] ? freed[1] / 1024.0 / count[1] : 0.0);
    }
  }
  const char* measure = by_heap ? "heap" : "resident";
  std::printf("soak: %s memory after warm-up %.1f MiB, peak later %.1f MiB\n", measure,
              memory_warm / 1048576.0, memory_peak / 1048576.0);
  if (memory_warm > 0) {
    // Half the voices are on at every moment; nothing may pile up beyond that.
    EXPECT_LE(memory_peak - memory_warm, 2 << 20)
        << measure << " memory grew by " << (memory_peak - memory_warm) / 1024
        << " KiB after warm-up";
  }
}

}  // namespace
