// Whole sound files in memory, for audio that is small: read through
// SoundFileReader, written through WavWriter.
#pragma once

#include <string>

#include "AudioBuffer.h"

class WavFile {
 public:
  // Any file libsndfile reads; throws ModhostError kInput naming the file.
  static AudioBuffer Read(const std::string& path);
  // A WAV file of 32-bit floats (bits 32) or 16/24-bit integers (see
  // WavWriter). Returns the number of samples clipped or written as 0 for
  // NaN. Throws ModhostError kOutput naming the file.
  static int64_t Write(const std::string& path, const AudioBuffer& audio, int bits);
};
