// The limiter library as the build leaves it beside the tests (the tests run
// in the build directory), loaded once per test program.
#pragma once

#include <string>

#include "ModuleLibrary.h"

inline std::string LimiterPath() {
#ifdef _WIN32
  return "./Module.dll";
#else
  return "./Module.so";
#endif
}

inline const ModuleLibrary& LimiterLibrary() {
  static const ModuleLibrary library(LimiterPath());
  return library;
}
