// Built-in test signals, so that a render needs no input file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AudioBuffer.h"
#include "AudioSource.h"

class SignalGenerator {
 public:
  enum class Kind { kSine, kNoise, kSweep, kImpulse, kSilence, kMusic };

  // "sine:HZ", "noise", "sweep", "impulse", "silence" or "music"; throws
  // ModhostError kUsage naming the text.
  static SignalGenerator Parse(const std::string& text);
  SignalGenerator(Kind kind, double frequency = 440.0) : m_kind(kind), m_frequency(frequency) {}

  // `amplitude` is the peak as a stored value (0.5 is 5 volts). Noise is the
  // same for the same seed; each channel gets its own.
  AudioBuffer Make(double sample_rate, double seconds, int32_t channels, double amplitude,
                   uint64_t seed = 1) const;
  // The same signal read a block at a time, for renders of any length.
  std::unique_ptr<AudioSource> Open(double sample_rate, double seconds, int32_t channels,
                                    double amplitude, uint64_t seed = 1) const;
  Kind GetKind() const { return m_kind; }
  std::string Describe() const;

  static const char* Names() { return "sine:HZ|noise|sweep|impulse|silence|music"; }

 private:
  Kind m_kind;
  double m_frequency;
};
