/*
 * Turns a signal name such as "sine:440" or "music" into audio that is computed as it is read, so
 * a long signal needs no buffer of its full length. Parse picks the kind and Open fixes rate,
 * length, channels, amplitude and seed in an AudioSource, whose Fill then writes one block at a
 * time from the current position. The music phrase is the exception: it is mixed and normalised
 * once at construction and then copied out in pieces. Noise carries generator state from block to
 * block, so its blocks depend on being read in order. Make goes through the same Open, so
 * whole-buffer and streamed audio come from one piece of code.
 */
#include "SignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "CommandLine.h"
#include "ModhostError.h"
#include "SplitMix64.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A short phrase: an arpeggio over a bass line, each note with a few
// harmonics and a plucked envelope, so that shifts and limiting are audible
// and show in a spectrogram.
struct Note {
  // Start and length are in seconds; level is a weight relative to the other notes, since the
  // finished mix is rescaled to the requested peak.
  double start, length, midi, level;
};
const Note kNotes[] = {
    {0.00, 0.30, 60, 1.0}, {0.30, 0.30, 64, 0.9}, {0.60, 0.30, 67, 0.9}, {0.90, 0.60, 72, 1.0},
    {1.50, 0.30, 69, 0.9}, {1.80, 0.30, 65, 0.9}, {2.10, 0.30, 62, 0.9}, {2.40, 0.60, 67, 1.0},
    {0.00, 1.50, 36, 0.7}, {1.50, 1.50, 41, 0.7}, {3.00, 1.00, 60, 0.8}, {3.00, 1.00, 64, 0.6},
    {3.00, 1.00, 67, 0.6}, {3.00, 1.00, 48, 0.7},
};

// Frames until the last note ends.
int64_t MusicLength(double rate) {
  int64_t end = 0;
  for (const Note& note : kNotes) {
    // Start and length are truncated separately, exactly as FillMusic does, so the buffer ends
    // with the last sample a note writes. At 44100 Hz the notes ending at 4 s give 176400 frames.
    end = std::max(
        end, static_cast<int64_t>(note.start * rate) + static_cast<int64_t>(note.length * rate));
  }
  return end;
}

// Sums the overlapping notes in double and scales only at the end, because the peak is unknown
// until all have been added.
void FillMusic(std::vector<float>& out, double rate, double amplitude) {
  std::vector<double> mix(out.size(), 0.0);
  for (const Note& note : kNotes) {
    // Equal temperament around note 69 at 440 Hz: note 60 gives 440 * 2^(-9/12), about 261.6 Hz.
    const double hz = 440.0 * std::pow(2.0, (note.midi - 69.0) / 12.0);
    const int64_t first = static_cast<int64_t>(note.start * rate);
    const int64_t count = static_cast<int64_t>(note.length * rate);
    // The second bound matters when the render is shorter than the phrase: a note is cut at the
    // buffer's end, and one starting beyond it adds nothing.
    for (int64_t k = 0; k < count && first + k < static_cast<int64_t>(out.size()); ++k) {
      const double t = k / rate;
      // A 5 ms rise and a 20 ms fall bring each note from and to zero without a click; the
      // exponential between them is the pluck, down to about 0.41 after 0.3 s.
      const double attack = std::min(1.0, t / 0.005);
      const double release = std::min(1.0, (note.length - t) / 0.02);
      const double envelope = attack * release * std::exp(-3.0 * t);
      double tone = 0.0;
      for (int h = 1; h <= 5; ++h) tone += std::sin(2.0 * kPi * hz * h * t) / h;
      mix[first + k] += note.level * envelope * tone;
    }
  }
  double peak = 0.0;
  for (double v : mix) peak = std::max(peak, std::fabs(v));
  // An empty or all-zero mix has no peak to divide by and stays silent. A shortened phrase is
  // normalised to the peak of the part that is kept.
  const double gain = peak > 0.0 ? amplitude / peak : 0.0;
  for (size_t n = 0; n < out.size(); ++n) out[n] = static_cast<float>(mix[n] * gain);
}

}  // namespace

SignalGenerator SignalGenerator::Parse(const std::string& text) {
  if (text == "noise") return SignalGenerator(Kind::kNoise);
  if (text == "sweep") return SignalGenerator(Kind::kSweep);
  if (text == "impulse") return SignalGenerator(Kind::kImpulse);
  if (text == "silence") return SignalGenerator(Kind::kSilence);
  if (text == "music") return SignalGenerator(Kind::kMusic);
  if (text.rfind("sine:", 0) == 0) {
    const std::optional<double> hz = ParseDouble(text.substr(5));
    // The comparison rejects NaN along with zero and negative values; infinity needs the separate
    // test.
    if (hz && *hz > 0.0 && std::isfinite(*hz)) return SignalGenerator(Kind::kSine, *hz);
    throw ModhostError(ModhostError::kUsage,
                       "--signal: '" + text + "': the frequency must be a positive number");
  }
  throw ModhostError(ModhostError::kUsage, "--signal: '" + text + "' is none of " + Names());
}

std::string SignalGenerator::Describe() const {
  switch (m_kind) {
    case Kind::kSine: {
      char text[64];
      std::snprintf(text, sizeof text, "sine %g Hz", m_frequency);
      return text;
    }
    case Kind::kNoise:
      return "white noise";
    case Kind::kSweep:
      return "sine sweep";
    case Kind::kImpulse:
      return "impulse";
    case Kind::kSilence:
      return "silence";
    case Kind::kMusic:
      return "music phrase";
  }
  return "";
}

namespace {

// The signal a block at a time; every sample is computed from its index
// (noise from its channel's running state), so that the blocks join up into
// exactly what one piece would hold.
class GeneratedSignal : public AudioSource {
 public:
  GeneratedSignal(SignalGenerator::Kind kind, double frequency, double sample_rate,
                  int32_t channels, int64_t frames, double amplitude, uint64_t seed)
      : AudioSource(sample_rate, channels, frames),
        m_kind(kind),
        m_frequency(frequency),
        m_amplitude(amplitude) {
    // Spaced seeds give each channel its own noise: with seed 1, channel 0 starts from 1 and
    // channel 1 from 7920.
    for (int32_t c = 0; c < channels; ++c) m_noise.emplace_back(seed + 7919u * c);
    if (kind == SignalGenerator::Kind::kMusic) {
      // The phrase is short: it is made whole (to the render's length at
      // most), normalised, and silence follows it.
      m_music.resize(static_cast<size_t>(std::min(frames, MusicLength(sample_rate))));
      FillMusic(m_music, sample_rate, amplitude);
    }
  }

 private:
  using Kind = SignalGenerator::Kind;

  void Fill(AudioBuffer& block, int64_t n) override {
    const int64_t first = Position();
    const double rate = SampleRate();
    for (int32_t c = 0; c < ChannelCount(); ++c) {
      float* out = block.channels[c].data();
      // Silence goes in first because the impulse, silence and music cases write only part of the
      // block or nothing.
      std::fill(out, out + n, 0.0f);
      switch (m_kind) {
        case Kind::kSine:
          for (int64_t i = 0; i < n; ++i) {
            const double k = static_cast<double>(first + i);
            out[i] = static_cast<float>(m_amplitude * std::sin(2.0 * kPi * m_frequency * k / rate));
          }
          break;
        case Kind::kNoise:
          for (int64_t i = 0; i < n; ++i) {
            const double u = m_noise[c].Uniform();
            out[i] = static_cast<float>(m_amplitude * (2.0 * u - 1.0));
          }
          break;
        case Kind::kSweep: {
          // Exponential from 20 Hz to 0.45 of the rate over the whole length.
          const double f0 = 20.0, f1 = 0.45 * rate;
          // The floor keeps a signal of zero frames from dividing by zero below.
          const double length = std::max<double>(static_cast<double>(Frames()) / rate, 1e-9);
          const double k_rate = std::log(f1 / f0) / length;
          for (int64_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(first + i) / rate;
            // This is the integral of the rising frequency, which keeps the phase continuous. At
            // 44100 Hz over 2 s the sweep runs from 20 to 19845 Hz and passes their geometric
            // mean, 630 Hz, at 1 s.
            const double phase = 2.0 * kPi * f0 * (std::exp(k_rate * t) - 1.0) / k_rate;
            out[i] = static_cast<float>(m_amplitude * std::sin(phase));
          }
          break;
        }
        case Kind::kImpulse:
          if (first == 0) out[0] = static_cast<float>(m_amplitude);
          break;
        case Kind::kSilence:
          break;
        case Kind::kMusic: {
          // Past the phrase, end falls at or below first and the block stays silent. With 176400
          // samples held, a 1024-frame block at 176128 copies 272 and leaves 752 zeros.
          const int64_t end = std::min<int64_t>(first + n, static_cast<int64_t>(m_music.size()));
          if (end > first) std::copy(m_music.begin() + first, m_music.begin() + end, out);
          break;
        }
      }
    }
  }

  Kind m_kind;
  double m_frequency;
  double m_amplitude;
  std::vector<SplitMix64> m_noise;  // each channel's generator
  std::vector<float> m_music;
};

}  // namespace

std::unique_ptr<AudioSource> SignalGenerator::Open(double sample_rate, double seconds,
                                                   int32_t channels, double amplitude,
                                                   uint64_t seed) const {
  // Rounding, not truncation, so that a product landing just under a whole number does not lose a
  // frame.
  const int64_t frames = std::llround(seconds * sample_rate);
  return std::make_unique<GeneratedSignal>(m_kind, m_frequency, sample_rate, channels, frames,
                                           amplitude, seed);
}

AudioBuffer SignalGenerator::Make(double sample_rate, double seconds, int32_t channels,
                                  double amplitude, uint64_t seed) const {
  const std::unique_ptr<AudioSource> signal = Open(sample_rate, seconds, channels, amplitude, seed);
  AudioBuffer audio;
  signal->Read(audio, signal->Frames());
  return audio;
}
