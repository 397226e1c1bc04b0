// Reading and writing sound files through libsndfile.
#pragma once

#include <string>

#include "AudioBuffer.h"

class WavFile {
 public:
  // Any file libsndfile reads; throws ModhostError kInput naming the file.
  // A file whose header promises more audio than it holds is read as far as
  // it goes, and `warning` (when given) says so; it is empty otherwise.
  static AudioBuffer Read(const std::string& path, std::string* warning = nullptr);
  // A WAV file of 32-bit floats (bits 32) or 16/24-bit integers, rounded to
  // the nearest step without dither and clipped at full scale; written under a
  // temporary name and renamed when complete. Returns the number of clipped
  // samples. Throws ModhostError kOutput naming the file.
  static int64_t Write(const std::string& path, const AudioBuffer& audio, int bits);
};
