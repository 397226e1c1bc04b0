#include <gtest/gtest.h>

#include <cstdint>

#include "ShifterLibrary.h"

namespace {

TEST(GuiModule, BlockCarriesTheGuiLayoutAndEveryOpcodeButCloseAnswersZero) {
  const ModuleLibrary& library = ShifterLibrary();
  auto* block = static_cast<SEGUIHostBlock*>(library.MakeModule(0, MK_GUI, nullptr, 41));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->signature, 0x5345504Du);
  EXPECT_EQ(block->layout_version, 1);
  ASSERT_NE(block->dispatch_entry, nullptr);
  EXPECT_EQ(block->host_value, 41);
  EXPECT_NE(block->gui_object, nullptr);
  for (uint32_t word : block->reserved) EXPECT_EQ(word, 0u);

  constexpr int32_t kOpcodes[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99, -1};
  for (int32_t opcode : kOpcodes) {
    EXPECT_EQ(block->dispatch_entry(block, opcode, 1, 2, nullptr, 0.0f), 0) << "opcode " << opcode;
  }
  EXPECT_EQ(block->dispatch_entry(block, 1, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
