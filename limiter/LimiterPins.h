// The soft limiter's pin numbering and Mode items, declared once: the module,
// its tests, benchmarks and fuzz models all name pins and items from here.
#pragma once

#include <cstdint>

struct LimiterPins {
  // Host pin indices, as the pin table describes them.
  enum Pin : int32_t { PN_SIGNAL_IN, PN_LIMIT_IN, PN_MODE, PN_OUT, PN_COUNT };
  // Items of the Mode list; also the index of each mode's process routine.
  enum Mode : int16_t { MODE_OFF, MODE_BYPASS, MODE_LIMIT, MODE_COUNT };
};
