/*
 * Feeds each input channel through its own HostedModule and hands the output on slice by slice.
 * The constructor makes a short-lived object to learn the pins, checks the settings and picks the
 * input pin; each Render then makes fresh objects from these. Within a render the objects pull
 * their input through lambdas from one shared slice, which has to be refilled before they run on.
 * Violations, call counts and times are gathered from the objects at the end.
 */
#include "ChannelRenderer.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "CallProbe.h"
#include "HostError.h"
#include "ModhostError.h"
#include "PinLookup.h"

namespace {

// Audio in memory, read a slice at a time.
class MemorySource : public AudioSource {
 public:
  explicit MemorySource(const AudioBuffer& audio)
      : AudioSource(audio.sample_rate, audio.ChannelCount(), audio.Frames()), m_audio(audio) {}

 private:
  // Position() still names the first frame wanted, as Read advances it only after Fill. Frames()
  // is the length of channel 0, so the other channels have to be at least as long.
  void Fill(AudioBuffer& block, int64_t n) override {
    for (int32_t c = 0; c < ChannelCount(); ++c) {
      const float* from = m_audio.channels[c].data() + Position();
      std::copy(from, from + n, block.channels[c].begin());
    }
  }
  const AudioBuffer& m_audio;
};

}  // namespace

ChannelRenderer::ChannelRenderer(const ModuleLibrary& library, const HostOptions& options,
                                 const std::vector<std::string>& settings,
                                 const std::string& input_pin, bool allow_special)
    : m_library(library), m_options(options) {
  {
    // Needed only for its pins; the scope destroys it before the settings are checked.
    HostedModule probe(library, options);
    m_pins = probe.Pins();
    m_output_pin = probe.MainOutput();
  }
  if (m_output_pin < 0) {
    throw ModhostError(ModhostError::kModule, library.Path() + ": the module has no audio output");
  }
  m_settings = PinSettings(m_pins, settings, allow_special);
  if (!input_pin.empty()) {
    m_input_pin = PinLookup(m_pins).Index(input_pin);
    if (!m_pins[m_input_pin].IsInput() || !m_pins[m_input_pin].IsAudio()) {
      throw ModhostError(ModhostError::kPin,
                         "pin '" + m_pins[m_input_pin].label + "' takes no audio input");
    }
  } else {
    // The first audio input wins; with none, m_input_pin stays -1 and Render connects no signal.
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

void ChannelRenderer::Render(AudioSource& input, int64_t tail, const Sink& sink,
                             const Progress& progress) {
  // An input without channels still gets one object and one output channel, with no signal
  // connected.
  const int32_t channels = std::max(input.ChannelCount(), 1);
  const int64_t in_frames = input.Frames() - input.Position();
  const int64_t total = in_frames + std::max<int64_t>(tail, 0);
  // Cleared now and filled only after the last slice, so a render that throws leaves no results of
  // an earlier one.
  m_violations.clear();
  m_process_calls = 0;
  m_seconds_in_calls = 0.0;

  // The channels advance together, a slice of whole blocks at a time, so
  // that progress covers all of them and the module sees the calls a host
  // makes: one per block (the output of some modules depends on the split).
  const int64_t block = m_options.block_size;
  // About a tenth of a second in whole blocks, at least one: at 44100 Hz, 4410 / 1024 gives 4
  // blocks, or 4096 frames; a block of 8192 gives 0, raised to 1.
  const int64_t slice =
      block * std::max<int64_t>(static_cast<int64_t>(m_options.sample_rate) / 10 / block, 1);
  // The slice in hand: the input frames from clock `slice_start` on (the
  // first is read before the objects open: opening fills the first block),
  // and the output.
  AudioBuffer in_slice;
  int64_t slice_start = 0;
  input.Read(in_slice, std::min(slice, total));
  AudioBuffer out_slice;
  out_slice.sample_rate = m_options.sample_rate;
  out_slice.channels.resize(static_cast<size_t>(channels));

  std::vector<std::unique_ptr<CallProbe>> timers;  // outlive the objects
  std::vector<std::unique_ptr<HostedModule>> objects;
  for (int32_t c = 0; c < channels; ++c) {
    objects.push_back(std::make_unique<HostedModule>(m_library, m_options));
    HostedModule& module = *objects.back();
    if (m_timed) {
      ProbeOptions timing;
      timing.timing = true;
      timers.push_back(std::make_unique<CallProbe>(timing));
      module.AddObserver(*timers.back());
    }
    m_settings.Apply(module, total);
    if (m_input_pin >= 0 && c < input.ChannelCount()) {
      // The input, then silence for the tail. A host block never reaches
      // back before the slice: slices are whole blocks.
      module.SetSignal(m_input_pin,
                       [&in_slice, &slice_start, c](int64_t clock, float* out, int32_t n) {
                         const std::vector<float>& samples = in_slice.channels[c];
                         const int64_t have = static_cast<int64_t>(samples.size());
                         for (int32_t i = 0; i < n; ++i) {
                           // clock counts from the start of the render, samples from the start of
                           // the slice: with slice_start 4096, clock 5120 reads samples[1024].
                           const int64_t k = clock + i - slice_start;
                           assert(k >= 0);
                           out[i] = k >= 0 && k < have ? samples[k] : 0.0f;
                         }
                       });
    }
    // Comes last, because opening already fills the first input block: the pin values and the
    // signal have to be in place.
    module.Open();
  }
  for (int64_t done = 0; done < total;) {
    const int64_t n = std::min(slice, total - done);
    // slice_start and in_slice have to change together, before any object runs, since the lambdas
    // read both by reference.
    if (done > 0) {
      slice_start = done;
      input.Read(in_slice, n);
    }
    for (int32_t c = 0; c < channels; ++c) {
      std::vector<float>& out = out_slice.channels[c];
      out.resize(static_cast<size_t>(n));
      objects[c]->Run(n, out.data());
    }
    // Both buffers are reused for the next slice, so a sink has to copy what it keeps.
    sink(in_slice, out_slice);
    done += n;
    if (progress) progress(done, total);
  }
  for (const auto& timer : timers) m_seconds_in_calls += timer->Seconds();
  for (auto& object : objects) {
    for (const std::string& v : object->Record().violations) m_violations.push_back(v);
    m_process_calls += object->Record().process_calls;
    object->Close();
  }
}

// Collects the slices of the streaming Render. The channel count has to follow the same rule as
// there, at least 1, since the sink indexes the slice's channels by it.
AudioBuffer ChannelRenderer::Render(const AudioBuffer& input, int64_t tail,
                                    const Progress& progress) {
  MemorySource source(input);
  const int64_t total = input.Frames() + std::max<int64_t>(tail, 0);
  AudioBuffer output;
  output.sample_rate = m_options.sample_rate;
  output.channels.resize(static_cast<size_t>(std::max(input.ChannelCount(), 1)));
  for (auto& channel : output.channels) channel.reserve(static_cast<size_t>(total));
  Render(
      source, tail,
      [&output](const AudioBuffer&, const AudioBuffer& slice) {
        for (size_t c = 0; c < output.channels.size(); ++c) {
          output.channels[c].insert(output.channels[c].end(), slice.channels[c].begin(),
                                    slice.channels[c].end());
        }
      },
      progress);
  return output;
}
