/*
 * Checks the mapping between host options and their text names in both directions. Apply turns a
 * name, or several joined with '+', into options, and NameOf turns options back into a name, so
 * most checks are round trips. Mix draws a seeded combination on top of given options, and its
 * name must survive the same round trip.
 */
#include "HostBehaviour.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "AlignedCall.h"

namespace {

TEST(HostBehaviour, EveryNameAppliesAndReadsBackAsItself) {
  std::set<std::string> names;
  for (const HostBehaviour& b : HostBehaviour::All()) {
    HostOptions options;
    ASSERT_TRUE(HostBehaviour::Apply(b.name, options)) << b.name;
    EXPECT_EQ(HostBehaviour::NameOf(options), b.name);
    EXPECT_TRUE(names.insert(b.name).second) << "twice: " << b.name;
  }
  EXPECT_EQ(HostBehaviour::NameOf(HostOptions{}), "polite");
  // The stack behaviours are listed just where the trampoline exists, so the expected count
  // depends on the platform.
  EXPECT_EQ(names.count("stack-4"), AlignedCall::kAvailable ? 1u : 0u);
}

TEST(HostBehaviour, CombinedAndNumberedNamesRoundTrip) {
  const std::string kNames[] = {
      "polite",
      "fewer-pins-3",
      "more-pins-5",
      "reported-pins-0",
      "statuses-shuffled-77",
      "rate-96000",
      std::string("fewer-pins+output-statuses+statuses-reversed+late-statuses+prefilled-records+") +
          "in-place+sleep-ignored+clock-wrap+rate-44100.5",
  };
  for (const std::string& name : kNames) {
    HostOptions options;
    ASSERT_TRUE(HostBehaviour::Apply(name, options)) << name;
    EXPECT_EQ(HostBehaviour::NameOf(options), name);
  }
  HostOptions options;
  ASSERT_TRUE(HostBehaviour::Apply("fewer-pins-2+in-place", options));
  EXPECT_EQ(options.missing_pins, 2);
  EXPECT_TRUE(options.in_place);
}

TEST(HostBehaviour, AnUnknownNameChangesNothing) {
  for (const char* name : {"", "rude", "in-place+rude", "fewer-pins-", "fewer-pins-x", "rate-",
                           "rate-0", "rate-fast", "stack-3", "stack-16", "in-place+"}) {
    // Fresh options for each name: "in-place+rude" starts with a valid part, and that part must
    // not stick when the second one fails.
    HostOptions options;
    EXPECT_FALSE(HostBehaviour::Apply(name, options)) << name;
    EXPECT_EQ(HostBehaviour::NameOf(options), "polite") << name;
  }
}

TEST(HostBehaviour, MixIsSeededTouchesOnlyPoliteWaysAndReachesEveryBehaviour) {
  std::set<std::string> seen;
  std::set<std::string> mixes;
  for (uint64_t seed = 0; seed < 400; ++seed) {
    const HostOptions mix = HostBehaviour::Mix(HostOptions{}, seed);
    const std::string name = HostBehaviour::NameOf(mix);
    EXPECT_EQ(HostBehaviour::NameOf(HostBehaviour::Mix(HostOptions{}, seed)), name);
    mixes.insert(name);
    HostOptions again;
    ASSERT_TRUE(HostBehaviour::Apply(name, again)) << name;
    EXPECT_EQ(HostBehaviour::NameOf(again), name);
    size_t from = 0;
    while (from <= name.size()) {
      const size_t plus = name.find('+', from);
      // For the last part plus is npos, and substr clamps the huge length to the end of the name.
      const std::string part = name.substr(from, plus - from);
      // The prefix is 18 characters long. Cutting the seed lets "statuses-shuffled-77" count as
      // the listed behaviour whatever number was drawn.
      seen.insert(part.compare(0, 18, "statuses-shuffled-") == 0 ? "statuses-shuffled" : part);
      if (plus == std::string::npos) break;
      from = plus + 1;
    }
  }
  EXPECT_GT(mixes.size(), 300u);
  for (const HostBehaviour& b : HostBehaviour::All()) {
    EXPECT_EQ(seen.count(b.name), 1u) << b.name;
  }

  // What the caller chose stays.
  HostOptions chosen;
  chosen.sample_rate = 48000.0f;
  chosen.honour_sleep = false;
  chosen.reported_pin_count = 2;
  for (uint64_t seed = 0; seed < 50; ++seed) {
    const HostOptions mix = HostBehaviour::Mix(chosen, seed);
    EXPECT_EQ(mix.sample_rate, 48000.0f);
    EXPECT_FALSE(mix.honour_sleep);
    EXPECT_EQ(mix.reported_pin_count, 2);
    // A caller who fixed the reported pin count gets no other change to the number of pins.
    EXPECT_EQ(mix.missing_pins, 0);
    EXPECT_EQ(mix.extra_repeats, 0);
  }
}

}  // namespace
