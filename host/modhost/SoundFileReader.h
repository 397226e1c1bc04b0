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
  // Empty, or what is wrong with a file that is still read: a header that
  // promises more audio than the file holds (it is read as far as it goes).
  const std::string& Warning() const { return m_warning; }

 private:
  struct Opened;
  explicit SoundFileReader(const Opened& opened);
  static Opened Open(const std::string& path);
  void Fill(AudioBuffer& block, int64_t n) override;

  std::string m_path;
  std::string m_warning;
  sf_private_tag* m_file;
  std::vector<float> m_interleaved;
};
