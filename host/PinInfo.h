// A pin as the host holds it: the module's description plus what the host
// reads out of its texts (range and list items, in the units the host shows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../sdk/SEHostRecords.h"

struct ListItem {
  std::string text;
  int16_t value;
};

struct PinInfo {
  int32_t index = 0;            // host pin index
  int32_t described_index = 0;  // the DescribePin index it came from
  bool repeated = false;        // a host copy of a repeating last pin
  std::string label;
  std::optional<std::string> default_text;
  std::optional<std::string> type_detail;
  int32_t direction = DR_IN;
  int32_t datatype = DT_FSAMPLE;
  uint32_t flags = 0;
  void* value_address = nullptr;

  // From type_detail of a DT_FSAMPLE input: "hi,lo,hi,lo", in volts.
  std::optional<double> range_high;
  std::optional<double> range_low;
  // From type_detail of a DT_LIST pin: the first item is 0 and each next one counts on
  // from the one before, unless written "text=number".
  std::vector<ListItem> items;

  bool IsInput() const { return direction != DR_OUT; }
  bool IsAudio() const { return datatype == DT_FSAMPLE; }
  bool IsList() const { return datatype == DT_LIST; }
  bool IsGuiOnly() const {
    return (flags & IO_UI_COMMUNICATION) != 0 && (flags & IO_UI_DSP_SHARED) == 0;
  }

  // The default in shown units (volts) for a DT_FSAMPLE pin, 0 if none or unreadable.
  double DefaultVolts() const;
  // The default item value for a DT_LIST pin, 0 if none or unreadable.
  int16_t DefaultItem() const;
  // The value of the item with this text, if there is one (exact match, then case-blind).
  std::optional<int16_t> ItemValue(const std::string& text) const;
  // The text of the item with this value, if there is one.
  std::optional<std::string> ItemText(int16_t value) const;
};

// Builds the parsed parts of a pin from its description.
PinInfo MakePinInfo(int32_t described_index, const SEPinProperties& properties);
