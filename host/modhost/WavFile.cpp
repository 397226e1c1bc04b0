#include "WavFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ModhostError.h"
#include "OutputFile.h"

namespace {

// libsndfile reads what a file holds and notes in its log where the header
// promised more: "data : 88200 (should be 39956)".
std::string TruncationWarning(SNDFILE* file) {
  char log[8192] = {0};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
  const std::string text(log);
  const size_t at = text.find("\ndata : ");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  const std::string line = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
  long long promised = 0, held = 0;
  if (std::sscanf(line.c_str(), "data : %lld (should be %lld)", &promised, &held) != 2 ||
      held >= promised) {
    return "";
  }
  return "the header promises " + std::to_string(promised) + " bytes of audio, the file holds " +
         std::to_string(held) + ": it is cut short, and only what it holds is read";
}

}  // namespace

AudioBuffer WavFile::Read(const std::string& path, std::string* warning) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw ModhostError(ModhostError::kInput, path + ": " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    throw ModhostError(ModhostError::kInput, path + ": no audio in it");
  }
  if (warning != nullptr) *warning = TruncationWarning(file);
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  if (got != info.frames) {
    throw ModhostError(ModhostError::kInput, path + ": ends early (" + std::to_string(got) +
                                                 " of " + std::to_string(info.frames) + " frames)");
  }
  AudioBuffer audio;
  audio.sample_rate = info.samplerate;
  audio.channels.assign(info.channels, std::vector<float>(static_cast<size_t>(info.frames)));
  for (sf_count_t n = 0; n < info.frames; ++n) {
    for (int c = 0; c < info.channels; ++c) {
      audio.channels[c][n] = interleaved[static_cast<size_t>(n) * info.channels + c];
    }
  }
  return audio;
}

int64_t WavFile::Write(const std::string& path, const AudioBuffer& audio, int bits) {
  const int channels = audio.ChannelCount();
  const int64_t frames = audio.Frames();
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(audio.sample_rate));
  info.channels = channels;
  info.format = SF_FORMAT_WAV | (bits == 16   ? SF_FORMAT_PCM_16
                                 : bits == 24 ? SF_FORMAT_PCM_24
                                              : SF_FORMAT_FLOAT);
  OutputFile output(path);
  SNDFILE* file = sf_open(output.TemporaryPath().c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    throw ModhostError(ModhostError::kOutput, path + ": " + sf_strerror(nullptr));
  }
  int64_t clipped = 0;
  sf_count_t written = 0;
  if (bits == 32) {
    std::vector<float> interleaved(static_cast<size_t>(frames) * channels);
    for (int64_t n = 0; n < frames; ++n) {
      for (int c = 0; c < channels; ++c) interleaved[n * channels + c] = audio.channels[c][n];
    }
    written = sf_writef_float(file, interleaved.data(), frames);
  } else {
    // libsndfile takes the top bits of a 32-bit integer: round to the file's
    // step here, so that its conversion only drops zero bits.
    const double scale = std::ldexp(1.0, bits - 1);
    const int shift = 32 - bits;
    std::vector<int> interleaved(static_cast<size_t>(frames) * channels);
    for (int64_t n = 0; n < frames; ++n) {
      for (int c = 0; c < channels; ++c) {
        const double x = audio.channels[c][n];
        double step = std::nearbyint((std::isnan(x) ? 0.0 : x) * scale);
        if (step > scale - 1 || step < -scale || std::isnan(x)) {
          ++clipped;
          step = std::clamp(step, -scale, scale - 1);
        }
        interleaved[n * channels + c] =
            static_cast<int>(static_cast<int64_t>(step) * (1LL << shift));
      }
    }
    written = sf_writef_int(file, interleaved.data(), frames);
  }
  const int closed = sf_close(file);
  if (written != frames || closed != 0) {
    throw ModhostError(ModhostError::kOutput, path + ": cannot write all frames");
  }
  output.Commit();
  return clipped;
}
