// Finds a host pin by the name a user gives it. One rule for every tool:
// a pin is named by its host index, its exact label, or a short name: a word
// of the label or a trailing run of its words (with or without the
// parenthesised note at its end), case-blind and with spaces trimmed. Words
// are separated by spaces, ':' and parentheses, so "Pre-Delay" names
// "Pre-Delay (ms)", "Gate" and "Mono Mode" name the two Midi_to_CV pins.
// The exact label wins over a case-blind one, which wins over a short name;
// a name that fits several pins at the same step names none of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PinInfo.h"

class PinLookup {
 public:
  // The pins stay the caller's and must outlive the lookup; pin k has index k.
  explicit PinLookup(const std::vector<PinInfo>& pins) : m_pins(pins) {}

  // The host pin index, or -1 when no pin has that name. Throws HostError
  // kPin naming the candidates when the name fits several pins.
  int32_t Find(const std::string& name) const;
  // As Find, but a name that fits no pin throws HostError kPin listing the pins.
  int32_t Index(const std::string& name) const;

  // The words of a label in lower case, as short names are matched.
  static std::vector<std::string> Words(const std::string& text);
  // Whether `name` is a short name of `label` (a word or a trailing run of words).
  static bool IsShortName(const std::string& label, const std::string& name);

 private:
  const std::vector<PinInfo>& m_pins;
};
