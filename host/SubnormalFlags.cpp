/*
 * Clears and reads the processor's sticky records of subnormal operands and underflowed results. A
 * caller starts with Watch or Clear, does its arithmetic, then calls Read, which merges the SSE
 * and x87 flags into one mask. Units the build lacks are compiled out and add nothing to it.
 */
#include "SubnormalFlags.h"

#include "FloatUnits.h"

namespace {

// MXCSR: the flags, and the two modes that keep subnormals out.
constexpr uint32_t kSseDenormal = 1u << 1, kSseUnderflow = 1u << 4;
constexpr uint32_t kSseDenormalsAreZero = 1u << 6, kSseFlushToZero = 1u << 15;
// The x87 status word's flags.
constexpr uint16_t kX87Denormal = 1u << 1, kX87Underflow = 1u << 4;

#if SE_HAVE_X87
uint16_t X87Status() {
  uint16_t status = 0;
  __asm__ __volatile__("fnstsw %0" : "=m"(status));
  return status;
}
#endif

uint32_t Csr() {
#if SE_HAVE_MXCSR
  return _mm_getcsr();
#else
  return 0;
#endif
}

// Clears the two flags, with `csr` MXCSR as just read.
void ClearFrom(uint32_t csr) {
#if SE_HAVE_MXCSR
  // The flags stay set until cleared, so the register is written only when one of them is up.
  if ((csr & (kSseDenormal | kSseUnderflow)) != 0)
    _mm_setcsr(csr & ~(kSseDenormal | kSseUnderflow));
#else
  (void)csr;
#endif
#if SE_HAVE_X87
  // fnclex clears all x87 exception flags, not just these two.
  if ((X87Status() & (kX87Denormal | kX87Underflow)) != 0) __asm__ __volatile__("fnclex");
#endif
}

bool Flushes(uint32_t csr) {
  return (csr & (kSseDenormalsAreZero | kSseFlushToZero)) != 0;
}

}  // namespace

namespace SubnormalFlags {

bool Available() {
  return SE_HAVE_MXCSR || SE_HAVE_X87;
}

void Clear() {
  ClearFrom(Csr());
}

bool Watch() {
  const uint32_t csr = Csr();
  // With either mode on, subnormals are flushed, so nothing is cleared and the caller is told not
  // to watch.
  if (Flushes(csr)) return false;
  ClearFrom(csr);
  return true;
}

uint32_t Read() {
  uint32_t raised = 0;
#if SE_HAVE_MXCSR
  const uint32_t csr = _mm_getcsr();
  if ((csr & kSseDenormal) != 0) raised |= kOperand;
  if ((csr & kSseUnderflow) != 0) raised |= kResult;
#endif
#if SE_HAVE_X87
  const uint16_t status = X87Status();
  if ((status & kX87Denormal) != 0) raised |= kOperand;
  if ((status & kX87Underflow) != 0) raised |= kResult;
#endif
  return raised;
}

bool CallerFlushes() {
  return Flushes(Csr());
}

}  // namespace SubnormalFlags
