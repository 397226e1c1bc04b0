/*
 * Checks how texts of the form pin=value become settings, using a fixed table of four pins and no
 * module. Each test builds the table with Pins(), hands it to PinSettings together with its texts,
 * and reads back the settings, notes and summaries or catches the exception. Parsing and checking
 * happen in the constructor, so a refused text never yields an object to ask. The pins' order
 * matters, since a pin may be named by its index as well as by its label.
 */
#include "PinSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "HostError.h"
#include "ModhostError.h"

namespace {

std::vector<PinInfo> Pins() {
  const struct {
    const char* label;
    int32_t direction, datatype;
    const char* detail;
  } kPins[] = {
      {"In", DR_IN, DT_FSAMPLE, nullptr},
      {"Pre-Delay (ms)", DR_IN, DT_FSAMPLE, "1000,0,1000,0"},
      {"Mode", DR_IN, DT_LIST, "Off,Bypass,Limit"},
      {"Out", DR_OUT, DT_FSAMPLE, nullptr},
  };
  std::vector<PinInfo> pins;
  for (const auto& p : kPins) {
    SEPinProperties properties;
    // Fields not set below must be null or zero, not whatever was on the stack.
    std::memset(&properties, 0, sizeof properties);
    properties.label = p.label;
    properties.direction = p.direction;
    properties.datatype = p.datatype;
    properties.type_detail = p.detail;
    // The size before the push is the pin's index: In is 0, Pre-Delay 1, Mode 2 and Out 3.
    pins.push_back(MakePinInfo(static_cast<int32_t>(pins.size()), properties));
    pins.back().index = pins.back().described_index;
  }
  return pins;
}

// A pin is found by index, or by its label in any case, with or without the unit in brackets. The
// summary keeps a name and a number as typed, but turns an index into the label and an item into
// its own spelling: "mode=bypass" shows as "mode=Bypass", "Mode=2" as "Mode=Limit".
TEST(PinSettings, ReadsVoltsRampsAndItemsAsTheSummaryShowsThem) {
  const struct {
    const char* text;
    const char* shown;
    double from, to;
    int16_t item;
  } kCases[] = {
      {"Pre-Delay=250", "Pre-Delay=250", 250, 250, 0},
      {"1=250", "Pre-Delay (ms)=250", 250, 250, 0},  // by index
      {"pre-delay (ms)=1.5e2", "pre-delay (ms)=1.5e2", 150, 150, 0},
      {"Pre-Delay=-2..2.5", "Pre-Delay=-2..2.5", -2, 2.5, 0},
      {"Pre-Delay=.5..1.", "Pre-Delay=.5..1.", 0.5, 1, 0},
      {"Mode=Limit", "Mode=Limit", 0, 0, 2},
      {"mode=bypass", "mode=Bypass", 0, 0, 1},
      {"Mode=2", "Mode=Limit", 0, 0, 2},
  };
  const std::vector<PinInfo> pins = Pins();
  for (const auto& c : kCases) {
    const PinSettings settings(pins, {c.text});
    ASSERT_EQ(settings.Settings().size(), 1u) << c.text;
    const PinSetting& s = settings.Settings()[0];
    EXPECT_EQ(s.shown, c.shown) << c.text;
    // For a list only the item counts; the zeros in its from and to columns are fillers.
    if (s.is_list) {
      EXPECT_EQ(s.item, c.item) << c.text;
    } else {
      EXPECT_EQ(s.from, c.from) << c.text;
      EXPECT_EQ(s.to, c.to) << c.text;
    }
  }
}

// Giving a pin twice is judged by the pin meant, not by the text: "1=3" and "Pre-Delay=4" both
// mean pin 1 and are refused together.
TEST(PinSettings, RefusesValuesAPinCannotTakeAndPinsGivenTwice) {
  const struct {
    std::vector<std::string> texts;
    const char* says;
  } kCases[] = {
      {{"Pre-Delay=nan"}, "'nan' is no finite decimal number of volts"},
      {{"Pre-Delay=inf"}, "'inf' is no finite decimal number"},
      {{"Pre-Delay=-Infinity"}, "'-Infinity' is no finite decimal number"},
      {{"Pre-Delay=1e999"}, "'1e999' is no finite decimal number"},
      {{"Pre-Delay=0x10"}, "'0x10' is no finite decimal number"},
      {{"Pre-Delay=1..nan"}, "'1..nan' is no finite decimal number"},
      {{"Mode=0x1"}, "'0x1' is no item (items: Off, Bypass, Limit)"},
      {{"Pre-Delay=1...2"}, "'1...2' has more than two dots"},
      {{"Pre-Delay=1..2..3"}, "'1..2..3' is more than one ramp"},
      {{"Pre-Delay=1..2.."}, "'1..2..' is more than one ramp"},
      {{"Pre-Delay=..2"}, "'..2' is no value in volts (nor a ramp A..B)"},
      {{"Pre-Delay=loud"}, "'loud' is no value in volts"},
      {{"Mode=Loud"}, "'Loud' is no item"},
      {{"Out=1"}, "pin 'Out' is an output"},
      {{"Volume=1"}, "unknown pin 'Volume' (pins: In, Pre-Delay (ms), Mode, Out)"},
      {{"Mode=Off", "mode=Limit"}, "pin 'Mode' is given twice (Mode=Off, then mode=Limit)"},
      {{"1=3", "Pre-Delay=4"}, "pin 'Pre-Delay (ms)' is given twice"},
  };
  const std::vector<PinInfo> pins = Pins();
  for (const auto& c : kCases) {
    try {
      const PinSettings settings(pins, c.texts);
      // Reached only if the constructor did not throw. The failure is noted and the remaining
      // cases still run.
      ADD_FAILURE() << c.texts.back() << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.texts.back() << ": " << e.what();
    }
  }
}

TEST(PinSettings, TakesNanInfAndHexOnlyWhenAllowed) {
  const std::vector<PinInfo> pins = Pins();
  // Hex floats carry a binary exponent: 0x1p3 is 1 x 2^3 = 8. The two dots still split the ramp
  // when one end is no ordinary number.
  const PinSettings settings(pins, {"Pre-Delay=nan..0x1p3"}, true);
  ASSERT_EQ(settings.Settings().size(), 1u);
  // NaN is unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(settings.Settings()[0].from));
  EXPECT_EQ(settings.Settings()[0].to, 8.0);
  EXPECT_TRUE(std::isinf(PinSettings(pins, {"Pre-Delay=-inf"}, true).Settings()[0].from));
}

TEST(PinSettings, AValueBeyondTheSliderRangeIsTakenWithANote) {
  const std::vector<PinInfo> pins = Pins();
  const PinSettings settings(pins, {"Pre-Delay=0..2000", "Mode=Limit"});
  // One note only: the ramp's end of 2000 lies above 1000, its start of 0 is just within the
  // range, and a list has no slider range.
  ASSERT_EQ(settings.Notes().size(), 1u);
  EXPECT_EQ(settings.Notes()[0],
            "Pre-Delay (ms)=2000 is beyond its slider range 0 to 1000 V, as a connected control "
            "may be");
  // The upper end of the range belongs to it.
  EXPECT_TRUE(PinSettings(pins, {"Pre-Delay=1000"}).Notes().empty());
  EXPECT_EQ(settings.Describe(), "Pre-Delay=0..2000, Mode=Limit");
  // DefaultLists names the list pins that no text has set, with their default item. Once Mode is
  // given, as in the settings above, nothing is left to name.
  EXPECT_EQ(PinSettings(pins, {}).DefaultLists(pins), "Mode=Off");
  EXPECT_EQ(settings.DefaultLists(pins), "");
}

}  // namespace
