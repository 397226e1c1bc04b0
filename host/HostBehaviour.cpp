/*
 * Turns behaviour names into HostOptions settings and back, and draws seeded combinations of them.
 * Apply splits its text at '+' and hands each piece to ApplyOne, which looks in the table from
 * All() first and then tries the forms that carry a number. NameOf goes the other way; for pin
 * counts and shuffles it leaves the number out when it is the one the table entry sets, so table
 * and NameOf must change together. Mix sets the option fields directly and shares kRates with the
 * table.
 */
#include "HostBehaviour.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "AlignedCall.h"
#include "SplitMix64.h"

namespace {

using StatusOrder = HostOptions::StatusOrder;

// The sample rates a host may run at besides 44100, fractional ones included.
constexpr float kRates[] = {44100.5f, 22050.0f, 8000.0f, 192000.0f, 768000.0f};

// Nine significant digits tell any two floats apart, so the text reads back as the same float:
// 44100.5f gives "44100.5" and 22050.0f gives "22050".
std::string RateText(float rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(rate));
  return text;
}

// "prefix-N" with N a whole number in [low, high]: N, else -1.
long long Number(const std::string& name, const std::string& prefix, long long low,
                 long long high) {
  // A name that is only the prefix fails here, so there is a character to look at after it.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const char* digits = name.c_str() + prefix.size();
  // strtoll would skip leading blanks and take a sign, so the first character has to be a digit:
  // "stack--4" fails here.
  if (*digits < '0' || *digits > '9') return -1;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(digits, &end, 10);
  // errno catches a number too large for long long, the end test catches trailing text such as
  // "4x". Since -1 means failure, low must not be negative.
  if (errno != 0 || *end != '\0' || n < low || n > high) return -1;
  return n;
}

// One name without '+'.
bool ApplyOne(const std::string& name, HostOptions& o) {
  if (name == "polite") return true;
  // The table comes first, so plain "fewer-pins" takes the entry's 1, while "fewer-pins-3" matches
  // no entry and goes on to the Number calls.
  for (const HostBehaviour& b : HostBehaviour::All()) {
    if (name == b.name) {
      b.apply(o);
      return true;
    }
  }
  // The test after each Number call follows the range's lower bound: ranges from 1 use n > 0,
  // ranges from 0 use n >= 0, since 0 is a real setting there.
  if (const long long n = Number(name, "fewer-pins-", 1, 4096); n > 0) {
    o.missing_pins = static_cast<int32_t>(n);
  } else if (const long long n = Number(name, "more-pins-", 1, 4096); n > 0) {
    o.extra_repeats = static_cast<int32_t>(n);
  } else if (const long long n = Number(name, "reported-pins-", 0, 4096); n >= 0) {
    o.reported_pin_count = static_cast<int32_t>(n);
  } else if (const long long n = Number(name, "statuses-shuffled-", 0, UINT32_MAX); n >= 0) {
    o.status_order = StatusOrder::kShuffled;
    o.status_seed = static_cast<uint32_t>(n);
  } else if (const long long n = Number(name, "stack-", 0, 12); n >= 0) {
    // "stack-8" passes and "stack-6" fails the multiple-of-4 test; a build without the aligned
    // call refuses both.
    if (!AlignedCall::kAvailable || n % 4 != 0) return false;
    o.stack_offset = static_cast<int32_t>(n);
  } else if (name.compare(0, 5, "rate-") == 0 && name.size() > 5) {
    char* end = nullptr;
    const double rate = std::strtod(name.c_str() + 5, &end);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (*end != '\0' || !(rate >= 1.0 && rate <= 1e7)) return false;
    o.sample_rate = static_cast<float>(rate);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The table is built on the first call and later calls return the same vector. The lambdas capture
// nothing, which lets them convert to the plain function pointer in apply.
const std::vector<HostBehaviour>& HostBehaviour::All() {
  static const std::vector<HostBehaviour> all = [] {
    std::vector<HostBehaviour> list = {
        {"fewer-pins", "holds one pin fewer than described; its member stays unset",
         [](HostOptions& o) { o.missing_pins = 1; }},
        {"more-pins", "keeps two more copies of a repeating last pin",
         [](HostOptions& o) { o.extra_repeats = 2; }},
        {"output-statuses", "the first statuses include every output pin held",
         [](HostOptions& o) { o.output_statuses = true; }},
        {"statuses-reversed", "the first statuses in reverse pin order",
         [](HostOptions& o) { o.status_order = StatusOrder::kReversed; }},
        {"statuses-shuffled", "the first statuses in a seeded shuffle",
         [](HostOptions& o) {
           o.status_order = StatusOrder::kShuffled;
           o.status_seed = 1;
         }},
        {"late-statuses", "no status before the first process call",
         [](HostOptions& o) { o.late_statuses = true; }},
        {"prefilled-records", "describe-pin records pre-filled with a tag, not zeroes",
         [](HostOptions& o) { o.prefilled_records = true; }},
        {"in-place", "each output shares its input's buffer",
         [](HostOptions& o) { o.in_place = true; }},
        {"sleep-ignored", "goes on calling a module that asked to sleep",
         [](HostOptions& o) { o.honour_sleep = false; }},
        {"clock-wrap", "the module's clock starts a few blocks before the signed 32-bit wrap",
         [](HostOptions& o) { o.clock_near_wrap = true; }},
        {"rate-44100.5", "sample rate 44100.5 Hz",
         [](HostOptions& o) { o.sample_rate = kRates[0]; }},
        {"rate-22050", "sample rate 22050 Hz", [](HostOptions& o) { o.sample_rate = kRates[1]; }},
        {"rate-8000", "sample rate 8000 Hz", [](HostOptions& o) { o.sample_rate = kRates[2]; }},
        {"rate-192000", "sample rate 192000 Hz", [](HostOptions& o) { o.sample_rate = kRates[3]; }},
        {"rate-768000", "sample rate 768000 Hz", [](HostOptions& o) { o.sample_rate = kRates[4]; }},
    };
    if (AlignedCall::kAvailable) {
      list.push_back({"stack-0", "entries called with the arguments on a 16-byte boundary",
                      [](HostOptions& o) { o.stack_offset = 0; }});
      list.push_back({"stack-4", "entries called with the arguments 4 bytes past a boundary",
                      [](HostOptions& o) { o.stack_offset = 4; }});
      list.push_back({"stack-8", "entries called with the arguments 8 bytes past a boundary",
                      [](HostOptions& o) { o.stack_offset = 8; }});
      list.push_back({"stack-12", "entries called with the arguments 12 bytes past a boundary",
                      [](HostOptions& o) { o.stack_offset = 12; }});
    }
    return list;
  }();
  return all;
}

// Works on a copy and assigns it back only after the last piece was accepted, so a bad piece late
// in the list leaves options untouched. Pieces apply from left to right and a later one wins on
// the same field: "fewer-pins-3+fewer-pins" ends with missing_pins 1.
bool HostBehaviour::Apply(const std::string& names, HostOptions& options) {
  HostOptions changed = options;
  size_t from = 0;
  while (true) {
    const size_t plus = names.find('+', from);
    // For "in-place+clock-wrap" plus is 8, the piece is "in-place" and the next starts at 9; there
    // find gives npos, which as a length takes the rest. An empty piece, as after a trailing '+',
    // matches nothing and makes Apply fail.
    const std::string name = names.substr(from, plus == std::string::npos ? plus : plus - from);
    if (!ApplyOne(name, changed)) return false;
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  options = changed;
  return true;
}

// Parts are added in a fixed order, so the text does not depend on how the options were set:
// "clock-wrap+in-place" comes back as "in-place+clock-wrap".
std::string HostBehaviour::NameOf(const HostOptions& o) {
  std::vector<std::string> parts;
  if (o.missing_pins > 0) {
    parts.push_back(o.missing_pins == 1 ? "fewer-pins"
                                        : "fewer-pins-" + std::to_string(o.missing_pins));
  }
  if (o.extra_repeats > 0) {
    parts.push_back(o.extra_repeats == 2 ? "more-pins"
                                         : "more-pins-" + std::to_string(o.extra_repeats));
  }
  if (o.reported_pin_count >= 0)
    parts.push_back("reported-pins-" + std::to_string(o.reported_pin_count));
  if (!o.initial_statuses) parts.push_back("no-statuses");
  if (o.output_statuses) parts.push_back("output-statuses");
  if (o.status_order == StatusOrder::kReversed) parts.push_back("statuses-reversed");
  if (o.status_order == StatusOrder::kShuffled) {
    // Seed 1 is what the plain table name sets, so it needs no number; seed 7 gives
    // "statuses-shuffled-7".
    parts.push_back(o.status_seed == 1 ? "statuses-shuffled"
                                       : "statuses-shuffled-" + std::to_string(o.status_seed));
  }
  if (o.late_statuses) parts.push_back("late-statuses");
  if (o.prefilled_records) parts.push_back("prefilled-records");
  if (o.in_place) parts.push_back("in-place");
  if (!o.honour_sleep) parts.push_back("sleep-ignored");
  if (o.clock_near_wrap) parts.push_back("clock-wrap");
  if (o.sample_rate != 44100.0f) parts.push_back("rate-" + RateText(o.sample_rate));
  if (o.stack_offset >= 0 && AlignedCall::kAvailable) {
    parts.push_back("stack-" + std::to_string(o.stack_offset));
  }
  if (parts.empty()) return "polite";
  std::string name = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) name += "+" + parts[i];
  return name;
}

// The order of the turn calls is part of the result: each draw feeds the next, so adding, removing
// or moving one changes what existing seeds give. reported_pin_count and initial_statuses stay as
// they came in.
HostOptions HostBehaviour::Mix(HostOptions o, uint64_t seed) {
  uint64_t state = seed;
  // Every way draws its number whether it may turn or not, so that two
  // options that differ in one way get the same mix in all the others.
  // Half the time a way stays polite; otherwise the draw picks one of its
  // `choices` others.
  auto turn = [&state](uint64_t choices) -> int64_t {
    // The low bit decides whether to turn, the bits above it pick the choice: with 6 choices, 13
    // is odd and gives 6 % 6 = 0, while 12 is even and gives -1. With one choice the result is 0
    // or -1.
    const uint64_t r = state = SplitMix64::Mix(state + SplitMix64::kGamma);
    return (r & 1) == 0 ? -1 : static_cast<int64_t>((r >> 1) % choices);
  };
  const int64_t pins = turn(6);
  // The pin-count options share one draw, so a mix does not add missing pins and extra copies
  // together. Draws 0 to 2 give 1 to 3 missing pins, draws 3 to 5 give 1 to 3 extra copies.
  if (o.missing_pins == 0 && o.extra_repeats == 0 && o.reported_pin_count < 0) {
    if (pins >= 0 && pins < 3) o.missing_pins = static_cast<int32_t>(pins + 1);
    if (pins >= 3) o.extra_repeats = static_cast<int32_t>(pins - 2);
  }
  if (turn(1) == 0) o.output_statuses = true;
  const int64_t order = turn(2000);
  // Even draws reverse, odd ones shuffle with half the draw as seed: 6 reverses, 7 shuffles with
  // seed 3. Drawn seeds run from 0 to 999.
  if (o.status_order == StatusOrder::kPinOrder && order >= 0) {
    o.status_order = order % 2 == 0 ? StatusOrder::kReversed : StatusOrder::kShuffled;
    if (o.status_order == StatusOrder::kShuffled) o.status_seed = static_cast<uint32_t>(order / 2);
  }
  if (turn(1) == 0) o.late_statuses = true;
  if (turn(1) == 0) o.prefilled_records = true;
  if (turn(1) == 0) o.in_place = true;
  if (turn(1) == 0) o.honour_sleep = false;
  if (turn(1) == 0) o.clock_near_wrap = true;
  const int64_t rate = turn(sizeof kRates / sizeof kRates[0]);
  if (o.sample_rate == 44100.0f && rate >= 0) o.sample_rate = kRates[rate];
  const int64_t stack = turn(4);
  // stack is 0 to 3 here, so kOffsets needs an entry for each of these.
  if (AlignedCall::kAvailable && o.stack_offset < 0 && stack >= 0) {
    o.stack_offset = AlignedCall::kOffsets[stack];
  }
  return o;
}
