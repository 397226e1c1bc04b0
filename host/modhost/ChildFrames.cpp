/*
 * Packs stages, notes, errors and records into frames of a type byte, a length and a body, and
 * unpacks them from a byte string that may end in the middle of a frame. Read resumes at m_at, so
 * a caller passes the same string each time, with new bytes only appended.
 */
#include "ChildFrames.h"

#include <cstdint>

namespace {

constexpr char kStageFrame = 'S';
constexpr char kRecordFrame = 'R';
constexpr char kErrorFrame = 'X';
constexpr char kNoteFrame = 'N';
constexpr size_t kHeader = 5;

// Lowest byte first on every machine: 300 becomes 2C 01 00 00.
void PutWord(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Without the unsigned cast a byte from 0x80 up could sign-extend and spoil the higher bytes.
uint32_t GetWord(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + k])) << (8 * k);
  return v;
}

std::string Frame(char type, const std::string& body) {
  std::string frame(1, type);
  PutWord(frame, static_cast<uint32_t>(body.size()));
  return frame + body;
}

}  // namespace

std::string ChildFrames::Stage(const std::string& stage) {
  return Frame(kStageFrame, stage);
}

std::string ChildFrames::Note(const std::string& note) {
  return Frame(kNoteFrame, note);
}

std::string ChildFrames::Error(const std::string& why) {
  return Frame(kErrorFrame, why);
}

// Only the detail needs a length; the payload is whatever remains of the body.
std::string ChildFrames::Record(const ChildRecord& record) {
  std::string body;
  PutWord(body, static_cast<uint32_t>(record.outcome));
  PutWord(body, static_cast<uint32_t>(record.detail.size()));
  body += record.detail;
  body += record.payload;
  return Frame(kRecordFrame, body);
}

bool ChildFrames::Read(const std::string& bytes, ChildResult& result) {
  const size_t before = m_at;
  while (m_at + kHeader <= bytes.size()) {
    const char type = bytes[m_at];
    const uint32_t length = GetWord(bytes, m_at + 1);
    // An incomplete frame stays unread until a later call brings the rest.
    if (m_at + kHeader + length > bytes.size()) break;
    const std::string body = bytes.substr(m_at + kHeader, length);
    // Moved on before the type is looked at, so unknown types and malformed records are skipped.
    m_at += kHeader + length;
    if (type == kStageFrame) {
      result.stage = body;
    } else if (type == kNoteFrame) {
      result.note = body;
    } else if (type == kErrorFrame) {
      result.cause = body;
    } else if (type == kRecordFrame && body.size() >= 8) {
      const uint32_t detail_size = GetWord(body, 4);
      if (8 + static_cast<size_t>(detail_size) > body.size()) continue;
      result.record.outcome = static_cast<int32_t>(GetWord(body, 0));
      result.record.detail = body.substr(8, detail_size);
      result.record.payload = body.substr(8 + detail_size);
      m_have_record = true;
    }
  }
  return m_at != before;
}
