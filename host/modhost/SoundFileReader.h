// A sound file read through libsndfile a block at a time (any format it
// reads).
#pragma once

#include <cstdint>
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
  // Empty, or what a stream (a pipe, a FIFO, - for standard input) turned out
  // to be: its header's length is no length, the stream is read to its end.
  const std::string& Note() const { return m_note; }

 private:
  struct Opened;
  explicit SoundFileReader(const Opened& opened);
  static Opened Open(const std::string& path);
  static bool IsStream(const std::string& path);
  // The whole stream in an unnamed temporary file: its descriptor at the start.
  static int Spool(const std::string& path);
  // The frames the file holds, read to its end; then back at the start.
  static int64_t CountFrames(sf_private_tag* file, int channels);
  void Fill(AudioBuffer& block, int64_t n) override;

  std::string m_path;
  std::string m_warning;
  std::string m_note;
  sf_private_tag* m_file;
  std::vector<float> m_interleaved;
};
