// Pin values given on the command line as PIN=VALUE, checked against a
// module's pins and applied to a hosted object before it opens.
//
// PIN is a name as PinLookup reads it: a label ("Pitch Shift"), a short name
// ("Pre-Delay", "Limit", "Gate"; any case) or a host pin index. VALUE is in the
// units the host shows: decimal volts for a DT_FSAMPLE pin (the buffer holds
// volts / 10), A..B for a ramp from A to B volts over the render, and an item's
// text or value for a DT_LIST pin. Each pin is given at most once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "PinInfo.h"

struct PinSetting {
  int32_t pin = -1;
  bool is_list = false;
  bool is_ramp = false;
  double from = 0.0;  // volts; the only value unless is_ramp
  double to = 0.0;
  int16_t item = 0;
  std::string shown;  // "Pitch Shift=7", as the summary prints it
};

class PinSettings {
 public:
  PinSettings() = default;
  // Throws ModhostError kPin (unknown pin, a pin given twice, a value it cannot
  // take) or kUsage (no '='), HostError kPin for an ambiguous name.
  // allow_special also takes nan, inf and hex floats as volts.
  PinSettings(const std::vector<PinInfo>& pins, const std::vector<std::string>& texts,
              bool allow_special = false);

  const std::vector<PinSetting>& Settings() const { return m_settings; }
  // One each for a value beyond its pin's slider range: the range is what the
  // host's slider offers, and a connected control may go beyond it.
  const std::vector<std::string>& Notes() const { return m_notes; }
  bool Sets(int32_t pin) const;
  // Sets the sources of a module that is not open yet; ramps run over
  // `frames` samples and then hold their end value.
  void Apply(HostedModule& module, int64_t frames) const;
  // "Pitch Shift=7, System=A", or "defaults".
  std::string Describe() const;
  // "System=Bypass, Active=OFF": the list inputs these settings leave at their
  // defaults, the usual reason why a module's output is silent or a copy.
  std::string DefaultLists(const std::vector<PinInfo>& pins) const;

 private:
  std::vector<PinSetting> m_settings;
  std::vector<std::string> m_notes;
};

// A volts value as the help and messages print it: "7", "0.25", "nan".
std::string FormatVolts(double volts);
