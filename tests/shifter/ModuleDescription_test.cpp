/*
 * Checks what the shifter library reports about its module 0 and the block it makes for MK_SIGNAL.
 * Two tests fetch the properties record, one for its identity fields and one for the help text,
 * which is split into lines and compared by position. The last test makes a block, reads its
 * header and closes it through its own dispatch entry. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ShifterLibrary.h"

namespace {

// A final newline adds no extra entry, but empty lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line, '\n')) lines.push_back(line);
  return lines;
}

TEST(ModuleDescription, NamesTheModuleAndWritesOnlyItsFourFields) {
  ModuleProperties properties;
  // The fill pattern shows up in any field the library leaves unwritten.
  std::memset(&properties, 0xA5, sizeof properties);
  ASSERT_EQ(ShifterLibrary().GetModuleProperties(0, &properties), 1);
  EXPECT_STREQ(properties.id, "QZ_Varipitch");
  EXPECT_STREQ(properties.name, "Varipitch_QZ2007");
  EXPECT_EQ(properties.interface_version, 2230);
  int32_t untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  EXPECT_EQ(properties.host_field_12, untouched);
  EXPECT_EQ(properties.host_field_16, untouched);
}

TEST(ModuleDescription, HelpTextHasItsEighteenLinesInOrder) {
  ModuleProperties properties{};
  ASSERT_EQ(ShifterLibrary().GetModuleProperties(0, &properties), 1);
  ASSERT_NE(properties.help, nullptr);
  const std::vector<std::string> lines = Lines(properties.help);
  // Must stop the test on a mismatch, since the code below indexes both arrays up to 17.
  ASSERT_EQ(lines.size(), 18u);
  // Lines 2 and 18 (version, terms of use) are free text; the rest is fixed.
  const char* const kFixed[18] = {
      "Audio Pitch Shifter with Pre-Delay(Dual windowing)",
      nullptr,
      "",
      "**NOTE Max Pre-Delay & Window(ms) is for 44.1/48Khz system : Use Half Max Range for 96Khz "
      "support**",
      "",
      "Pre-Delay(ms): Delay time",
      "Pitch Shift: Amount to shift the pitch either by Semitones or Octaves",
      "Pitch Shift Mode: 1v/Octave or 1v/Semitone or Ratio control",
      "Window(ms): buffering window size, smaller increases noise, larger creates echos",
      "   Good general range is 60-100ms",
      "System: Various window crossfading systems - use whichever sounds best for your pitch "
      "setting",
      "   Generally A or C should be used for shifts over 2 semitones",
      "   B or D are best used for small shifts only and should give a cleaner sound",
      "Wave Quality: Low is OK for small shifts (detuning) and uses Less CPU",
      "   High is recommended esp for shifting beyond several semitones",
      "Gate(Poly Reset): Link if used in a Polyphonic chain",
      "",
      nullptr,
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    // A null entry skips the comparison, while "" demands an empty line.
    if (kFixed[i] != nullptr) {
      EXPECT_EQ(lines[i], kFixed[i]) << "line " << i + 1;
    }
  }
  EXPECT_NE(lines[1].find("2.11"), std::string::npos);
  EXPECT_FALSE(lines[17].empty());
}

TEST(ModuleDescription, SignalObjectBlockCarriesTheShifterSignature) {
  auto* block =
      static_cast<SEModuleHostBlock*>(ShifterLibrary().MakeModule(0, MK_SIGNAL, nullptr, 5));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->signature, 0x53455053u);
  // The 5 handed to MakeModule must come back here.
  EXPECT_EQ(block->host_value, 5);
  EXPECT_EQ(block->dispatch_entry(block, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
