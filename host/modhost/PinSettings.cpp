/*
 * Turns PIN=VALUE texts into settings for a module's pins and delivers them to a HostedModule. The
 * constructor finds each pin, reads the value by the pin's kind and throws ModhostError on a
 * malformed text, an output pin or a repeated pin, so a finished object holds at most one setting
 * per pin. Values beyond a slider range are kept and only add a note. Apply hands the settings
 * over, ramps as signals computed from the clock, while Describe and DefaultLists put them into
 * words.
 */
#include "PinSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "CommandLine.h"
#include "ModhostError.h"
#include "PinLookup.h"

namespace {

std::string ItemList(const PinInfo& pin) {
  std::string names;
  for (const ListItem& item : pin.items) names += (names.empty() ? "" : ", ") + item.text;
  return names;
}

std::string TrimSpaces(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A volts value: decimal only, and finite, unless the user allowed more
// (hex floats give exact bit patterns, nan and inf test a module's guards).
std::optional<double> ParseVolts(const std::string& text, bool allow_special) {
  const std::optional<double> value = ParseDouble(text);
  if (!value || allow_special) return value;
  // Finite once stored: a pin buffer holds volts / 10 as a float.
  if (!std::isfinite(*value) || !std::isfinite(static_cast<float>(*value / 10.0)) ||
      text.find_first_of("xX") != std::string::npos) {
    // The float test catches what only overflows when stored: 1e39 V is stored as 1e38 and fits,
    // while 1e40 V would need 1e39, beyond the float range.
    return std::nullopt;
  }
  return value;
}

// The pin that PIN=VALUE names, and in `split` where its '=' is. A value may
// itself contain '=': the pin is the first prefix before an '=' that names one.
int32_t FindPin(const PinLookup& lookup, const std::string& text, size_t& split) {
  split = text.find('=');
  // With a pin "Gain=x", the text "Gain=x=2" is tried as "Gain" and then as "Gain=x", which leaves
  // the value "2". If a pin "Gain" exists too, the shorter prefix wins and the value is "x=2".
  for (size_t at = split; at != std::string::npos; at = text.find('=', at + 1)) {
    const int32_t index = lookup.Find(text.substr(0, at));
    if (index >= 0) {
      split = at;
      return index;
    }
  }
  return lookup.Index(text.substr(0, text.find('=')));  // throws, naming it
}

// A list pin's value: an item's text, or its value as a whole number.
void ReadItem(const PinInfo& pin, const std::string& value, const std::string& shown_name,
              PinSetting& setting) {
  setting.is_list = true;
  // Item text goes before numbers, so an item whose text is "2" is chosen by "2" even if its value
  // is another number.
  std::optional<int16_t> item = pin.ItemValue(value);
  if (!item) {
    const std::optional<double> number = ParseVolts(value, false);
    // The bound must be tested before the cast, which is undefined for a double outside the
    // int16_t range. "3.0" passes as 3; "3.5" does not.
    if (number && std::floor(*number) == *number && std::fabs(*number) < 32768.0 &&
        pin.ItemText(static_cast<int16_t>(*number))) {
      item = static_cast<int16_t>(*number);
    }
  }
  if (!item) {
    throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "': '" + value +
                                               "' is no item (items: " + ItemList(pin) + ")");
  }
  setting.item = *item;
  // Shows the item's text even if its number was typed.
  setting.shown = shown_name + "=" + *pin.ItemText(*item);
}

// An audio pin's value: volts, or a ramp A..B: exactly two dots between two values.
void ReadVolts(const PinInfo& pin, const std::string& value, bool allow_special,
               PinSetting& setting) {
  const size_t dots = value.find("..");
  const bool ramp = dots != std::string::npos;
  // "1...5" could mean 1. to 5 or 1 to .5, so three dots in a row are refused instead of guessed
  // at.
  if (ramp && value.find('.', dots + 2) == dots + 2) {
    throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "': '" + value +
                                               "' has more than two dots (a ramp is A..B)");
  }
  if (ramp && value.find("..", dots + 2) != std::string::npos) {
    throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "': '" + value +
                                               "' is more than one ramp (a ramp is A..B)");
  }
  // Without a ramp, dots is npos and substr takes the whole value; second then equals first, so
  // from and to agree.
  const std::string first = TrimSpaces(value.substr(0, dots));
  const std::string second = ramp ? TrimSpaces(value.substr(dots + 2)) : first;
  const std::optional<double> from = ParseVolts(first, allow_special);
  const std::optional<double> to = ParseVolts(second, allow_special);
  if (!from || !to) {
    // True when a refused end does parse as a number, so the message can point to the option and
    // not call it unreadable.
    const bool special = (!from && ParseDouble(first)) || (!to && ParseDouble(second));
    throw ModhostError(ModhostError::kPin,
                       "pin '" + pin.label + "': '" + value +
                           (special ? "' is no finite decimal number of volts (nan, inf and "
                                      "hex need --allow-nonfinite)"
                                    : "' is no value in volts (nor a ramp A..B)"));
  }
  setting.is_ramp = ramp;
  setting.from = *from;
  setting.to = *to;
}

// A note when the value (either end of a ramp) lies beyond the pin's slider
// range; empty otherwise.
std::string RangeNote(const PinInfo& pin, const PinSetting& setting) {
  if (!pin.range_low || !pin.range_high) return "";
  // The two range ends may come in descending order.
  const double low = std::min(*pin.range_low, *pin.range_high);
  const double high = std::max(*pin.range_low, *pin.range_high);
  for (double v : {setting.from, setting.to}) {
    // Written as a negation so that NaN, which fails both comparisons, is reported as well. Only
    // the first end found outside is named.
    if (!(v >= low && v <= high)) {
      return pin.label + "=" + FormatVolts(v) + " is beyond its slider range " + FormatVolts(low) +
             " to " + FormatVolts(high) + " V, as a connected control may be";
    }
  }
  return "";
}

}  // namespace

// Six significant digits for messages: 0.1234567 becomes 0.123457.
std::string FormatVolts(double volts) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g", volts);
  return text;
}

PinSettings::PinSettings(const std::vector<PinInfo>& pins, const std::vector<std::string>& texts,
                         bool allow_special) {
  const PinLookup lookup(pins);
  for (const std::string& text : texts) {
    // The last '=' sits at position 0 only when it is the sole one and the pin name is empty, as
    // in "=5". Which '=' really splits the text is left to FindPin.
    const size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) {
      throw ModhostError(ModhostError::kUsage, "-p '" + text + "': expected PIN=VALUE");
    }
    size_t split = 0;
    const int32_t index = FindPin(lookup, text, split);
    // An index from the lookup is also the position in pins.
    const PinInfo& pin = pins[index];
    // Spaces around the value go, at both ends alike.
    const std::string value = TrimSpaces(text.substr(split + 1));
    PinSetting setting;
    setting.pin = index;
    // Shown as typed when it was the label or its short form, so that the
    // summary reads like the command line.
    const std::string typed = text.substr(0, split);
    const bool by_index = typed.find_first_not_of("0123456789") == std::string::npos;
    const std::string shown_name = by_index ? pin.label : typed;
    // Needed already for the message about a repeated pin; ReadItem later replaces it with the
    // item's text.
    setting.shown = shown_name + "=" + value;
    if (!pin.IsInput()) {
      throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "' is an output");
    }
    for (const PinSetting& earlier : m_settings) {
      // Compared by index, so a pin given once by label and once by number is still caught.
      if (earlier.pin == index) {
        throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "' is given twice (" +
                                                   earlier.shown + ", then " + setting.shown + ")");
      }
    }
    if (pin.IsList()) {
      ReadItem(pin, value, shown_name, setting);
    } else if (pin.IsAudio()) {
      ReadVolts(pin, value, allow_special, setting);
      const std::string note = RangeNote(pin, setting);
      if (!note.empty()) m_notes.push_back(note);
    } else {
      throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "' takes no value");
    }
    m_settings.push_back(setting);
  }
}

bool PinSettings::Sets(int32_t pin) const {
  return std::any_of(m_settings.begin(), m_settings.end(),
                     [pin](const PinSetting& s) { return s.pin == pin; });
}

// A ramp is spread over frames, the length of the run, and reaches its second value at the last
// frame.
void PinSettings::Apply(HostedModule& module, int64_t frames) const {
  for (const PinSetting& s : m_settings) {
    if (s.is_list) {
      module.SetList(s.pin, s.item);
    } else if (!s.is_ramp) {
      module.SetVolts(s.pin, s.from);
    } else {
      const double from = s.from, to = s.to;
      // At least 1, so that a run of one frame or none does not divide by zero; a single frame
      // gets the ramp's first value.
      const double last = static_cast<double>(std::max<int64_t>(frames - 1, 1));
      // Captures copies, so the signal does not depend on this object staying alive.
      module.SetSignal(s.pin, [from, to, last](int64_t clock, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
          // From 0 to 10 V over 5 frames, last is 4: clock 2 gives t = 0.5, so 5 V, stored as 0.5.
          // Beyond the last frame t stays at 1 and the end value holds.
          const double t = std::min(static_cast<double>(clock + i) / last, 1.0);
          out[i] = static_cast<float>((from + (to - from) * t) / 10.0);
        }
      });
    }
  }
}

std::string PinSettings::Describe() const {
  std::string text;
  for (const PinSetting& s : m_settings) text += (text.empty() ? "" : ", ") + s.shown;
  return text.empty() ? "defaults" : text;
}

// Names the list inputs that no setting touches, with their default items; empty when there are
// none.
std::string PinSettings::DefaultLists(const std::vector<PinInfo>& pins) const {
  std::string text;
  for (const PinInfo& pin : pins) {
    if (!pin.IsInput() || !pin.IsList() || Sets(pin.index)) continue;
    const std::optional<std::string> item = pin.ItemText(pin.DefaultItem());
    // A default that matches no item is shown as its number.
    text += (text.empty() ? "" : ", ") + pin.label + "=" +
            (item ? *item : std::to_string(pin.DefaultItem()));
  }
  return text;
}
