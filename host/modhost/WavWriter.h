// A WAV file written through libsndfile a block at a time, to any output
// OutputFile opens: 32-bit floats (bits 32) or 16/24-bit integers, rounded to
// the nearest step without dither and clipped at full scale.
//
// The number of frames is given up front. libsndfile finishes a WAV header by
// seeking back to it; an output that cannot seek (a pipe, a FIFO, standard
// output) is therefore sent the finished header first, as libsndfile writes it
// for that many frames, and then the samples as they come.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioBuffer.h"
#include "OutputFile.h"

struct sf_private_tag;  // libsndfile's SNDFILE
struct WavSink;

class WavWriter {
 public:
  // Opens the output; throws ModhostError kOutput naming it.
  WavWriter(const std::string& path, double sample_rate, int32_t channels, int bits,
            int64_t frames);
  // An unfinished file goes (see OutputFile).
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // The libsndfile container for the file: RF64 when the samples may pass the
  // 4 GiB that a RIFF size field holds, WAVE_FORMAT_EXTENSIBLE (with a
  // speaker mask) for two channels and more or 24-bit samples, else a plain WAV.
  static int Container(int64_t frames, int32_t channels, int bits);

  const OutputFile& Output() const { return m_output; }
  // Appends the block's frames (every channel as long); throws kOutput.
  void Write(const AudioBuffer& block);
  // Completes the file once all frames are written; throws kOutput.
  void Finish();

  // Integer files: finite samples beyond full scale, clipped.
  int64_t Clipped() const { return m_clipped; }
  // Integer files: NaN samples, written as 0 (infinities are clipped).
  int64_t NanSamples() const { return m_nan; }

 private:
  void Fail(const std::string& reason) const;
  void Close();

  OutputFile m_output;
  int32_t m_channels;
  int m_bits;
  int64_t m_frames;
  int64_t m_written = 0;
  std::unique_ptr<WavSink> m_sink;
  std::vector<unsigned char> m_header_ahead;  // sent before the samples to an append-only output
  sf_private_tag* m_file = nullptr;
  std::vector<float> m_floats;
  std::vector<int> m_ints;
  int64_t m_clipped = 0;
  int64_t m_nan = 0;
};
