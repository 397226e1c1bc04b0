/*
 * Runs the shared default GUI checks on the limiter library with 77.
 */
#include <gtest/gtest.h>

#include "DefaultGuiChecks.h"
#include "LimiterLibrary.h"

namespace {

TEST(GuiModule, BlockCarriesTheGuiLayoutAndEveryOpcodeButCloseAnswersZero) {
  ExpectDefaultGuiModule(LimiterLibrary(), 77);
}

}  // namespace
