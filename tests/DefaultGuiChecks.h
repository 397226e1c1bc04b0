// What a deliverable's GUI object must show the host when it keeps every
// handler at its default: the GUI block's layout, 0 from every opcode but
// close, and 1 from close, which destroys it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "ModuleLibrary.h"

inline void ExpectDefaultGuiModule(const ModuleLibrary& library, int32_t host_value) {
  auto* block = static_cast<SEGUIHostBlock*>(library.MakeModule(0, MK_GUI, nullptr, host_value));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->signature, 0x5345504Du);
  EXPECT_EQ(block->layout_version, 1);
  ASSERT_NE(block->dispatch_entry, nullptr);
  EXPECT_EQ(block->host_value, host_value);
  EXPECT_NE(block->gui_object, nullptr);
  for (uint32_t word : block->reserved) EXPECT_EQ(word, 0u);

  constexpr int32_t kOpcodes[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99, -1};
  for (int32_t opcode : kOpcodes) {
    EXPECT_EQ(block->dispatch_entry(block, opcode, 1, 2, nullptr, 0.0f), 0) << "opcode " << opcode;
  }
  EXPECT_EQ(block->dispatch_entry(block, 1, 0, 0, nullptr, 0.0f), 1);
}
