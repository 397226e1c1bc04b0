/*
 * Checks how pin properties, as a module describes them, become a PinInfo. Each test goes through
 * Describe, which fills one record and hands it to MakePinInfo, and then reads the list items, the
 * range, the default value or the lookup by item text. Unreadable or absent text is expected to
 * give a fallback, not an error.
 */
#include "PinInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

PinInfo Describe(int32_t datatype, const char* default_text, const char* type_detail) {
  SEPinProperties p;
  // Zeroed so that fields not set below have a known value.
  std::memset(&p, 0, sizeof p);
  p.label = "Pin";
  p.datatype = datatype;
  p.default_text = default_text;
  p.type_detail = type_detail;
  return MakePinInfo(0, p);
}

TEST(PinInfo, ListItemsCountOnFromTheOneBeforeUnlessNumbered) {
  const struct {
    const char* detail;
    std::vector<std::pair<std::string, int16_t>> items;
  } kCases[] = {
      {"Bypass,A,B", {{"Bypass", 0}, {"A", 1}, {"B", 2}}},
      {"On=1,Off=0", {{"On", 1}, {"Off", 0}}},
      {"Low=5,Mid,High=-2,Top", {{"Low", 5}, {"Mid", 6}, {"High", -2}, {"Top", -1}}},
      {"Odd=x,Next", {{"Odd", 0}, {"Next", 1}}},  // an unreadable number keeps the count
      {"", {}},
  };
  for (const auto& c : kCases) {
    // In Low=5,Mid,High=-2,Top the count goes 5, 6, then restarts at -2 and gives Top -1.
    const PinInfo pin = Describe(DT_LIST, "0", c.detail);
    std::vector<std::pair<std::string, int16_t>> got;
    for (const ListItem& item : pin.items) got.emplace_back(item.text, item.value);
    EXPECT_EQ(got, c.items) << c.detail;
  }
}

TEST(PinInfo, ARangeIsReadFromTheFirstTwoNumbersAndOnlyWhenBothRead) {
  const struct {
    const char* detail;
    bool has_range;
    double high, low;
  } kCases[] = {
      {"1000,0,1000,0", true, 1000, 0}, {"2,-3,2,-3", true, 2, -3}, {"10,0", true, 10, 0},
      {" 5 , 1 ", true, 5, 1},          {"10", false, 0, 0},        {"ten,0,10,0", false, 0, 0},
      {"10,zero", false, 0, 0},
  };
  for (const auto& c : kCases) {
    const PinInfo pin = Describe(DT_FSAMPLE, "0", c.detail);
    // The high end comes first in the text, so 2,-3 means from -3 to 2. These are ASSERTs because
    // the values are dereferenced below.
    ASSERT_EQ(pin.range_high.has_value(), c.has_range) << c.detail;
    ASSERT_EQ(pin.range_low.has_value(), c.has_range) << c.detail;
    if (!c.has_range) continue;
    EXPECT_EQ(*pin.range_high, c.high) << c.detail;
    EXPECT_EQ(*pin.range_low, c.low) << c.detail;
  }
}

TEST(PinInfo, DefaultsReadAsNumbersOrZero) {
  const struct {
    const char* text;
    double volts;
    int16_t item;
  } kCases[] = {
      {"60.000", 60.0, 60}, {"5.00", 5.0, 5}, {"-3", -3.0, -3}, {nullptr, 0.0, 0},
      {"", 0.0, 0},         {"x", 0.0, 0},    {"1 ", 1.0, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Describe(DT_FSAMPLE, c.text, nullptr).DefaultVolts(), c.volts)
        << (c.text ? c.text : "null");
    EXPECT_EQ(Describe(DT_LIST, c.text, nullptr).DefaultItem(), c.item)
        << (c.text ? c.text : "null");
  }
}

TEST(PinInfo, AnItemIsFoundByItsExactTextFirstThenCaseBlind) {
  // on and ON differ only in case, so ON giving 1 shows that exact text is tried on the later item
  // before case is ignored.
  const PinInfo pin = Describe(DT_LIST, "0", "on,ON,Off");
  EXPECT_EQ(pin.ItemValue("ON"), 1);
  EXPECT_EQ(pin.ItemValue("on"), 0);
  EXPECT_EQ(pin.ItemValue("OFF"), 2);
  EXPECT_EQ(pin.ItemValue("Of"), std::nullopt);
  EXPECT_EQ(pin.ItemText(2), "Off");
  EXPECT_EQ(pin.ItemText(3), std::nullopt);
}

}  // namespace
