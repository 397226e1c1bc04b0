// Pin values given on the command line as PIN=VALUE, checked against a
// module's pins and applied to a hosted object before it opens.
//
// PIN is a label ("Pitch Shift"), its short form (the words before a '(' or
// either side of a ':', such as "Pre-Delay", "Limit" or "Gate"; case does not
// matter) or a host pin index. VALUE is in the units the host shows: volts for
// a DT_FSAMPLE pin (the buffer holds volts / 10), A..B for a ramp from A to B
// volts over the render, and an item's text or value for a DT_LIST pin.
#pragma once

#include <cstdint>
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
  // Throws ModhostError kPin (unknown pin or value) or kUsage (no '=').
  PinSettings(const std::vector<PinInfo>& pins, const std::vector<std::string>& texts);

  // The host pin for a label, short label or index; throws ModhostError kPin
  // listing the pins.
  static int32_t FindPin(const std::vector<PinInfo>& pins, const std::string& name);

  const std::vector<PinSetting>& Settings() const { return m_settings; }
  // One line each, for values outside a pin's range (accepted all the same).
  const std::vector<std::string>& Warnings() const { return m_warnings; }
  bool Sets(int32_t pin) const;
  // Sets the sources of a module that is not open yet; ramps run over
  // `frames` samples and then hold their end value.
  void Apply(HostedModule& module, int64_t frames) const;
  // "Pitch Shift=7, System=A", or "defaults".
  std::string Describe() const;

 private:
  std::vector<PinSetting> m_settings;
  std::vector<std::string> m_warnings;
};

// A volts value as the help and messages print it: "7", "0.25", "nan".
std::string FormatVolts(double volts);
