// Audio read front to back a block at a time, so that a render holds only
// the block in hand: a sound file, a built-in signal or audio in memory.
#pragma once

#include <algorithm>
#include <cstdint>

#include "AudioBuffer.h"

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  double SampleRate() const { return m_sample_rate; }
  int32_t ChannelCount() const { return m_channels; }
  int64_t Frames() const { return m_frames; }
  int64_t Position() const { return m_position; }

  // Ends the audio after `frames` frames when it is longer.
  void Cut(int64_t frames) { m_frames = std::min(m_frames, std::max<int64_t>(frames, 0)); }

  // Makes `block` the next `frames` frames, fewer at the end (none after it).
  // Throws ModhostError kInput when the audio cannot be read.
  void Read(AudioBuffer& block, int64_t frames) {
    const int64_t n = std::clamp<int64_t>(frames, 0, m_frames - m_position);
    block.sample_rate = m_sample_rate;
    block.channels.resize(static_cast<size_t>(m_channels));
    for (auto& channel : block.channels) channel.resize(static_cast<size_t>(n));
    if (n > 0) Fill(block, n);
    m_position += n;
  }

 protected:
  AudioSource(double sample_rate, int32_t channels, int64_t frames)
      : m_sample_rate(sample_rate), m_channels(channels), m_frames(frames) {}
  // Fills the n frames from Position() on into block's channels (n long).
  virtual void Fill(AudioBuffer& block, int64_t n) = 0;

 private:
  double m_sample_rate;
  int32_t m_channels;
  int64_t m_frames;
  int64_t m_position = 0;
};
