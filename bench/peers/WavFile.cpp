/*
 * Builds the complete file image in memory, then writes it under a temporary name and renames it.
 * A failed write therefore does not leave a partial file at the target path.
 */
#include "WavFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void Put32(std::vector<unsigned char>& out, uint32_t v) {
  // Low byte first, as WAV requires, whatever the host's byte order.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void PutTag(std::vector<unsigned char>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}

}  // namespace

bool WavFile::Write(const std::string& path, const std::vector<float>& samples, int rate) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 4);
  std::vector<unsigned char> bytes;
  // The header takes 12 + 26 + 12 + 8 = 58 bytes. The RIFF size leaves out its own tag and size
  // field, hence 50 below.
  bytes.reserve(58 + data_bytes);
  PutTag(bytes, "RIFF");
  Put32(bytes, 50 + data_bytes);
  PutTag(bytes, "WAVE");
  PutTag(bytes, "fmt ");
  Put32(bytes, 18);
  Put16(bytes, 3);  // IEEE float
  Put16(bytes, 1);
  Put32(bytes, static_cast<uint32_t>(rate));
  Put32(bytes, static_cast<uint32_t>(rate) * 4);
  Put16(bytes, 4);
  Put16(bytes, 32);
  Put16(bytes, 0);  // no extension: a non-PCM format carries the size field and a fact chunk
  PutTag(bytes, "fact");
  Put32(bytes, 4);
  Put32(bytes, static_cast<uint32_t>(samples.size()));
  PutTag(bytes, "data");
  Put32(bytes, data_bytes);
  for (float s : samples) {
    uint32_t u;
    std::memcpy(&u, &s, 4);
    Put32(bytes, u);
  }
  const std::string partial = path + ".part";
  FILE* f = std::fopen(partial.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first in the test so that it happens on every path; it also flushes buffered
  // data and can fail where fwrite did not.
  if (std::fclose(f) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}
