// A mono 32-bit float WAV writer, enough for sox to draw spectrograms.
#pragma once

#include <string>
#include <vector>

class WavFile {
 public:
  // Writes the file; false (and no file) when it cannot be written whole.
  static bool Write(const std::string& path, const std::vector<float>& samples, int rate);
};
