// The LV2 plug-ins measured side by side: ours (control and CV) and the
// packaged peers a user would pick, with comparable settings (a +7 semitone
// shift; a limiter at a given limit).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Lv2Instance.h"

struct Lv2Contender {
  const char* group;
  const char* name;
  const char* uri;
  std::vector<std::pair<const char*, float>> controls;  // control or CV value by symbol
  Lv2Instance::Bundles bundles;
  bool ours;
  bool shifter;
};

class Lv2Contenders {
 public:
  static constexpr const char* kShifterGroup = "shifter +7 semitones";
  static constexpr const char* kLimiterGroup = "limiter, half the samples over";
  // `limit` in full scale (1.0): the peers' threshold in dBFS, ours in volts.
  static std::vector<Lv2Contender> List(float limit);
};
