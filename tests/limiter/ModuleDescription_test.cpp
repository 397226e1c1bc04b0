/*
 * Checks what the limiter library answers before any host is built around it: its properties
 * record, its refusal of other module indices, and the blocks it makes. The first two tests fill
 * the record with a byte pattern and keep a copy, so that a field the library left alone can be
 * told from one it wrote. The last test makes two blocks and closes each through its own dispatch
 * entry.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "LimiterLibrary.h"

namespace {

ModuleProperties Patterned() {
  ModuleProperties properties;
  // 0x5A in every byte is neither zero nor a likely answer, so a stray write shows up.
  std::memset(&properties, 0x5A, sizeof properties);
  return properties;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ModuleDescription, WritesTheIdentifiersHelpAndVersionAndNothingElse) {
  ModuleProperties properties = Patterned();
  const ModuleProperties before = properties;
  ASSERT_EQ(LimiterLibrary().GetModuleProperties(0, &properties), 1);
  EXPECT_STREQ(properties.id, "QZ_Softclamp");
  EXPECT_STREQ(properties.name, "Softclamp_QZ2006");
  EXPECT_EQ(properties.interface_version, 2230);
  EXPECT_EQ(properties.host_field_12, before.host_field_12);
  EXPECT_EQ(properties.host_field_16, before.host_field_16);

  const std::string help = properties.help;
  EXPECT_EQ(help.find('\r'), std::string::npos);
  EXPECT_EQ(help.find("\n\n\n"), std::string::npos);
  // Lines drops a final newline without a trace, so the count of seven below could not reveal one.
  EXPECT_NE(help.back(), '\n');
  const std::vector<std::string> lines = Lines(help);
  ASSERT_EQ(lines.size(), 7u) << help;
  EXPECT_EQ(lines[0], "Soft Limiter");
  EXPECT_NE(lines[1].find("2.0"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Features:");
  EXPECT_EQ(lines[4], "Modes: Off, Bypass, On");
  EXPECT_EQ(lines[5], "");
  EXPECT_FALSE(lines[6].empty());
}

TEST(ModuleDescription, RefusesEveryModuleIndexButZeroAndLeavesTheRecordAlone) {
  for (int32_t index : {1, -1, 2}) {
    ModuleProperties properties = Patterned();
    const ModuleProperties before = properties;
    EXPECT_EQ(LimiterLibrary().GetModuleProperties(index, &properties), 0) << index;
    EXPECT_EQ(std::memcmp(&properties, &before, sizeof properties), 0) << index;
    // MK_SIGNAL is a kind that index 0 accepts, so the null answer is due to the index.
    EXPECT_EQ(LimiterLibrary().MakeModule(index, MK_SIGNAL, nullptr, 0), nullptr) << index;
  }
}

TEST(ModuleDescription, MakesOneSignalObjectPerCallAndNoneForAnUnknownKind) {
  const ModuleLibrary& library = LimiterLibrary();
  for (int32_t kind : {0, 3, -1}) EXPECT_EQ(library.MakeModule(0, kind, nullptr, 0), nullptr);

  auto* first = static_cast<SEModuleHostBlock*>(library.MakeModule(0, MK_SIGNAL, nullptr, 5));
  auto* second = static_cast<SEModuleHostBlock*>(library.MakeModule(0, MK_SIGNAL, nullptr, 6));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  for (SEModuleHostBlock* block : {first, second}) {
    EXPECT_EQ(block->signature, 0x5345534Cu);  // the limiter's own; the shifter has another
    EXPECT_EQ(block->layout_version, 1);
    // Closing is the last use of the block here, and it must answer 1.
    EXPECT_EQ(block->dispatch_entry(block, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
  }
}

}  // namespace
