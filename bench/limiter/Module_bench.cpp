// The limiter's curve loops (SoftLimitCurve, as ProcessLimit calls them) on
// 1024-sample blocks, beside a plain copy of the same block (memcpy, and the
// module's own Bypass, called through the host block as the host calls it), a
// loop of nothing but the double division the curve needs, the same curve
// written as a scalar loop with a branch, and a tanhf clipper. Run from the
// build directory (the Bypass case loads ./Module.so). The per_sample counter
// is the time per sample; the argument is the share of samples above the
// limit, in percent, at random positions (so groups of four mostly mix
// samples over and under it: the kernel's worst case).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HostError.h"
#include "HostedModule.h"
#include "LimiterPins.h"
#include "ModuleFiles.h"
#include "ModuleLibrary.h"
#include "SoftLimitCurve.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr float kLimit = 0.5f;
constexpr int32_t kSignalPin = LimiterPins::PN_SIGNAL_IN;
constexpr int32_t kLimitPin = LimiterPins::PN_LIMIT_IN;
constexpr int32_t kModePin = LimiterPins::PN_MODE;

const ModuleLibrary& Library() {
  static const ModuleLibrary* library = [] {
    try {
      return new ModuleLibrary(std::string("./") + kLimiterFile);
    } catch (const HostError& e) {
      std::fprintf(stderr, "limiter_bench: %s (run it from the build directory)\n", e.what());
      std::exit(1);
    }
  }();
  return *library;
}

// Samples of both signs; `percent_over` of them lie above the limit, up to 1
// above it, the others at or below it.
std::vector<float> Block(int percent_over) {
  uint32_t state = 0x2545F491u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::vector<float> x(kBlock);
  for (float& sample : x) {
    const float u = static_cast<float>(next() % 10000) / 10000.0f;
    const bool over = static_cast<int>(next() % 100) < percent_over;
    const float magnitude = over ? kLimit + 0.001f + u : u * kLimit;
    sample = (next() & 1) ? -magnitude : magnitude;
  }
  return x;
}

void SetPerSample(benchmark::State& state) {
  state.counters["per_sample"] = benchmark::Counter(
      kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The module in Bypass mode with its input streaming, so that it never asks
// to sleep and every call is the routine's copy alone.
void BM_ProcessBypass(benchmark::State& state) {
  const std::vector<float> x = Block(static_cast<int>(state.range(0)));
  HostOptions options;
  options.block_size = kBlock;
  HostedModule host(Library(), options);
  host.SetList(kModePin, LimiterPins::MODE_BYPASS);
  host.SetValue(kLimitPin, kLimit);
  host.SetStream(kSignalPin, x.data(), kBlock);
  host.Open();
  host.Run(kBlock);  // fills the input buffers for the block
  SEModuleHostBlock* block = host.Block();
  for (auto _ : state) {
    block->process_entry(block->module_object, 0, kBlock);
    benchmark::ClobberMemory();
  }
  SetPerSample(state);
}

// The curve's two loops, as ProcessLimit calls them for a fixed and for a
// streaming limit; the second argument picks the build: 0 SSE2, 1 AVX
// (skipped where the machine has none).
bool UseBuild(benchmark::State& state) {
  const bool wide = state.range(1) != 0;
  if (SoftLimitCurve::UseWideVectors(wide) != wide) {
    state.SkipWithError("this machine runs no AVX build");
    return false;
  }
  return true;
}

void BM_ProcessLimitFixed(benchmark::State& state) {
  const std::vector<float> x = Block(static_cast<int>(state.range(0)));
  std::vector<float> out(kBlock);
  if (!UseBuild(state)) return;
  for (auto _ : state) {
    SoftLimitCurve::BendFixed(x.data(), out.data(), kBlock, kLimit);
    benchmark::ClobberMemory();
  }
  SetPerSample(state);
}

void BM_ProcessLimitStreaming(benchmark::State& state) {
  const std::vector<float> x = Block(static_cast<int>(state.range(0)));
  const std::vector<float> limits(kBlock, kLimit);
  std::vector<float> out(kBlock);
  if (!UseBuild(state)) return;
  for (auto _ : state) {
    SoftLimitCurve::BendStreaming(x.data(), limits.data(), out.data(), kBlock);
    benchmark::ClobberMemory();
  }
  SetPerSample(state);
}

void BM_PlainCopy(benchmark::State& state) {
  const std::vector<float> x = Block(static_cast<int>(state.range(0)));
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.data());
    std::memcpy(out.data(), x.data(), kBlock * sizeof(float));
    benchmark::ClobberMemory();
  }
  SetPerSample(state);
}

// The curve as a plain loop that branches on e > 0; kept scalar.
__attribute__((noinline, optimize("no-tree-vectorize"))) void ScalarBranching(const float* in,
                                                                              float* out, int32_t n,
                                                                              double limit) {
  for (int32_t i = 0; i < n; ++i) {
    const float x = in[i];
    const double e = 10.0 * (std::fabs(static_cast<double>(x)) - limit);
    if (e > 0.0) {
      const float y = static_cast<float>(limit + static_cast<double>(0.1f) * e / (e + 1.0));
      out[i] = std::signbit(x) ? -y : y;
    } else {
      out[i] = x;
    }
  }
}

void BM_ScalarBranching(benchmark::State& state) {
  const std::vector<float> x = Block(static_cast<int>(state.range(0)));
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    ScalarBranching(x.data(), out.data(), kBlock, kLimit);
    benchmark::ClobberMemory();
  }
  SetPerSample(state);
}

// The one double division per sample that the curve cannot do without, and
// nothing else, built for the same machines as the module's loops: the floor
// under ProcessLimit.
__attribute__((noinline, target_clones("arch=x86-64-v4", "avx2", "default"))) void DivisionOnly(
    const float* in, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const double e = static_cast<double>(in[i]);
    out[i] = static_cast<float>(e / (e + 1.0));
  }
}

void BM_DivisionOnly(benchmark::State& state) {
  const std::vector<float> x = Block(static_cast<int>(state.range(0)));
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    DivisionOnly(x.data(), out.data(), kBlock);
    benchmark::ClobberMemory();
  }
  SetPerSample(state);
}

__attribute__((noinline)) void TanhClipper(const float* in, float* out, int32_t n, float limit) {
  const float inverse = 1.0f / limit;
  for (int32_t i = 0; i < n; ++i) out[i] = limit * std::tanh(in[i] * inverse);
}

void BM_TanhClipper(benchmark::State& state) {
  const std::vector<float> x = Block(static_cast<int>(state.range(0)));
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    TanhClipper(x.data(), out.data(), kBlock, kLimit);
    benchmark::ClobberMemory();
  }
  SetPerSample(state);
}

}  // namespace

BENCHMARK(BM_PlainCopy)->Arg(50);
BENCHMARK(BM_ProcessBypass)->Arg(50);
BENCHMARK(BM_DivisionOnly)->Arg(50);
BENCHMARK(BM_ProcessLimitFixed)->ArgsProduct({{0, 50, 100}, {0, 1}});
BENCHMARK(BM_ProcessLimitStreaming)->ArgsProduct({{50}, {0, 1}});
BENCHMARK(BM_ScalarBranching)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_TanhClipper)->Arg(50);

BENCHMARK_MAIN();
