#include "SoundFileReader.h"

#include <sndfile.h>

#include "ModhostError.h"

struct SoundFileReader::Opened {
  std::string path;
  SNDFILE* file;
  SF_INFO info;
};

SoundFileReader::Opened SoundFileReader::Open(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw ModhostError(ModhostError::kInput, path + ": " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    throw ModhostError(ModhostError::kInput, path + ": no audio in it");
  }
  return {path, file, info};
}

SoundFileReader::SoundFileReader(const std::string& path) : SoundFileReader(Open(path)) {}

SoundFileReader::SoundFileReader(const Opened& opened)
    : AudioSource(opened.info.samplerate, opened.info.channels, opened.info.frames),
      m_path(opened.path),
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
