// Which x86 floating-point units this build can reach directly: the SSE
// control and status register (MXCSR, through <xmmintrin.h>) and the x87
// unit's control and status words (through inline assembly).
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define SE_HAVE_MXCSR 1
#else
#define SE_HAVE_MXCSR 0
#endif
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define SE_HAVE_X87 1
#else
#define SE_HAVE_X87 0
#endif
