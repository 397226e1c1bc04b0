#include "PinSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "CommandLine.h"
#include "ModhostError.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The names a user may type for a pin besides its full label.
std::vector<std::string> ShortNames(const std::string& label) {
  std::vector<std::string> names;
  const std::string head = Trim(label.substr(0, label.find('(')));
  if (head.empty()) return names;
  names.push_back(head);
  const size_t colon = head.find(':');
  if (colon != std::string::npos) {
    names.push_back(Trim(head.substr(0, colon)));
    names.push_back(Trim(head.substr(colon + 1)));
  }
  return names;
}

std::string PinList(const std::vector<PinInfo>& pins) {
  std::string names;
  for (const PinInfo& pin : pins) names += (names.empty() ? "" : ", ") + pin.label;
  return names;
}

std::string ItemList(const PinInfo& pin) {
  std::string names;
  for (const ListItem& item : pin.items) names += (names.empty() ? "" : ", ") + item.text;
  return names;
}

}  // namespace

std::string FormatVolts(double volts) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g", volts);
  return text;
}

int32_t PinSettings::FindPin(const std::vector<PinInfo>& pins, const std::string& name) {
  for (const PinInfo& pin : pins) {
    if (pin.label == name) return pin.index;
  }
  const std::string wanted = Lower(name);
  for (const PinInfo& pin : pins) {
    if (Lower(pin.label) == wanted) return pin.index;
  }
  std::vector<int32_t> matches;
  for (const PinInfo& pin : pins) {
    for (const std::string& short_name : ShortNames(pin.label)) {
      if (Lower(short_name) == wanted) {
        matches.push_back(pin.index);
        break;
      }
    }
  }
  if (matches.size() == 1) return matches[0];
  if (matches.size() > 1) {
    std::string names;
    for (int32_t index : matches) names += (names.empty() ? "" : ", ") + pins[index].label;
    throw ModhostError(ModhostError::kPin,
                       "pin '" + name + "' is ambiguous (it could be " + names + ")");
  }
  if (!name.empty() && name.size() < 6 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    const int32_t index = std::stoi(name);
    if (index < static_cast<int32_t>(pins.size())) return index;
  }
  throw ModhostError(ModhostError::kPin,
                     "unknown pin '" + name + "' (pins: " + PinList(pins) + ")");
}

PinSettings::PinSettings(const std::vector<PinInfo>& pins, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) {
      throw ModhostError(ModhostError::kUsage, "-p '" + text + "': expected PIN=VALUE");
    }
    // A value may itself contain '=': the pin is the first prefix before an
    // '=' that names one.
    size_t split = text.find('=');
    int32_t index = -1;
    for (size_t at = split; at != std::string::npos; at = text.find('=', at + 1)) {
      try {
        index = FindPin(pins, text.substr(0, at));
        split = at;
        break;
      } catch (const ModhostError&) {
      }
    }
    if (index < 0) index = FindPin(pins, text.substr(0, text.find('=')));  // throws, naming it
    const PinInfo& pin = pins[index];
    const std::string value = text.substr(split + 1);
    PinSetting setting;
    setting.pin = index;
    // Shown as typed when it was the label or its short form, so that the
    // summary reads like the command line.
    const std::string typed = text.substr(0, split);
    const bool by_index = typed.find_first_not_of("0123456789") == std::string::npos;
    const std::string shown_name = by_index ? pin.label : typed;
    setting.shown = shown_name + "=" + value;
    if (!pin.IsInput()) {
      throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "' is an output");
    }
    if (pin.IsList()) {
      setting.is_list = true;
      std::optional<int16_t> item = pin.ItemValue(value);
      if (!item) {
        const std::optional<double> number = ParseDouble(value);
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
      setting.shown = shown_name + "=" + *pin.ItemText(*item);
    } else if (pin.IsAudio()) {
      const size_t dots = value.find("..");
      const std::optional<double> from = ParseDouble(value.substr(0, dots));
      const std::optional<double> to =
          dots == std::string::npos ? from : ParseDouble(value.substr(dots + 2));
      if (!from || !to) {
        throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "': '" + value +
                                                   "' is no value in volts (nor a ramp A..B)");
      }
      setting.is_ramp = dots != std::string::npos;
      setting.from = *from;
      setting.to = *to;
      if (pin.range_low && pin.range_high) {
        const double low = std::min(*pin.range_low, *pin.range_high);
        const double high = std::max(*pin.range_low, *pin.range_high);
        for (double v : {*from, *to}) {
          if (!(v >= low && v <= high)) {
            m_warnings.push_back("warning: " + pin.label + " = " + FormatVolts(v) +
                                 " is outside its range " + FormatVolts(low) + " to " +
                                 FormatVolts(high) + "; used as given");
            break;
          }
        }
      }
    } else {
      throw ModhostError(ModhostError::kPin, "pin '" + pin.label + "' takes no value");
    }
    m_settings.erase(std::remove_if(m_settings.begin(), m_settings.end(),
                                    [&](const PinSetting& s) { return s.pin == index; }),
                     m_settings.end());
    m_settings.push_back(setting);
  }
}

bool PinSettings::Sets(int32_t pin) const {
  return std::any_of(m_settings.begin(), m_settings.end(),
                     [pin](const PinSetting& s) { return s.pin == pin; });
}

void PinSettings::Apply(HostedModule& module, int64_t frames) const {
  for (const PinSetting& s : m_settings) {
    if (s.is_list) {
      module.SetList(s.pin, s.item);
    } else if (!s.is_ramp) {
      module.SetVolts(s.pin, s.from);
    } else {
      const double from = s.from, to = s.to;
      const double last = static_cast<double>(std::max<int64_t>(frames - 1, 1));
      module.SetSignal(s.pin, [from, to, last](int64_t clock, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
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
