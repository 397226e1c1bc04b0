/*
 * Copies with one memcpy, which relies on in and out not overlapping.
 */
#include "BlockCopy.h"

#include <cstring>

void BlockCopy::Process(const float* in, float* out, int32_t n) {
  std::memcpy(out, in, sizeof(float) * static_cast<size_t>(n));
}
