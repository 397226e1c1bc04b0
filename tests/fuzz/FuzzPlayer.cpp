#include "FuzzPlayer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "FloatBits.h"
#include "FuzzProgram.h"
#include "HeapCounter.h"
#include "HostError.h"
#include "LimiterModel.h"
#include "ModuleFiles.h"
#include "SEPin.h"
#include "ShifterModel.h"

namespace {

constexpr int32_t kMaxOps = 4096;

// A hash of the clock, for noise that depends on nothing else.
uint32_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

}  // namespace

const char* FuzzPlayer::FileName(Deliverable deliverable) {
  return deliverable == DV_SHIFTER ? kShifterFile : kLimiterFile;
}

std::vector<std::string> FuzzPlayer::Play(const ModuleLibrary& library, Deliverable deliverable,
                                          const uint8_t* data, size_t size) {
  std::vector<std::string> failures;
  failures.reserve(2);
  // Exact only with the sanitizer's count: allocator caches hide small frees.
  const int64_t baseline = HeapCounter::LiveBytesExact() ? HeapCounter::LiveBytes() : -1;
  {
    FuzzInput input(data, size);
    HostOptions options;
    options.sample_rate = static_cast<float>(8000 + input.U32() % 184001);
    options.block_size = 1 + input.U16() % 4096;
    try {
      FuzzPlayer player(library, deliverable, input, options);
      player.PlayAll();
      if (!player.m_failures.empty()) failures.push_back(player.m_failures.front());
    } catch (const HostError& e) {
      failures.push_back(e.what());
    }
  }
  const int64_t after = baseline >= 0 ? HeapCounter::LiveBytes() : -1;
  if (failures.empty() && baseline >= 0 && after > baseline) {
    failures.push_back("after close the heap holds " + std::to_string(after - baseline) +
                       " bytes more than before the object was made");
  }
  return failures;
}

FuzzPlayer::FuzzPlayer(const ModuleLibrary& library, Deliverable deliverable, FuzzInput& input,
                       const HostOptions& options)
    : m_input(input), m_host(library, options) {
  if (deliverable == DV_SHIFTER) {
    m_model = std::make_unique<ShifterModel>(m_host);
  } else {
    m_model = std::make_unique<LimiterModel>(m_host);
  }
  m_checker = std::make_unique<CallChecker>(m_host, *m_model);
}

bool FuzzPlayer::Done() const {
  return !m_failures.empty() || !m_checker->Failures().empty() || m_samples >= kMaxSamples ||
         m_host.Record().process_calls >= kMaxCalls || m_checker->Work() >= kMaxWork;
}

void FuzzPlayer::PlayAll() {
  m_host.Open();
  for (const PinInfo& pin : m_host.Pins()) {
    if (pin.IsInput()) m_model->OnStatus(pin.index, STATUS_ONCE);
  }
  for (int32_t op = 0; op < kMaxOps && !m_input.AtEnd() && !Done(); ++op) Step();
  if (m_failures.empty() && !m_checker->Failures().empty()) {
    m_failures.push_back(m_checker->Failures().front());
  }
  m_host.Close();
}

void FuzzPlayer::Range(int32_t pin, double* lo, double* hi) const {
  const PinInfo& info = m_host.Pins()[pin];
  if (pin == m_model->GatePin()) {
    *lo = 0.0;
    *hi = 1.0;
  } else if (info.range_low && info.range_high) {
    *lo = std::min(*info.range_low, *info.range_high) / 10.0;
    *hi = std::max(*info.range_low, *info.range_high) / 10.0;
  } else {
    *lo = -1.0;  // +-10 volts
    *hi = 1.0;
  }
}

float FuzzPlayer::ReadValue(int32_t pin) {
  double lo, hi;
  Range(pin, &lo, &hi);
  const uint8_t kind = m_input.U8() % FuzzProgram::VK_COUNT;
  switch (kind) {
    case FuzzProgram::VK_IN_RANGE:
      return static_cast<float>(lo + (hi - lo) * m_input.U16() / 65535.0);
    case FuzzProgram::VK_BEYOND: {
      const uint16_t u = m_input.U16();
      const double step = (hi - lo + 1.0) * (1 + (u & 0x7FFF)) / 64.0;
      return static_cast<float>((u & 0x8000) ? lo - step : hi + step);
    }
    case FuzzProgram::VK_NAN:
      return std::numeric_limits<float>::quiet_NaN();
    case FuzzProgram::VK_PLUS_INF:
      return std::numeric_limits<float>::infinity();
    case FuzzProgram::VK_MINUS_INF:
      return -std::numeric_limits<float>::infinity();
    case FuzzProgram::VK_SUBNORMAL: {
      const uint16_t u = m_input.U16();
      const float v =
          static_cast<float>(1 + (u & 0x7FFF)) * std::numeric_limits<float>::denorm_min();
      return (u & 0x8000) ? -v : v;
    }
    case FuzzProgram::VK_LARGEST:
      return FLT_MAX;
    case FuzzProgram::VK_MINUS_LARGEST:
      return -FLT_MAX;
    case FuzzProgram::VK_NEGATIVE:
      return -static_cast<float>(1 + m_input.U16()) / 1000.0f;
    case FuzzProgram::VK_ZERO:
      return 0.0f;
    case FuzzProgram::VK_MINUS_ZERO:
      return -0.0f;
    default:
      return FromBits(m_input.U32());
  }
}

HostedModule::Signal FuzzPlayer::ReadSignal(int32_t pin) {
  const uint8_t shape = m_input.U8() % FuzzProgram::SS_COUNT;
  const float value = ReadValue(pin);
  const int32_t param = m_input.U8();
  double lo, hi;
  Range(pin, &lo, &hi);
  const float middle = static_cast<float>((lo + hi) / 2.0);
  return [shape, value, param, middle](int64_t clock, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      const int64_t t = clock + i;
      switch (shape) {
        case FuzzProgram::SS_SINE: {
          const int64_t period = 2 + param;
          out[i] = static_cast<float>(
              value * std::sin(6.283185307179586 * double(t % period) / double(period)));
          break;
        }
        case FuzzProgram::SS_NOISE:
          out[i] = static_cast<float>(value * (Mix(uint64_t(t)) / 2147483648.0 - 1.0));
          break;
        case FuzzProgram::SS_STEPS:
          out[i] = ((t / (1 + param)) & 1) != 0 ? value : 0.0f;
          break;
        default:
          out[i] = t % (1 + param) == 0 ? value : middle;
          break;
      }
    }
  };
}

void FuzzPlayer::Deliver(int32_t pin, int32_t status) {
  m_model->OnStatus(pin, status);
}

void FuzzPlayer::RunSamples(int64_t n, int32_t max_call) {
  n = std::min(n, kMaxSamples - m_samples);
  if (n <= 0) return;
  const int32_t call = std::max(1, max_call);
  for (int64_t done = 0; done < n && !Done(); done += call) {
    const int64_t count = std::min<int64_t>(call, n - done);
    m_host.Run(count);
    m_samples += count;
  }
}

void FuzzPlayer::Step() {
  const int32_t pins = static_cast<int32_t>(m_host.Pins().size());
  const int32_t block = m_host.Options().block_size;
  switch (m_input.U8() % FuzzProgram::OP_COUNT) {
    case FuzzProgram::OP_SET_VALUE: {
      const int32_t pin = m_input.U8() % pins;
      const PinInfo& info = m_host.Pins()[pin];
      const float value = ReadValue(pin);
      if (!info.IsInput() || !info.IsAudio()) return;
      m_host.SetValue(pin, value);
      Deliver(pin, STATUS_ONCE);
      return;
    }
    case FuzzProgram::OP_SET_SIGNAL: {
      const int32_t pin = m_input.U8() % pins;
      const PinInfo& info = m_host.Pins()[pin];
      HostedModule::Signal signal = ReadSignal(pin);
      if (!info.IsInput() || !info.IsAudio()) return;
      m_host.SetSignal(pin, std::move(signal));
      Deliver(pin, STATUS_RUN);
      return;
    }
    case FuzzProgram::OP_SET_LIST: {
      const int32_t pin = m_input.U8() % pins;
      const PinInfo& info = m_host.Pins()[pin];
      const uint8_t choice = m_input.U8();
      int16_t item = 0;
      if (choice >= 0xF0) {
        item = static_cast<int16_t>(m_input.U16());
      } else if (!info.items.empty()) {
        item = info.items[choice % info.items.size()].value;
      }
      if (!info.IsList()) return;
      m_host.SetList(pin, item);
      Deliver(pin, STATUS_ONCE);
      return;
    }
    case FuzzProgram::OP_STATUS: {
      const int32_t pin = m_input.U8() % pins;
      const int32_t status = m_input.U8() % 3;
      if (!m_host.Pins()[pin].IsInput()) return;
      m_host.SendPinStatus(pin, status);
      Deliver(pin, status);
      return;
    }
    case FuzzProgram::OP_RUN:
      RunSamples(1 + m_input.U16() % 8192, 8192);
      return;
    case FuzzProgram::OP_RUN_CALLS: {
      const int64_t n = (1 + int64_t(m_input.U8())) * 1024;
      RunSamples(n, 1 + m_input.U16() % block);
      return;
    }
    case FuzzProgram::OP_GATE: {
      const int32_t gate = m_model->GatePin();
      const float value = ReadValue(gate >= 0 ? gate : 0);
      const int32_t length = 1 + m_input.U8();
      if (gate < 0) return;
      m_host.SetValue(gate, value);
      Deliver(gate, STATUS_ONCE);
      RunSamples(length, length);
      m_host.SetValue(gate, 0.0f);
      Deliver(gate, STATUS_ONCE);
      return;
    }
    case FuzzProgram::OP_RESUME:
      if (!m_host.Asleep()) return;
      m_host.Resume();
      return;
    default:
      if (m_host.BlockOffset() >= block) return;
      RunSamples(block - m_host.BlockOffset(), block);
      return;
  }
}
