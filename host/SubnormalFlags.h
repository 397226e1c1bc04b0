// The x86 status flags that tell whether floating-point arithmetic met a
// subnormal number: denormal operand (DE, an operand was subnormal) and
// underflow (UE, a result was subnormal or smaller, and inexact), of the SSE
// unit (MXCSR) and of the x87 unit. They are sticky: set by any instruction
// that meets one, kept until cleared. They hold what the arithmetic did while
// the caller's flush-to-zero and denormals-are-zero modes are off (with those
// on, subnormals never reach the arithmetic).
//
// Clearing touches only these flags of MXCSR; on the x87 unit, which has no
// cheap way to clear single flags, all its exception flags are cleared, and
// only when one of the two is set. Neither changes a control bit.
#pragma once

#include <cstdint>

namespace SubnormalFlags {

enum : uint32_t {
  kOperand = 1,  // an operand was subnormal (DE)
  kResult = 2,   // a result was subnormal (UE)
};

// False where the build has no x86 floating point to read.
bool Available();
void Clear();
// kOperand | kResult, as raised since the last Clear.
uint32_t Read();
// The caller runs with flush-to-zero or denormals-are-zero on.
bool CallerFlushes();
// Before a stretch of code to watch: clears the flags and returns true, or,
// while the caller flushes (the flags would tell nothing), returns false and
// clears nothing. One read of MXCSR for both.
bool Watch();

}  // namespace SubnormalFlags
