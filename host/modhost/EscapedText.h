// Text that came from a module (its id, name, help, pin labels and item
// texts), made safe to print: a module must not be able to move the cursor,
// clear the screen or forge a line of modhost's own output. Control characters
// (C0, DEL and C1) and bytes that are no UTF-8 are shown as escapes; other
// UTF-8 text passes unchanged.
#pragma once

#include <string>

class EscapedText {
 public:
  // For a terminal or a log: "\n", "\t", "\r", "\e", "\xNN" (a byte) or "\uNNNN"
  // (a C1 character) in place of each.
  static std::string Printable(const std::string& text);
  // A JSON string literal, quotes included; a byte that is no UTF-8 becomes
  // the code point of the same number, so the result is always valid JSON.
  static std::string Json(const std::string& text);
  // A module's text pointer as it gave it: null reads "(none)", in JSON null.
  static std::string Printable(const char* text) {
    return text != nullptr ? Printable(std::string(text)) : "(none)";
  }
  static std::string Json(const char* text) {
    return text != nullptr ? Json(std::string(text)) : "null";
  }
};
