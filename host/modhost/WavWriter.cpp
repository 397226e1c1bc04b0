#include "WavWriter.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ModhostError.h"

// What libsndfile writes through: the output itself when it can seek, else a
// stand-in that keeps the header (every write below the end of the header)
// and hands the samples on in order. With no output it only measures.
struct WavSink {
  OutputFile* output = nullptr;
  bool append_only = false;
  // Position and length are kept only in append-only mode; otherwise the output tracks its own.
  int64_t position = 0;
  int64_t length = 0;
  int64_t header_size = -1;  // set once the file is open
  int64_t sent = 0;          // bytes handed to the append-only output
  std::vector<unsigned char> header;
  std::string error;  // why a write failed
};

namespace {

WavSink& SinkOf(void* user) {
  return *static_cast<WavSink*>(user);
}

sf_count_t SinkLength(void* user) {
  const WavSink& sink = SinkOf(user);
  return sink.append_only ? sink.length : sink.output->Length();
}

sf_count_t SinkSeek(sf_count_t offset, int whence, void* user) {
  WavSink& sink = SinkOf(user);
  if (!sink.append_only) return sink.output->Seek(offset, whence);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? sink.position : sink.length;
  if (base + offset < 0) return -1;
  sink.position = base + offset;
  return sink.position;
}

// The file is opened for writing only, so there is nothing to read back.
sf_count_t SinkRead(void*, sf_count_t, void*) {
  return 0;
}

sf_count_t SinkWrite(const void* data, sf_count_t bytes, void* user) {
  WavSink& sink = SinkOf(user);
  try {
    if (!sink.append_only) {
      sink.output->Write(data, static_cast<size_t>(bytes));
      return bytes;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    if (sink.header_size < 0 || sink.position + bytes <= sink.header_size) {
      const size_t end = static_cast<size_t>(sink.position + bytes);
      if (sink.header.size() < end) sink.header.resize(end);
      std::copy(p, p + bytes, sink.header.begin() + sink.position);
    } else if (sink.output != nullptr) {
      if (sink.position != sink.sent) {
        sink.error = "libsndfile wrote out of order to an output that cannot seek";
        return 0;
      }
      sink.output->Write(data, static_cast<size_t>(bytes));
      sink.sent += bytes;
    }
    sink.position += bytes;
    sink.length = std::max(sink.length, sink.position);
    return bytes;
  } catch (const ModhostError& e) {
    // The reason alone: the writer's error names the path once.
    const std::string what = e.what();
    const std::string named = sink.output->Path() + ": ";
    sink.error = what.rfind(named, 0) == 0 ? what.substr(named.size()) : what;
    return 0;
  }
}

sf_count_t SinkTell(void* user) {
  WavSink& sink = SinkOf(user);
  return sink.append_only ? sink.position : sink.output->Seek(0, SEEK_CUR);
}

const unsigned char kPeakChunk[] = {'P', 'E', 'A', 'K'};

SF_VIRTUAL_IO g_sink_io = {&SinkLength, &SinkSeek, &SinkRead, &SinkWrite, &SinkTell};

SF_INFO Format(double sample_rate, int32_t channels, int bits, int64_t frames) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(sample_rate));
  info.channels = channels;
  info.format = WavWriter::Container(frames, channels, bits) | (bits == 16   ? SF_FORMAT_PCM_16
                                                                : bits == 24 ? SF_FORMAT_PCM_24
                                                                             : SF_FORMAT_FLOAT);
  return info;
}

// The speaker of each channel in the order WAVE_FORMAT_EXTENSIBLE gives
// them, for the usual layouts of 2 to 8 channels.
std::vector<int> SpeakerMap(int32_t channels) {
  const int l = SF_CHANNEL_MAP_LEFT, r = SF_CHANNEL_MAP_RIGHT, c = SF_CHANNEL_MAP_CENTER,
            lfe = SF_CHANNEL_MAP_LFE, rl = SF_CHANNEL_MAP_REAR_LEFT, rr = SF_CHANNEL_MAP_REAR_RIGHT,
            rc = SF_CHANNEL_MAP_REAR_CENTER, sl = SF_CHANNEL_MAP_SIDE_LEFT,
            sr = SF_CHANNEL_MAP_SIDE_RIGHT;
  switch (channels) {
    case 2:
      return {l, r};
    case 3:
      return {l, r, c};
    case 4:
      return {l, r, rl, rr};
    case 5:
      return {l, r, c, rl, rr};
    case 6:
      return {l, r, c, lfe, rl, rr};
    case 7:
      return {l, r, c, lfe, rc, sl, sr};
    case 8:
      return {l, r, c, lfe, rl, rr, sl, sr};
    default:
      return {};
  }
}

SNDFILE* Open(WavSink& sink, SF_INFO info) {
  SNDFILE* file = sf_open_virtual(&g_sink_io, SFM_WRITE, &info, &sink);
  if (file != nullptr) {
    // No PEAK chunk: its values are known only at the end, and every output
    // gets the same header.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
      sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    std::vector<int> map = SpeakerMap(info.channels);
    if (!map.empty()) {
      sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int)));
    }
    // The header as it stands before the first sample, data chunk included.
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  }
  if (sink.append_only) sink.header_size = sink.length;
  return file;
}

// The header libsndfile writes for `frames` frames of this format, learnt by
// writing that many (unconverted) frames into a sink that keeps only it.
std::vector<unsigned char> FinishedHeader(const SF_INFO& info, int bits, int64_t frames,
                                          std::string& error) {
  WavSink measure;
  measure.append_only = true;
  SNDFILE* file = Open(measure, info);
  if (file == nullptr) {
    error = sf_strerror(nullptr);
    return {};
  }
  // 1000 stereo frames of 24 bits are 1000 * 2 * 3 = 6000 bytes.
  const int64_t bytes = frames * info.channels * (bits / 8);
  const std::vector<char> zeros(1 << 20, 0);
  for (int64_t done = 0; done < bytes;) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(zeros.size()), bytes - done);
    // A short write only ends the loop; the length test below then reports it.
    if (sf_write_raw(file, zeros.data(), n) != n) break;
    done += n;
  }
  sf_close(file);
  // The total must be header plus samples exactly: anything libsndfile adds after the samples
  // would make it longer and is refused.
  if (measure.header_size <= 0 || measure.length != measure.header_size + bytes) {
    error = "libsndfile cannot write this length to an output that cannot seek";
    return {};
  }
  measure.header.resize(static_cast<size_t>(measure.header_size));
  return measure.header;
}

}  // namespace

WavWriter::WavWriter(const std::string& path, double sample_rate, int32_t channels, int bits,
                     int64_t frames)
    : m_output(path),
      m_channels(channels),
      m_bits(bits),
      m_frames(frames),
      m_sink(std::make_unique<WavSink>()) {
  if (m_output.IsTerminal()) Fail("is a terminal; send the WAV to a file or a pipe");
  const SF_INFO info = Format(sample_rate, channels, bits, frames);
  m_sink->output = &m_output;
  m_sink->append_only = !m_output.Seekable();
  if (m_sink->append_only) {
    std::string error;
    m_header_ahead = FinishedHeader(info, bits, frames, error);
    if (m_header_ahead.empty()) Fail(error);
  }
  m_file = Open(*m_sink, info);
  if (m_file == nullptr) Fail(m_sink->error.empty() ? sf_strerror(nullptr) : m_sink->error);
  if (!m_sink->append_only) return;
  try {
    if (static_cast<int64_t>(m_header_ahead.size()) != m_sink->header_size) {
      Fail("libsndfile wrote a header of another size than measured");
    }
    m_output.Write(m_header_ahead.data(), m_header_ahead.size());
    m_sink->sent = m_sink->header_size;
  } catch (...) {
    Close();
    throw;
  }
}

int WavWriter::Container(int64_t frames, int32_t channels, int bits) {
  // A RIFF size field holds 32 bits; the header and chunks around the
  // samples take far less than the margin.
  const int64_t data = frames * channels * (bits / 8);
  if (data > (int64_t{1} << 32) - (int64_t{1} << 16)) return SF_FORMAT_RF64;
  return channels >= 2 || bits == 24 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
}

WavWriter::~WavWriter() {
  Close();
}

// May be called again, as the handle is cleared. The result of sf_close is ignored; Finish checks
// it instead.
void WavWriter::Close() {
  if (m_file != nullptr) sf_close(m_file);
  m_file = nullptr;
}

void WavWriter::Fail(const std::string& reason) const {
  throw ModhostError(ModhostError::kOutput, m_output.Path() + ": " + reason);
}

void WavWriter::Write(const AudioBuffer& block) {
  const int64_t frames = block.Frames();
  if (frames == 0) return;
  // Tested before any conversion, so a refused block writes nothing.
  if (block.ChannelCount() != m_channels || m_written + frames > m_frames) {
    Fail("more audio than the header announces");
  }
  const size_t samples = static_cast<size_t>(frames) * m_channels;
  sf_count_t written = 0;
  if (m_bits == 32) {
    m_floats.resize(samples);
    for (int64_t n = 0; n < frames; ++n) {
      for (int32_t c = 0; c < m_channels; ++c) m_floats[n * m_channels + c] = block.channels[c][n];
    }
    written = sf_writef_float(m_file, m_floats.data(), frames);
  } else {
    // libsndfile takes the top bits of a 32-bit integer: round to the file's
    // step here, so that its conversion only drops zero bits.
    const double scale = std::ldexp(1.0, m_bits - 1);
    // For 16 bits the scale is 32768 and the shift 16: 0.5 becomes step 16384, stored as 16384 *
    // 65536 = 1073741824.
    const int shift = 32 - m_bits;
    m_ints.resize(samples);
    for (int64_t n = 0; n < frames; ++n) {
      for (int32_t c = 0; c < m_channels; ++c) {
        const double x = block.channels[c][n];
        double step = 0.0;
        // NaN has no integer value, so it is counted and the step stays 0.
        if (std::isnan(x)) {
          ++m_nan;
        } else {
          step = std::nearbyint(x * scale);
          // The range is uneven: at 16 bits 1.0 gives 32768 and is clipped to 32767, while -1.0
          // gives -32768 and fits. Infinities are clipped too.
          if (step > scale - 1 || step < -scale) {
            ++m_clipped;
            step = std::clamp(step, -scale, scale - 1);
          }
        }
        // Multiplied in 64 bits, as a step may be negative; the lowest, -32768 * 65536, just fits
        // an int.
        m_ints[n * m_channels + c] = static_cast<int>(static_cast<int64_t>(step) * (1LL << shift));
      }
    }
    written = sf_writef_int(m_file, m_ints.data(), frames);
  }
  if (written != frames) {
    Fail(m_sink->error.empty() ? std::string("cannot write: ") + sf_strerror(m_file)
                               : m_sink->error);
  }
  m_written += frames;
}

void WavWriter::Finish() {
  if (m_written != m_frames) {
    Fail("ends early (" + std::to_string(m_written) + " of " + std::to_string(m_frames) +
         " frames)");
  }
  const int closed = sf_close(m_file);
  m_file = nullptr;
  if (closed != 0 || !m_sink->error.empty()) {
    Fail(m_sink->error.empty() ? "cannot write all frames" : m_sink->error);
  }
  if (m_sink->append_only) {
    m_sink->header.resize(m_header_ahead.size());
    // An RF64 file of floats has a PEAK chunk whatever is asked: the peaks
    // are known only at the end, and the stream keeps those sent ahead.
    const auto peak =
        std::search(m_header_ahead.begin(), m_header_ahead.end(), kPeakChunk, kPeakChunk + 4);
    if (peak != m_header_ahead.end()) {
      std::copy(peak, m_header_ahead.end(),
                m_sink->header.begin() + (peak - m_header_ahead.begin()));
    }
    if (m_sink->header != m_header_ahead || m_sink->sent != m_sink->length) {
      Fail("the finished header differs from the one sent ahead");
    }
  }
  m_output.Commit();
}
