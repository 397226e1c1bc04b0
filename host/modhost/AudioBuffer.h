// Audio as modhost moves it around: one vector of stored values per channel.
// A WAV sample value is the value a pin buffer holds (1.0 is 10 volts).
#pragma once

#include <cstdint>
#include <vector>

struct AudioBuffer {
  double sample_rate = 44100.0;
  std::vector<std::vector<float>> channels;

  int32_t ChannelCount() const { return static_cast<int32_t>(channels.size()); }
  int64_t Frames() const { return channels.empty() ? 0 : static_cast<int64_t>(channels[0].size()); }
  double Seconds() const { return static_cast<double>(Frames()) / sample_rate; }
};
