/*
 * Checks a call trampoline in two ways: a callee reports the address of its first stack argument,
 * which is compared modulo 16, and a six-argument sum shows that mixed arguments and the result
 * come through intact.
 */
#include "AlignedCall.h"

#include <gtest/gtest.h>

namespace {

// Where the first argument lies: the stack pointer at the call.
uintptr_t g_first_argument = 0;
void SE_CDECL NoteFirstArgument(uint32_t first, uint32_t) {
  g_first_argument = reinterpret_cast<uintptr_t>(&first);
}

int32_t SE_CDECL Sum(int32_t a, float b, const int32_t* c, int32_t d, int32_t e, int32_t f) {
  return a + static_cast<int32_t>(b) + *c + d + e + f;
}

TEST(AlignedCall, PutsTheFirstArgumentAtEachOffsetFromSixteen) {
  if (!AlignedCall::kAvailable) GTEST_SKIP() << "the trampoline is built on win32 only";
  for (int32_t offset : AlignedCall::kOffsets) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      AlignedCall::Call(offset, &NoteFirstArgument, 1u, 2u);
      EXPECT_EQ(g_first_argument % 16, static_cast<uintptr_t>(offset));
    }
  }
}

TEST(AlignedCall, PassesEveryArgumentAndTheResult) {
  const int32_t three = 3;
  for (int32_t offset : {-1, 0, 4, 8, 12}) {
    // 2.5f truncates to 2 and c points at 3, so 1 + 2 + 3 + 4 + 5 + 6 = 21.
    EXPECT_EQ(AlignedCall::Call(offset, &Sum, 1, 2.5f, &three, 4, 5, 6), 21) << offset;
  }
}

}  // namespace
