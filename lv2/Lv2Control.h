// Reading an LV2 port the way its table row describes it. A port the host
// left unconnected reads as the row's default: a host need not connect
// CV ports (ffmpeg leaves them null), and is never followed through null.
#pragma once

#include <cmath>
#include <cstdint>

#include "Lv2Port.h"

class Lv2Control {
 public:
  // The value at sample n of a CV port, or a control's one value.
  static float Value(const float* port, const Lv2Port& row, uint32_t n = 0) {
    if (port == nullptr) return row.default_value;
    return port[row.kind == Lv2Port::kCvIn ? n : 0];
  }

  // A control shows volts; the module's pin carries volts / 10, stored as a
  // host stores the value it shows.
  static float Stored(float volts) { return static_cast<float>(static_cast<double>(volts) / 10.0); }

  // A list item or a switch: the nearest whole value within the row's range;
  // a value that is no number reads as the default.
  static int16_t Item(const float* port, const Lv2Port& row) {
    float v = Value(port, row);
    if (std::isnan(v)) v = row.default_value;
    if (row.style == Lv2Port::kToggle) return v > 0.0f ? 1 : 0;
    v = std::fmin(std::fmax(v, row.minimum), row.maximum);
    return static_cast<int16_t>(std::lround(v));
  }
};
