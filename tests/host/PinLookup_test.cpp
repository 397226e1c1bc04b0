#include "PinLookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostError.h"

namespace {

// The shifter's labels and the limiter's awkward one, as the host holds them.
std::vector<PinInfo> Pins(const std::vector<std::string>& labels) {
  std::vector<PinInfo> pins;
  for (const std::string& label : labels) {
    PinInfo pin;
    pin.index = static_cast<int32_t>(pins.size());
    pin.label = label;
    pins.push_back(pin);
  }
  return pins;
}

const std::vector<PinInfo> kShifter =
    Pins({"Audio", "Pre-Delay (ms)", "Pitch Shift", "Feedback (+/-10)", "Window (ms)", "Out",
          "System", "Wave Quality", "Pitch Shift Mode", "Active",
          "Midi_to_CV:Mono Mode(Poly Reset)", "Midi_to_CV:Gate(Poly Reset)", "Limit: 0-10+"});

TEST(PinLookup, NamesAPinByIndexLabelOrShortName) {
  const struct {
    const char* name;
    int32_t pin;
  } kCases[] = {
      {"2", 2},                 // host index
      {"12", 12},               //
      {"Pitch Shift", 2},       // exact label, though "Pitch Shift Mode" ends alike
      {"pitch shift", 2},       // case-blind label
      {"  Pitch Shift  ", 2},   // spaces trimmed
      {"Pre-Delay (ms)", 1},    //
      {"Pre-Delay", 1},         // a word
      {"pre-delay", 1},         //
      {"Feedback", 3},          //
      {"Window", 4},            //
      {"Quality", 7},           //
      {"shift mode", 8},        // a trailing run of words
      {"Gate", 11},             // a word after the ':'
      {"Mono Mode", 10},        // trailing words of the label without its note
      {"Midi_to_CV:Gate", 11},  // the label without its note
      {"Limit", 12},            // a word before the ':'
      {"Active", 9},            //
  };
  const PinLookup lookup(kShifter);
  for (const auto& c : kCases) EXPECT_EQ(lookup.Find(c.name), c.pin) << c.name;
}

TEST(PinLookup, ANameOfNoPinIsMinusOneAndIndexListsThePins) {
  const PinLookup lookup(kShifter);
  for (const char* name :
       {"", "  ", "13", "99999999", "Pitch Shif", "Delay", "Poly Gate", "Audio Out", "-1"}) {
    EXPECT_EQ(lookup.Find(name), -1) << name;
  }
  try {
    lookup.Index("Volume");
    ADD_FAILURE() << "no throw";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), HostError::Kind::kPin);
    EXPECT_EQ(std::string(e.what()).rfind("unknown pin 'Volume' (pins: Audio, Pre-Delay (ms),", 0),
              0u)
        << e.what();
  }
}

TEST(PinLookup, AnAmbiguousNameIsAnErrorNamingTheCandidates) {
  const struct {
    const char* name;
    const char* candidates;
  } kCases[] = {
      {"Shift", "Pitch Shift, Pitch Shift Mode"},
      {"Mode", "Pitch Shift Mode, Midi_to_CV:Mono Mode(Poly Reset)"},
      {"midi_to_cv", "Midi_to_CV:Mono Mode(Poly Reset), Midi_to_CV:Gate(Poly Reset)"},
      {"ms", "Pre-Delay (ms), Window (ms)"},
  };
  const PinLookup lookup(kShifter);
  for (const auto& c : kCases) {
    try {
      lookup.Find(c.name);
      ADD_FAILURE() << c.name << " found one pin";
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind(), HostError::Kind::kPin);
      EXPECT_EQ(std::string(e.what()), std::string("pin '") + c.name +
                                           "' is ambiguous (it could be " + c.candidates + ")");
    }
  }
}

TEST(PinLookup, AnExactLabelWinsOverTheShortNamesOfOthers) {
  // Repeated pins: "Extra" is a word of all three, but the label of one.
  const std::vector<PinInfo> pins = Pins({"In", "Extra", "Extra #2", "Extra #3"});
  const PinLookup lookup(pins);
  EXPECT_EQ(lookup.Find("Extra"), 1);
  EXPECT_EQ(lookup.Find("extra"), 1);
  EXPECT_EQ(lookup.Find("Extra #3"), 3);
  EXPECT_EQ(lookup.Find("#2"), 2);
}

}  // namespace
