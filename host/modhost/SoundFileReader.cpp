/*
 * Opens a sound file through libsndfile and hands out its frames block by block, split by channel.
 * The public constructor opens the file before anything else, because the base class needs the
 * rate, channel count and length; a private constructor then takes over the opened handle. From
 * there Fill reads interleaved frames from that handle, each call going on where the last one
 * stopped, and the destructor closes it.
 */
#include "SoundFileReader.h"

#include <sndfile.h>

#include <cstdio>

#include "ModhostError.h"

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
  // `at` is the newline before the match, so the line starts one later; without a closing newline,
  // npos takes the rest of the log.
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

struct SoundFileReader::Opened {
  std::string path;
  SNDFILE* file;
  SF_INFO info;
};

SoundFileReader::Opened SoundFileReader::Open(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // There is no handle to ask after a failed open, so the null argument fetches libsndfile's
    // global error.
    throw ModhostError(ModhostError::kInput, path + ": " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    // Closed by hand, as no SoundFileReader exists yet whose destructor would do it.
    sf_close(file);
    throw ModhostError(ModhostError::kInput, path + ": no audio in it");
  }
  return {path, file, info};
}

SoundFileReader::SoundFileReader(const std::string& path) : SoundFileReader(Open(path)) {}

// The warning is made from opened.file because m_file is initialised after m_warning.
SoundFileReader::SoundFileReader(const Opened& opened)
    : AudioSource(opened.info.samplerate, opened.info.channels, opened.info.frames),
      m_path(opened.path),
      m_warning(TruncationWarning(opened.file)),
      m_file(opened.file) {}

SoundFileReader::~SoundFileReader() {
  sf_close(m_file);
}

void SoundFileReader::Fill(AudioBuffer& block, int64_t n) {
  const int32_t channels = ChannelCount();
  m_interleaved.resize(static_cast<size_t>(n) * channels);
  const sf_count_t got = sf_readf_float(m_file, m_interleaved.data(), n);
  if (got != n) {
    throw ModhostError(ModhostError::kInput, m_path + ": ends early (" +
                                                 std::to_string(Position() + got) + " of " +
                                                 std::to_string(Frames()) + " frames)");
  }
  for (int64_t k = 0; k < n; ++k) {
    for (int32_t c = 0; c < channels; ++c) {
      // With 2 channels, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
      block.channels[c][k] = m_interleaved[static_cast<size_t>(k) * channels + c];
    }
  }
}

AudioBuffer SoundFileReader::ReadAll(const std::string& path) {
  SoundFileReader reader(path);
  AudioBuffer audio;
  reader.Read(audio, reader.Frames());
  return audio;
}
