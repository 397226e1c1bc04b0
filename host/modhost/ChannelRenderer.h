// Renders audio through a module as the host plays it: one object per
// channel, the channel streamed into the module's audio input from clock 0,
// every other pin at its default or the value given, and the module's main
// output collected.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AudioBuffer.h"
#include "AudioSource.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "PinSettings.h"

class ChannelRenderer {
 public:
  // Called now and then with the frames done and the frames in all.
  using Progress = std::function<void(int64_t done, int64_t total)>;

  // Makes one object to read the pins; throws ModhostError kModule when the
  // library makes none or it has no audio output, kPin for bad settings
  // (allow_special as in PinSettings).
  ChannelRenderer(const ModuleLibrary& library, const HostOptions& options,
                  const std::vector<std::string>& settings, const std::string& input_pin = "",
                  bool allow_special = false);

  const std::vector<PinInfo>& Pins() const { return m_pins; }
  const PinSettings& Settings() const { return m_settings; }
  int32_t InputPin() const { return m_input_pin; }  // -1: the module takes no audio
  int32_t OutputPin() const { return m_output_pin; }

  // Called with each slice of a render, in order: the input frames read for
  // it (fewer or none in the tail) and the output, one vector per channel.
  using Sink = std::function<void(const AudioBuffer& input, const AudioBuffer& output)>;

  // Streams the input, read a slice at a time from its current position, and
  // then `tail` silent frames through the objects; only the slice in hand is
  // held. The input's rate is ignored (the options' rate is used).
  void Render(AudioSource& input, int64_t tail, const Sink& sink, const Progress& progress = {});
  // The same, the whole input and output in memory.
  AudioBuffer Render(const AudioBuffer& input, int64_t tail, const Progress& progress = {});
  // Times the objects' process calls from the next Render on (see CallProbe).
  void TimeCalls() { m_timed = true; }
  // After TimeCalls: the time the last Render spent inside the objects'
  // process calls, else 0.
  double SecondsInCalls() const { return m_seconds_in_calls; }
  // Protocol faults the objects recorded in the last Render, one line each.
  const std::vector<std::string>& Violations() const { return m_violations; }
  // Process calls of all objects in the last Render: fewer than one per block
  // and object when the module slept.
  int64_t ProcessCalls() const { return m_process_calls; }

 private:
  const ModuleLibrary& m_library;
  HostOptions m_options;
  bool m_timed = false;
  std::vector<PinInfo> m_pins;
  PinSettings m_settings;
  int32_t m_input_pin = -1;
  int32_t m_output_pin = -1;
  std::vector<std::string> m_violations;
  int64_t m_process_calls = 0;
  double m_seconds_in_calls = 0.0;
};
