// One of our module objects, driven as the host drives it: the host's pin
// buffers cover one call, the input is copied into the input pin's buffer and
// the host makes one process call (0, n) through HostedModule::CallProcess,
// exactly the call it makes once per block (no probe: nothing but the call);
// the output is read back from the output pin's buffer.
// Pins are set by label before the object opens, so the first statuses the
// host delivers already carry them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AudioProcessor.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"

struct VoiceSetup {
  std::string input_pin;                                   // streams the processed input
  std::vector<std::pair<std::string, double>> volts;       // constant pins, in volts
  std::vector<std::pair<std::string, std::string>> lists;  // list pins, by item text
  std::string stream_pin;                                  // a second streaming pin ("" for none)
  std::vector<float> stream;                               // its stored values, looped
  bool through_host_run = false;  // let the stand-in host walk the clock (idle voices)
};

class HostedVoice : public AudioProcessor {
 public:
  // Throws HostError when a pin or item is unknown. Without measure_heap, or
  // where the heap is not read quickly (HeapCounter::LiveBytesQuick; the
  // report's heap figures come from the Linux builds), ModuleHeap() reads -1.
  HostedVoice(const ModuleLibrary& library, const VoiceSetup& setup, int32_t call_size,
              bool measure_heap = true);
  void Process(const float* in, float* out, int32_t n) override;
  // Calls that reached the module's process entry.
  int64_t ProcessCalls() const;
  // Heap the module itself holds: its object (measured on a twin made and
  // closed at construction) plus what it allocated at open (pins, and the
  // delay line when it opens active). The stand-in host's pin buffers and
  // records are not in it.
  long long ModuleHeap() const { return m_module_heap; }

 private:
  std::unique_ptr<HostedModule> m_host;
  float* m_in = nullptr;
  float* m_out = nullptr;
  float* m_stream_buffer = nullptr;
  std::vector<float> m_stream;
  size_t m_stream_pos = 0;
  bool m_through_host_run = false;
  long long m_module_heap = -1;
};
