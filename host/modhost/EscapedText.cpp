/*
 * Both escapers make the same walk: decode at the current position, copy a harmless sequence
 * whole, or write an escape in its place. An undecodable position moves the walk on by one byte,
 * so it ends on all input and picks up again at the next valid sequence.
 */
#include "EscapedText.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 if there is none.
size_t SequenceLength(const std::string& text, size_t at, uint32_t* code_point) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t value = 0;
  // The smallest code point that needs this many bytes. 0xC0 0xAF decodes to 0x2F, below 0x80, and
  // is rejected as overlong.
  uint32_t lowest = 0;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

bool IsControl(uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

}  // namespace

std::string EscapedText::Printable(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    uint32_t code_point = 0;
    const size_t length = SequenceLength(text, at, &code_point);
    if (length > 0 && !IsControl(code_point)) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    char escaped[16];
    // 0x100 matches no case, so invalid bytes and C1 characters go to the default.
    switch (length == 1 ? code_point : 0x100) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x1B:
        out += "\\e";
        break;
      default:
        if (length > 1) {
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(code_point));
        } else {
          std::snprintf(escaped, sizeof escaped, "\\x%02X",
                        static_cast<unsigned>(static_cast<unsigned char>(text[at])));
        }
        out += escaped;
    }
    at += length > 0 ? length : 1;
  }
  return out;
}

std::string EscapedText::Json(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    uint32_t code_point = 0;
    size_t length = SequenceLength(text, at, &code_point);
    if (length == 0) {
      // Only bytes from 0x80 up get here, so this cannot produce a quote or backslash.
      code_point = static_cast<unsigned char>(text[at]);
      length = 1;
    } else if (!IsControl(code_point) && code_point != '"' && code_point != '\\') {
      out.append(text, at, length);
      at += length;
      continue;
    }
    if (code_point == '"' || code_point == '\\') {
      out += '\\';
      out += static_cast<char>(code_point);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code_point));
      out += escaped;
    }
    at += length;
  }
  return out + "\"";
}
