// The pitch shifter library as the build leaves it beside the tests (the
// tests run in the build directory), loaded once per test program.
#pragma once

#include <string>

#include "ModuleFiles.h"
#include "ModuleLibrary.h"

inline std::string ShifterPath() {
  return std::string("./") + kShifterFile;
}

inline const ModuleLibrary& ShifterLibrary() {
  static const ModuleLibrary library(ShifterPath());
  return library;
}
