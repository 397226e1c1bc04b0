#include "AlignedCall.h"

#include <cassert>

#if defined(_WIN32) && defined(__i386__)

// se_aligned_call(entry, args, count, offset): copies the argument words to a
// stack area whose start lies `offset` bytes past a 16-byte boundary, calls
// entry there and returns its eax. Saved registers: ebp, esi, edi (ebx is not
// touched); the 64 bytes of room hold eight words plus the largest offset.
extern "C" uint32_t SE_CDECL se_aligned_call(const void* entry, const uint32_t* args, int32_t count,
                                             int32_t offset);

__asm__(
    ".text\n"
    ".globl _se_aligned_call\n"
    "_se_aligned_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"  // args
    "  movl 16(%ebp), %ecx\n"  // count
    "  leal -64(%esp), %edi\n"
    "  andl $-16, %edi\n"
    "  addl 20(%ebp), %edi\n"  // + offset
    "  movl %edi, %esp\n"
    "  xorl %edx, %edx\n"
    "1:\n"
    "  cmpl %ecx, %edx\n"
    "  jge 2f\n"
    "  movl (%esi,%edx,4), %eax\n"
    "  movl %eax, (%esp,%edx,4)\n"
    "  incl %edx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl 8(%ebp), %eax\n"
    "  call *%eax\n"
    "  leal -8(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

uint32_t AlignedCall::CallWords(const void* entry, const uint32_t* args, int32_t count,
                                int32_t offset) {
  assert(count >= 0 && count <= 8);
  assert(offset >= 0 && offset < 16 && offset % 4 == 0);
  return se_aligned_call(entry, args, count, offset);
}

#else

uint32_t AlignedCall::CallWords(const void*, const uint32_t*, int32_t, int32_t) {
  assert(!"no aligned-call trampoline in this build");
  return 0;
}

#endif
