#include "DivisionFloor.h"

// The same clones as the module's curve loops, where the module has them.
#if defined(__x86_64__) && defined(__linux__)
#define DIVISION_FLOOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define DIVISION_FLOOR_CLONES
#endif

namespace {

DIVISION_FLOOR_CLONES void Divide(const float* in, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const double e = static_cast<double>(in[i]);
    out[i] = static_cast<float>(e / (e + 1.0));
  }
}

}  // namespace

void DivisionFloor::Process(const float* in, float* out, int32_t n) {
  Divide(in, out, n);
}
