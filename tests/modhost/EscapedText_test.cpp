/*
 * Checks texts against their two escaped forms, for display and for JSON. Valid UTF-8 passes
 * through both unless it encodes a control character, and stray bytes become escapes. The display
 * form leaves quotes and backslashes alone, so a real newline and a typed \n look the same in it.
 */
#include "EscapedText.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapedText, ControlCharactersAndBrokenUtf8AreShownAsEscapes) {
  const struct {
    // A std::string, so that the case with a NUL keeps all 5 bytes.
    std::string text;
    std::string printable;
    std::string json;
  } kCases[] = {
      {"Pitch Shift", "Pitch Shift", "\"Pitch Shift\""},
      {"a\nb", "a\\nb", "\"a\\u000ab\""},
      {"\r\t", "\\r\\t", "\"\\u000d\\u0009\""},
      {"\x1b[2J", "\\e[2J", "\"\\u001b[2J\""},
      {"bell\x07", "bell\\x07", "\"bell\\u0007\""},
      {"del\x7f", "del\\x7F", "\"del\\u007f\""},
      {"lone \x9b", "lone \\x9B", "\"lone \\u009b\""},          // no UTF-8: a byte
      {"c1 \xc2\x9b", "c1 \\u009B", "\"c1 \\u009b\""},          // C1 control in UTF-8
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94",  // UTF-8 passes
       "\"caf\xc3\xa9 \xe2\x80\x94\""},
      {"cut \xe2\x80", "cut \\xE2\\x80", "\"cut \\u00e2\\u0080\""},  // a cut sequence
      {"q\"b\\", "q\"b\\", "\"q\\\"b\\\\\""},
      {std::string("nul\0x", 5), "nul\\x00x", "\"nul\\u0000x\""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(EscapedText::Printable(c.text), c.printable) << c.text;
    EXPECT_EQ(EscapedText::Json(c.text), c.json) << c.text;
  }
}

}  // namespace
