#include "ChannelRenderer.h"

#include <algorithm>

#include "HostError.h"
#include "ModhostError.h"

ChannelRenderer::ChannelRenderer(const ModuleLibrary& library, const HostOptions& options,
                                 const std::vector<std::string>& settings,
                                 const std::string& input_pin)
    : m_library(library), m_options(options) {
  {
    HostedModule probe(library, options);
    m_pins = probe.Pins();
    m_output_pin = probe.MainOutput();
  }
  if (m_output_pin < 0) {
    throw ModhostError(ModhostError::kModule, library.Path() + ": the module has no audio output");
  }
  m_settings = PinSettings(m_pins, settings);
  if (!input_pin.empty()) {
    m_input_pin = PinSettings::FindPin(m_pins, input_pin);
    if (!m_pins[m_input_pin].IsInput() || !m_pins[m_input_pin].IsAudio()) {
      throw ModhostError(ModhostError::kPin,
                         "pin '" + m_pins[m_input_pin].label + "' takes no audio input");
    }
  } else {
    for (const PinInfo& pin : m_pins) {
      if (pin.IsInput() && pin.IsAudio()) {
        m_input_pin = pin.index;
        break;
      }
    }
  }
  if (m_input_pin >= 0 && m_settings.Sets(m_input_pin)) {
    throw ModhostError(ModhostError::kPin, "pin '" + m_pins[m_input_pin].label +
                                               "' carries the input audio; it takes no -p value");
  }
}

AudioBuffer ChannelRenderer::Render(const AudioBuffer& input, int64_t tail,
                                    const Progress& progress) {
  const int32_t channels = std::max(input.ChannelCount(), 1);
  const int64_t in_frames = input.Frames();
  const int64_t total = in_frames + std::max<int64_t>(tail, 0);
  AudioBuffer output;
  output.sample_rate = m_options.sample_rate;
  output.channels.assign(channels, std::vector<float>(static_cast<size_t>(total), 0.0f));
  m_violations.clear();
  m_seconds_in_calls = 0.0;

  std::vector<std::unique_ptr<HostedModule>> objects;
  for (int32_t c = 0; c < channels; ++c) {
    objects.push_back(std::make_unique<HostedModule>(m_library, m_options));
    HostedModule& module = *objects.back();
    m_settings.Apply(module, total);
    if (m_input_pin >= 0 && c < input.ChannelCount()) {
      const float* samples = input.channels[c].data();
      // The input, then silence for the tail.
      module.SetSignal(m_input_pin, [samples, in_frames](int64_t clock, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
          const int64_t k = clock + i;
          out[i] = k < in_frames ? samples[k] : 0.0f;
        }
      });
    }
    module.Open();
  }
  // The channels advance together, a slice of whole blocks at a time, so
  // that progress covers all of them and the module sees the calls a host
  // makes: one per block (the output of some modules depends on the split).
  const int64_t block = m_options.block_size;
  const int64_t slice =
      block * std::max<int64_t>(static_cast<int64_t>(m_options.sample_rate) / 10 / block, 1);
  for (int64_t done = 0; done < total;) {
    const int64_t n = std::min(slice, total - done);
    for (int32_t c = 0; c < channels; ++c) objects[c]->Run(n, output.channels[c].data() + done);
    done += n;
    if (progress) progress(done, total);
  }
  for (auto& object : objects) {
    for (const std::string& v : object->Record().violations) m_violations.push_back(v);
    if (object->Probe() != nullptr) m_seconds_in_calls += object->Probe()->Seconds();
    object->Close();
  }
  return output;
}
