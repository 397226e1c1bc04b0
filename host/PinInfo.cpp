/*
 * Turns the raw pin record into a PinInfo and answers lookups on it. MakePinInfo takes over the
 * fields, then splits type_detail at commas into list items or an audio range; the other methods
 * read default_text and those items.
 */
#include "PinInfo.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

// Empty text gives no parts; "a,,b" keeps its empty middle part, but "a," gives just "a".
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

// The whole text must be a number, spaces around it aside: "5 " gives 5, "5V" gives nothing.
std::optional<double> ParseNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return std::nullopt;
  return value;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

PinInfo MakePinInfo(int32_t described_index, const SEPinProperties& p) {
  PinInfo pin;
  pin.described_index = described_index;
  pin.label = p.label != nullptr ? p.label : "";
  if (p.default_text != nullptr) pin.default_text = p.default_text;
  if (p.type_detail != nullptr) pin.type_detail = p.type_detail;
  pin.direction = p.direction;
  pin.datatype = p.datatype;
  pin.flags = p.flags;
  pin.value_address = p.value_address;
  if (!pin.type_detail) return pin;
  const std::vector<std::string> parts = SplitCommas(*pin.type_detail);
  if (pin.IsList()) {
    int16_t next = 0;
    for (const std::string& part : parts) {
      const size_t eq = part.find('=');
      // Items without a number continue from the one before: "Off,On=5,Auto" gives 0, 5 and 6. If
      // the text after the sign is no number, the running value stays.
      ListItem item{part, next};
      if (eq != std::string::npos) {
        item.text = part.substr(0, eq);
        if (auto v = ParseNumber(part.substr(eq + 1))) item.value = static_cast<int16_t>(*v);
      }
      pin.items.push_back(item);
      next = static_cast<int16_t>(item.value + 1);
    }
  } else if (pin.IsAudio() && parts.size() >= 2) {
    auto high = ParseNumber(parts[0]);
    auto low = ParseNumber(parts[1]);
    // The range is set only when both ends parse, with the high end written first, as in "10,-10".
    if (high && low) {
      pin.range_high = *high;
      pin.range_low = *low;
    }
  }
  return pin;
}

double PinInfo::DefaultVolts() const {
  if (!default_text) return 0.0;
  return ParseNumber(*default_text).value_or(0.0);
}

int16_t PinInfo::DefaultItem() const {
  if (!default_text) return 0;
  return static_cast<int16_t>(ParseNumber(*default_text).value_or(0.0));
}

std::optional<int16_t> PinInfo::ItemValue(const std::string& text) const {
  // An exact match wins over a case-blind one, so items that differ only in case stay distinct.
  for (const ListItem& item : items) {
    if (item.text == text) return item.value;
  }
  for (const ListItem& item : items) {
    if (SameIgnoringCase(item.text, text)) return item.value;
  }
  return std::nullopt;
}

std::optional<std::string> PinInfo::ItemText(int16_t value) const {
  for (const ListItem& item : items) {
    if (item.value == value) return item.text;
  }
  return std::nullopt;
}
