/*
 * Runs one hosted module as a voice. The constructor sets every pin, opens the module and keeps
 * pointers to its pin buffers; Process then copies the input in, fills the streaming pin if there
 * is one, makes the call and copies the output back. In host-run mode Process ignores its input
 * and leaves the buffers to the host.
 */
#include "HostedVoice.h"

#include <algorithm>
#include <cstring>

#include "HeapCounter.h"
#include "HostError.h"

namespace {

intptr_t SE_CDECL SilentHost(void*, int32_t, int32_t, int32_t, void*, float) {
  return 0;
}

// The heap one module object takes when it is made, before it opens.
long long ObjectHeap(const ModuleLibrary& library) {
  const long long before = HeapCounter::LiveBytes();
  auto* block = static_cast<SEModuleHostBlock*>(library.MakeModule(0, MK_SIGNAL, &SilentHost, 0));
  const long long bytes = HeapCounter::LiveBytes() - before;
  if (block != nullptr) block->dispatch_entry(block, MD_CLOSE, 0, 0, nullptr, 0.0f);
  return bytes;
}

}  // namespace

HostedVoice::HostedVoice(const ModuleLibrary& library, const VoiceSetup& setup, int32_t call_size,
                         bool measure_heap)
    : m_stream(setup.stream), m_through_host_run(setup.through_host_run) {
  HostOptions options;
  options.sample_rate = 44100.0f;
  options.block_size = call_size;
  m_host = std::make_unique<HostedModule>(library, options);
  HostedModule& host = *m_host;
  const int32_t input = host.PinIndex(setup.input_pin);
  // A streaming source makes the host report the input as running; the voice
  // writes the samples into the buffer itself before each call.
  if (!m_through_host_run) {
    host.SetSignal(input, [](int64_t, float* out, int32_t n) { std::fill(out, out + n, 0.0f); });
  }
  for (const auto& [label, volts] : setup.volts) host.SetVolts(host.PinIndex(label), volts);
  for (const auto& [label, item] : setup.lists) {
    const int32_t pin = host.PinIndex(label);
    const auto value = host.Pins()[pin].ItemValue(item);
    if (!value) throw HostError(HostError::Kind::kPin, label + " has no item '" + item + "'");
    host.SetList(pin, *value);
  }
  int32_t stream_pin = -1;
  if (!setup.stream_pin.empty()) {
    stream_pin = host.PinIndex(setup.stream_pin);
    // The constant makes the pin count as streaming; outside host-run mode Process overwrites it
    // with the looped values.
    host.SetSignal(stream_pin,
                   [](int64_t, float* out, int32_t n) { std::fill(out, out + n, 0.1f); });
  }
  if (measure_heap && HeapCounter::LiveBytesQuick()) {
    const long long before_open = HeapCounter::LiveBytes();
    host.Open();
    // The voice's own object already exists before Open, so the difference misses it and the
    // twin's size is added.
    m_module_heap = HeapCounter::LiveBytes() - before_open + ObjectHeap(library);
  } else {
    host.Open();
  }
  m_in = host.Buffer(input);
  m_out = host.Buffer(host.MainOutput());
  if (stream_pin >= 0) m_stream_buffer = host.Buffer(stream_pin);
}

void HostedVoice::Process(const float* in, float* out, int32_t n) {
  if (m_through_host_run) {
    m_host->Run(n, out);
    return;
  }
  // Nothing checks n against the buffer, so it must not exceed the call_size given at
  // construction.
  std::memcpy(m_in, in, sizeof(float) * static_cast<size_t>(n));
  if (m_stream_buffer != nullptr) {
    for (int32_t i = 0; i < n; ++i) {
      m_stream_buffer[i] = m_stream[m_stream_pos];
      // The position carries over between calls, so the stream continues across blocks and wraps
      // at its end.
      if (++m_stream_pos == m_stream.size()) m_stream_pos = 0;
    }
  }
  m_host->CallProcess(0, n);
  std::memcpy(out, m_out, sizeof(float) * static_cast<size_t>(n));
}

int64_t HostedVoice::ProcessCalls() const {
  return m_host->Record().process_calls;
}
