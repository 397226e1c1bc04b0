/*
 * Opens a sound file or a stream through libsndfile and hands its frames on as one array per
 * channel. Open does all that can fail first and returns the handle, the format and the messages,
 * so that the private constructor can give the AudioSource base its final rate, channel count and
 * length. A stream is copied to a temporary file and counted to its end, after which it is read
 * just like a file. Fill reads on from wherever the handle stands, so anything else that moves the
 * handle has to put it back.
 */
#include "SoundFileReader.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "FileIdentity.h"
#include "ModhostError.h"

namespace {

// libsndfile reads what a file holds and notes in its log where the header
// promised more: "data : 88200 (should be 39956)".
std::string TruncationWarning(SNDFILE* file) {
  // Zeroed, and offered to libsndfile one byte short, so that the text always ends in a NUL.
  char log[8192] = {0};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
  const std::string text(log);
  // The leading newline ties the match to the start of a log line; at + 1 then steps over it.
  const size_t at = text.find("\ndata : ");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  const std::string line = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
  long long promised = 0, held = 0;
  // Both numbers have to be there: a plain "data : 88200" converts one and gives no warning, while
  // 88200 with 39956 gives one.
  if (std::sscanf(line.c_str(), "data : %lld (should be %lld)", &promised, &held) != 2 ||
      held >= promised) {
    return "";
  }
  return "the header promises " + std::to_string(promised) + " bytes of audio, the file holds " +
         std::to_string(held) + ": it is cut short, and only what it holds is read";
}

}  // namespace

// Carries the open handle from Open to the constructor. It does not close the handle itself; the
// finished reader does.
struct SoundFileReader::Opened {
  std::string path;
  SNDFILE* file;
  SF_INFO info;
  std::string warning;  // of a file
  std::string note;     // of a stream
};

SoundFileReader::Opened SoundFileReader::Open(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = nullptr;
  bool stream = false;
  if (IsStream(path)) {
    // A pipe's header may not know how long the stream is, and some formats
    // are only read from a file that seeks: the stream is kept in an unnamed
    // temporary file and read from there.
    stream = true;
    const int fd = Spool(path);
    // SF_TRUE hands the descriptor over, so sf_close closes it as well.
    file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  } else {
    file = sf_open(path.c_str(), SFM_READ, &info);
  }
  if (file == nullptr) {
    throw ModhostError(ModhostError::kInput, path + ": " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    // No reader owns the handle yet, so it is closed here before the throw.
    sf_close(file);
    throw ModhostError(ModhostError::kInput, path + ": no audio in it");
  }
  Opened opened{path, file, info, "", ""};
  if (stream) {
    // Whatever length the header gives, the stream ends where it ends.
    const bool short_header = !TruncationWarning(file).empty();
    // Decodes the whole stream once and rewinds, so the first Fill still starts at frame 0.
    const int64_t frames = CountFrames(file, info.channels);
    if (short_header || frames != info.frames) {
      opened.note = "a stream whose header gives no length it holds; read to its end: " +
                    std::to_string(frames) + " frames";
    }
    // This count becomes the length the AudioSource is built with.
    opened.info.frames = frames;
  } else {
    opened.warning = TruncationWarning(file);
  }
  return opened;
}

bool SoundFileReader::IsStream(const std::string& path) {
  if (path == "-") return true;
  const std::optional<FileIdentity> file = FileIdentity::Of(path);
  // A path without an identity counts as a file, which leaves it to sf_open to report the error.
  return file && !file->IsRegular();
}

int SoundFileReader::Spool(const std::string& path) {
  FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw ModhostError(ModhostError::kInput, path + ": " + std::strerror(errno));
  FILE* spool = std::tmpfile();
  std::vector<char> chunk(1 << 16);
  // Without a temporary file the loop is skipped and the error path below is taken.
  bool read_error = false, write_error = spool == nullptr;
  while (!write_error) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    if (n == 0) {
      read_error = std::ferror(in) != 0;
      break;
    }
    write_error = std::fwrite(chunk.data(), 1, n, spool) != n;
  }
  // Kept now, since the closes below may change errno.
  const int error = errno;
  if (in != stdin) std::fclose(in);
  // The flush moves buffered bytes to the file before its descriptor is duplicated; the duplicate
  // keeps the unnamed file alive after fclose.
  const int fd = !write_error && std::fflush(spool) == 0 ? dup(fileno(spool)) : -1;
  if (spool != nullptr) std::fclose(spool);
  // The duplicate shares its offset with the stream that wrote, so it stands at the end until
  // moved back.
  if (read_error || fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) close(fd);
    throw ModhostError(ModhostError::kInput, path + ": cannot " + (read_error ? "read" : "keep") +
                                                 " the stream: " + std::strerror(error));
  }
  return fd;
}

int64_t SoundFileReader::CountFrames(SNDFILE* file, int channels) {
  std::vector<float> chunk(static_cast<size_t>(4096) * channels);
  int64_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(file, chunk.data(), 4096)) > 0;) frames += n;
  sf_seek(file, 0, SEEK_SET);
  return frames;
}

SoundFileReader::SoundFileReader(const std::string& path) : SoundFileReader(Open(path)) {}

SoundFileReader::SoundFileReader(const Opened& opened)
    : AudioSource(opened.info.samplerate, opened.info.channels, opened.info.frames),
      m_path(opened.path),
      m_warning(opened.warning),
      m_note(opened.note),
      m_file(opened.file) {}

SoundFileReader::~SoundFileReader() {
  sf_close(m_file);
}

// Expects `block` to have room for n frames in each channel already. A short read is an error,
// because the length was settled when the source was opened.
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
      // Frames lie one after another: in stereo, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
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
