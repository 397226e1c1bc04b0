// A sound file read through libsndfile a block at a time (any format it
// reads).
#pragma once

#include <string>
#include <vector>

#include "AudioSource.h"

struct sf_private_tag;  // libsndfile's SNDFILE

class SoundFileReader : public AudioSource {
 public:
  // Throws ModhostError kInput naming the file.
  explicit SoundFileReader(const std::string& path);
  ~SoundFileReader() override;
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  // The whole file in memory; throws as above.
  static AudioBuffer ReadAll(const std::string& path);

 private:
  struct Opened;
  explicit SoundFileReader(const Opened& opened);
  static Opened Open(const std::string& path);
  void Fill(AudioBuffer& block, int64_t n) override;

  std::string m_path;
  sf_private_tag* m_file;
  std::vector<float> m_interleaved;
};
