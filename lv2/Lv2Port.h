// One port of an LV2 plug-in as a table row: the glue reads its default and
// range from it, and the Turtle generator writes the plug-in's description
// from the same rows, so a symbol or a range cannot disagree between them.
#pragma once

#include <cstdint>

struct Lv2ScalePoint {
  const char* label;
  float value;
};

struct Lv2Port {
  enum Kind : uint8_t { kAudioIn, kAudioOut, kControlIn, kCvIn };
  // How a control's value is read: a plain number, a whole item of a list, or
  // a switch (0 or 1).
  enum Style : uint8_t { kNumber, kEnumeration, kToggle };

  Kind kind;
  const char* symbol;  // stable: saved sessions store it
  const char* name;
  float default_value;
  float minimum;
  float maximum;
  const char* unit;  // an LV2 units: name ("ms"), or null
  Style style;
  const Lv2ScalePoint* points;  // kEnumeration: its items, point_count of them
  int32_t point_count;
  const char* comment;  // or null
};

// Rows of the common kinds.
constexpr Lv2Port Lv2Audio(Lv2Port::Kind kind, const char* symbol, const char* name) {
  return {kind, symbol, name, 0.0f, 0.0f, 0.0f, nullptr, Lv2Port::kNumber, nullptr, 0, nullptr};
}
constexpr Lv2Port Lv2Number(Lv2Port::Kind kind, const char* symbol, const char* name,
                            float default_value, float minimum, float maximum, const char* unit,
                            const char* comment) {
  return {kind,    symbol, name,   default_value, minimum, maximum, unit, Lv2Port::kNumber,
          nullptr, 0,      comment};
}
template <int32_t kCount>
constexpr Lv2Port Lv2List(const char* symbol, const char* name, float default_value,
                          const Lv2ScalePoint (&points)[kCount], const char* comment) {
  return {Lv2Port::kControlIn,
          symbol,
          name,
          default_value,
          points[0].value,
          points[kCount - 1].value,
          nullptr,
          Lv2Port::kEnumeration,
          points,
          kCount,
          comment};
}
constexpr Lv2Port Lv2Toggle(const char* symbol, const char* name, float default_value,
                            const char* comment) {
  return {Lv2Port::kControlIn, symbol,  name, default_value, 0.0f, 1.0f, nullptr,
          Lv2Port::kToggle,    nullptr, 0,    comment};
}

// One plug-in: the ports in lv2:index order, which every port enum follows.
struct Lv2PluginInfo {
  const char* uri;  // stable: saved sessions store it
  const char* name;
  const char* plugin_class;  // lv2: class, e.g. "PitchPlugin"
  const char* comment;
  const char* first_steps;  // which controls a user sets first
  const Lv2Port* ports;
  int32_t port_count;
};
