/*
 * Runs the shared default GUI checks against the shifter library, passing 41.
 */
#include <gtest/gtest.h>

#include "DefaultGuiChecks.h"
#include "ShifterLibrary.h"

namespace {

TEST(GuiModule, BlockCarriesTheGuiLayoutAndEveryOpcodeButCloseAnswersZero) {
  ExpectDefaultGuiModule(ShifterLibrary(), 41);
}

}  // namespace
