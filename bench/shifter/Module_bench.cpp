// The shifter's signal path (DualWindowShifter) for the four systems at High
// and Low quality, called directly as the module's routines call it (the
// per-call rounding-mode switch included), at 64 and 1024 samples a call,
// beside two baselines in the same run: one dependent double addition per
// sample (the phase accumulator, which no form of this loop can beat) and a
// plain copy of the block. The per_sample counter is the time per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DualWindowShifter.h"
#include "ShifterPins.h"

namespace {

constexpr int32_t kBlock = 1024;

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

using Kernel = void (*)(DualWindowShifter::State&, const DualWindowShifter::Taps&, const float*,
                        float*, int32_t, double, bool);

Kernel ForSystem(int64_t system) {
  switch (system) {
    case ShifterPins::SYS_A:
      return &DualWindowShifter::Process<DualWindowShifter::SystemA>;
    case ShifterPins::SYS_B:
      return &DualWindowShifter::Process<DualWindowShifter::SystemB>;
    case ShifterPins::SYS_C:
      return &DualWindowShifter::Process<DualWindowShifter::SystemC>;
    default:
      return &DualWindowShifter::Process<DualWindowShifter::SystemD>;
  }
}

// Arguments: system (1 A .. 4 D), quality (0 Low, 1 High), samples a call.
// Pitch +7 semitones, 10 ms pre-delay, feedback 0.3, the default 60 ms window
// at 44.1 kHz: the taps the module's parameter update makes of them.
void BM_Process(benchmark::State& state) {
  const Kernel process = ForSystem(state.range(0));
  const bool high = state.range(1) != ShifterPins::WQ_LOW;
  const auto count = static_cast<int32_t>(state.range(2));
  const std::vector<float> x = Noise();
  std::vector<float> out(kBlock);
  std::vector<float> line(DualWindowShifter::kLineCells + 1, 0.0f);
  DualWindowShifter::State carried{line.data(), 0, 0.5, 0.0f};
  // 7 semitones up (0.7 stored in Semitone mode): the ratio minus one.
  const double rate = std::pow(2.0, 0.7 * static_cast<double>(10.0f / 12.0f)) - 1.0;
  const DualWindowShifter::Window window = DualWindowShifter::WindowFor(6.0 * 220.5, rate);
  const DualWindowShifter::Taps taps{441, window.samples, window.len, window.phase_inc};
  const double feedback = 0.3;
  process(carried, taps, x.data(), out.data(), kBlock, feedback, high);  // a full line of history
  int32_t start = 0;
  for (auto _ : state) {
    process(carried, taps, x.data() + start, out.data() + start, count, feedback, high);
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
    ->ArgsProduct({{ShifterPins::SYS_A, ShifterPins::SYS_B, ShifterPins::SYS_C, ShifterPins::SYS_D},
                   {ShifterPins::WQ_HIGH, ShifterPins::WQ_LOW},
                   {64, 1024}});

}  // namespace

BENCHMARK_MAIN();
