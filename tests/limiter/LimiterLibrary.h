// The limiter library as the build leaves it beside the tests (the tests run
// in the build directory), loaded once per test program.
#pragma once

#include <string>

#include "ModuleFiles.h"
#include "ModuleLibrary.h"

inline std::string LimiterPath() {
  return std::string("./") + kLimiterFile;
}

inline const ModuleLibrary& LimiterLibrary() {
  static const ModuleLibrary library(LimiterPath());
  return library;
}
