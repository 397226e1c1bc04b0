// The committed fuzz inputs (seed corpus and regression cases), compiled in
// so that every target, wine included, replays them without touching files.
#pragma once

#include <cstddef>

struct FuzzCase {
  const char* path;  // corpus/<deliverable>/<name> or regressions/<deliverable>/<name>
  const unsigned char* data;
  size_t size;
};

extern const FuzzCase kFuzzCases[];
extern const size_t kFuzzCaseCount;
