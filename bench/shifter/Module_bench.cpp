// The shifter's four system routines at High and Low quality, called through
// the host block as the host calls it (the per-call rounding-mode switch
// included), at 64 and 1024 samples a call, beside two baselines in the same
// run: one dependent double addition per sample (the phase accumulator, which
// no form of this loop can beat) and a plain copy of the block. Run from the
// build directory (it loads ./shifter.so). The per_sample counter is the time
// per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HostError.h"
#include "HostedModule.h"
#include "Module.h"
#include "ModuleFiles.h"
#include "ModuleLibrary.h"

namespace {

constexpr int32_t kBlock = 1024;

const ModuleLibrary& Library() {
  static const ModuleLibrary* library = [] {
    try {
      return new ModuleLibrary(std::string("./") + kShifterFile);
    } catch (const HostError& e) {
      std::fprintf(stderr, "shifter_bench: %s (run it from the build directory)\n", e.what());
      std::exit(1);
    }
  }();
  return *library;
}

std::vector<float> Noise() {
  uint32_t state = 0x2545F491u;
  std::vector<float> x(kBlock);
  for (float& sample : x) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    sample = static_cast<float>(state % 20000) / 10000.0f - 1.0f;
  }
  return x;
}

void SetPerSample(benchmark::State& state, int64_t samples_per_iteration) {
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(samples_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: system (1 A .. 4 D), quality (0 Low, 1 High), samples a call.
// Pitch +7 semitones, 10 ms pre-delay, feedback 0.3, the default 60 ms window;
// the controls are static, so no call after the first recomputes anything.
void BM_Process(benchmark::State& state) {
  const auto system = static_cast<int16_t>(state.range(0));
  const auto quality = static_cast<int16_t>(state.range(1));
  const auto count = static_cast<int32_t>(state.range(2));
  const std::vector<float> x = Noise();
  HostOptions options;
  options.block_size = kBlock;
  HostedModule host(Library(), options);
  host.SetList(Module::PN_SYSTEM, system);
  host.SetList(Module::PN_WAVE_QUALITY, quality);
  host.SetList(Module::PN_ACTIVE, 1);
  host.SetVolts(Module::PN_PITCH_IN, 7.0);
  host.SetVolts(Module::PN_PREDELAY_IN, 10.0);
  host.SetVolts(Module::PN_FEEDBACK_IN, 3.0);
  host.SetStream(Module::PN_AUDIO_IN, x.data(), kBlock);
  host.Open();
  host.Run(kBlock);  // fills the input buffers and makes the one recompute
  SEModuleHostBlock* block = host.Block();
  int32_t start = 0;
  for (auto _ : state) {
    block->process_entry(block->module_object, start, count);
    start = (start + count) % kBlock;
    benchmark::ClobberMemory();
  }
  SetPerSample(state, count);
}

// One dependent double addition per sample, called per block of `count`.
__attribute__((noinline)) void DependentAddition(const float* in, float* out, int32_t n,
                                                 double* carried) {
  double sum = *carried;
  for (int32_t i = 0; i < n; ++i) {
    sum += in[i];
    out[i] = static_cast<float>(sum);
  }
  *carried = sum * 0.5;  // bounded over long runs
}

void BM_DependentAddition(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const std::vector<float> x = Noise();
  std::vector<float> out(kBlock);
  double carried = 0.0;
  int32_t start = 0;
  for (auto _ : state) {
    DependentAddition(x.data() + start, out.data() + start, count, &carried);
    start = (start + count) % kBlock;
    benchmark::ClobberMemory();
  }
  SetPerSample(state, count);
}

void BM_PlainCopy(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const std::vector<float> x = Noise();
  std::vector<float> out(kBlock);
  int32_t start = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.data());
    std::memcpy(out.data() + start, x.data() + start, static_cast<size_t>(count) * sizeof(float));
    start = (start + count) % kBlock;
    benchmark::ClobberMemory();
  }
  SetPerSample(state, count);
}

BENCHMARK(BM_DependentAddition)->ArgName("samples")->Arg(64)->Arg(1024);
BENCHMARK(BM_PlainCopy)->ArgName("samples")->Arg(64)->Arg(1024);
BENCHMARK(BM_Process)
    ->ArgNames({"system", "high", "samples"})
    ->ArgsProduct({{Module::SYS_A, Module::SYS_B, Module::SYS_C, Module::SYS_D},
                   {Module::WQ_HIGH, Module::WQ_LOW},
                   {64, 1024}});

}  // namespace

BENCHMARK_MAIN();
