#include "HostedModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "AlignedCall.h"
#include "CallProbe.h"
#include "HostError.h"
#include "ModuleLibrary.h"
#include "SEModuleEntry.h"
#include "SEPin.h"
#include "TestModule.h"

namespace {

// The leading "./" ties the path to the working directory, so these tests must run from the folder
// that holds the built libraries.
std::string LibraryPath(const std::string& name) {
#if defined(_WIN32)
  return "./" + name + ".dll";
#else
  return "./" + name + ".so";
#endif
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The process calls (start, count) a host made.
struct CallList : CallObserver, std::vector<std::pair<int32_t, int32_t>> {
  void BeforeCall(const CallState& call) override { emplace_back(call.start, call.count); }
  void AfterCall(const CallState&) override {}
};

// The test module linked into this program, driven by the stand-in host.
class Hosted : public ::testing::Test {
 protected:
  // The expected call lists, clocks and guard positions below are worked out for blocks of 64, so
  // changing this size changes them all.
  Hosted() { options.block_size = 64; }
  // Builds a fresh host and object from the current `options`. The new host is constructed before
  // the assignment destroys the old one, so two objects exist for a moment. `calls` is not cleared
  // here and keeps what earlier hosts added.
  void Make() {
    host = std::make_unique<HostedModule>(library, options);
    // The pointer goes through SEModule_base and then down to TestModule, so the second cast can
    // apply any offset between the base and the whole object. It points into the host's object and
    // is dead after Close or the next Make.
    module = static_cast<TestModule*>(static_cast<SEModule_base*>(host->Block()->module_object));
    host->AddObserver(calls);
  }
  void MakeOpen(int16_t mode) {
    Make();
    host->SetList(TestModule::PN_MODE, mode);
    host->Open();
  }

  // Members are destroyed in reverse order, so the host goes first, while the library it was made
  // from and the observer it calls still exist.
  ModuleLibrary library{"test", &getModuleProperties, &makeModule};
  HostOptions options;
  CallList calls;  // outlives the host that carries it
  std::unique_ptr<HostedModule> host;
  TestModule* module = nullptr;
};

// Sample i is 0.001 * i, so a value tells its own index: 0.063 can come from sample 63 alone. A
// shifted, repeated or dropped sample therefore shows up in a plain comparison.
std::vector<float> Ramp(int n) {
  std::vector<float> samples(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = 0.001f * static_cast<float>(i);
  return samples;
}

// Covers three stages of failure: no file at all, a file that is no library, and a library that
// lacks the module's export. The second case uses the CMake cache, which exists when the test runs
// in the build folder.
TEST(ModuleLibrary, LoadFailuresNameThePathAndTheReason) {
  const struct {
    std::string path;
    HostError::Kind kind;
    const char* reason;
  } kCases[] = {
      {LibraryPath("no_such_module"), HostError::Kind::kLoad, "no such file"},
      {"./CMakeCache.txt", HostError::Kind::kLoad, "cannot load"},
      {LibraryPath("notamodule"), HostError::Kind::kNotModule,
       "not a module: it does not export getModuleProperties"},
  };
  for (const auto& c : kCases) {
    try {
      ModuleLibrary library(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      // With position 0, rfind can match at the very start and nowhere else, so a result of 0
      // means that the message begins with the path.
      EXPECT_EQ(std::string(e.what()).rfind(c.path + ": ", 0), 0u) << e.what();
      EXPECT_TRUE(Contains(e.what(), c.reason)) << e.what();
    }
  }
}

// Here the library itself loads and describes its module; the refusal comes when HostedModule asks
// for an object. The error must still carry the library's path.
TEST(ModuleLibrary, ModuleThatMakesNoObjectIsRefusedWithThePath) {
  const std::string path = LibraryPath("refusingmodule");
  ModuleLibrary library(path);
  EXPECT_STREQ(library.Describe().id, "Refusing");
  try {
    HostedModule module(library);
    ADD_FAILURE() << "an object was made";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), HostError::Kind::kNotModule);
    EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
    EXPECT_TRUE(Contains(e.what(), "makeModule refused")) << e.what();
  }
}

// With two extra repeats the pins are In 0, Mode 1, Out 2 and Extra 3 to 5. Out is missing from
// the expected statuses because outputs get none by default.
TEST_F(Hosted, OpenBindsEveryPinAndDeliversTheInputStatuses) {
  options.sample_rate = 48000.0f;
  options.extra_repeats = 2;
  Make();
  std::vector<std::string> labels;
  for (const PinInfo& pin : host->Pins()) labels.push_back(pin.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"In", "Mode", "Out", "Extra", "Extra #2", "Extra #3"}));
  EXPECT_EQ(host->PinIndex("Out"), TestModule::PN_OUT);
  EXPECT_THROW(host->PinIndex("Gui"), HostError);
  host->Open();

  EXPECT_FLOAT_EQ(module->SampleRate(), 48000.0f);
  EXPECT_EQ(module->BlockSize(), 64);
  ASSERT_EQ(module->PinCount(), 6);
  EXPECT_EQ(module->in, host->Buffer(TestModule::PN_IN));
  EXPECT_EQ(module->out, host->Buffer(TestModule::PN_OUT));
  EXPECT_EQ(module->extra, host->Buffer(TestModule::PN_EXTRA));
  // The repeated pins have no named member in the module, so their buffer pointers are read
  // through the pin objects.
  for (int32_t i : {4, 5}) {
    EXPECT_EQ(*static_cast<float* const*>(module->PinAt(i)->ValuePtr()), host->Buffer(i));
  }
  const HostRecord& record = host->Record();
  EXPECT_EQ(record.pin_count_requests, 1);
  EXPECT_EQ(record.buffer_requests, 2);

  EXPECT_EQ(module->seen.status_pins, (std::vector<int32_t>{0, 1, 3, 4, 5}));
  // No signal was set on any input, so each value is fixed and is announced with ONCE rather than
  // RUN.
  EXPECT_EQ(module->seen.status_values, std::vector<int32_t>(5, STATUS_ONCE));
  EXPECT_EQ(module->seen.status_clocks, std::vector<int32_t>(5, 0));
  // The Mode status selected the copy routine and announced the output.
  EXPECT_EQ(record.process_changes, 1);
  ASSERT_EQ(record.statuses.size(), 1u);
  EXPECT_EQ(record.statuses[0].pin, TestModule::PN_OUT);
  EXPECT_EQ(record.statuses[0].status, STATUS_RUN);
  EXPECT_EQ(record.statuses[0].clock, 0);
  EXPECT_TRUE(record.violations.empty());
}

TEST_F(Hosted, RunSplitsBlocksAndDeliversAChangeAtItsSample) {
  const std::vector<float> ramp = Ramp(400);
  Make();
  host->SetStream(TestModule::PN_IN, ramp.data(), static_cast<int64_t>(ramp.size()));
  host->Open();
  // Indexing by pin number works because In is pin 0 and the statuses arrive in pin order; under
  // another order this index would pick a different pin's status.
  EXPECT_EQ(module->seen.status_values[TestModule::PN_IN], STATUS_RUN);  // a signal streams
  std::vector<float> out(100);
  host->Run(100, out.data());
  // 100 samples are one whole block and 36 of the next, which leaves the host at offset 36.
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 64}, {0, 36}}));
  EXPECT_EQ(out, std::vector<float>(ramp.begin(), ramp.begin() + 100));

  // A list change at clock 100 arrives there, and the block goes on after it.
  calls.clear();
  // On an open host the change is delivered inside this call, before any further Run, so the
  // module can be checked at once.
  host->SetList(TestModule::PN_MODE, TestModule::MODE_SLEEPY);
  EXPECT_EQ(module->mode, TestModule::MODE_SLEEPY);
  EXPECT_EQ(module->seen.status_pins.back(), TestModule::PN_MODE);
  EXPECT_EQ(module->seen.status_clocks.back(), 100);
  EXPECT_EQ(host->Record().process_changes, 2);
  host->Run(10);
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{36, 10}}));
  EXPECT_TRUE(host->Record().violations.empty());
}

// The run starts without an explicit Open. Calls of 30 do not divide 64, so the third is split at
// the block end into 4 and 26; the fourth is the last 10 of the 100 samples.
TEST_F(Hosted, RunInCallsCutsEachCallAtTheBlockEnd) {
  const std::vector<float> ramp = Ramp(400);
  Make();
  host->SetStream(TestModule::PN_IN, ramp.data(), static_cast<int64_t>(ramp.size()));
  std::vector<float> out(100);
  host->RunInCalls(100, 30, out.data());
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{
                       {0, 30}, {30, 30}, {60, 4}, {0, 26}, {26, 10}}));
  EXPECT_EQ(out, std::vector<float>(ramp.begin(), ramp.begin() + 100));
  EXPECT_EQ(host->Clock(), 100);
}

// The module reads its input while it handles the status, so the buffer must already hold the new
// value at that position. 1 V is stored as 0.1. Clock 128 is the edge case, as it lies exactly on
// the boundary after two blocks.
TEST_F(Hosted, InputValueNowIsTheNewValueInsideAndAtTheEndOfABlock) {
  Make();
  host->SetVolts(TestModule::PN_IN, 1.0);
  host->Open();
  EXPECT_EQ(module->seen.in_values, std::vector<float>{0.1f});
  host->Run(100);
  host->SetValue(TestModule::PN_IN, 0.25f);  // clock 100, inside the second block
  host->Run(28);
  host->SetValue(TestModule::PN_IN, -0.5f);  // clock 128, where a block ends
  EXPECT_EQ(module->seen.in_values, (std::vector<float>{0.1f, 0.25f, -0.5f}));
  EXPECT_EQ(module->seen.status_clocks.back(), 128);
}

// The module processes one block, then asks to sleep. The remaining 100 of the 164 samples come
// from no call and must repeat the last one written, ramp[63].
TEST_F(Hosted, SleepingModuleIsNotCalledAndHoldsItsOutputUntilAnEventResumesIt) {
  const std::vector<float> ramp = Ramp(400);
  Make();
  host->SetStream(TestModule::PN_IN, ramp.data(), static_cast<int64_t>(ramp.size()));
  host->SetList(TestModule::PN_MODE, TestModule::MODE_SLEEPY);
  host->Open();
  std::vector<float> out(164);
  host->Run(164, out.data());
  EXPECT_TRUE(host->Asleep());
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 64}}));
  EXPECT_EQ(host->Record().sleep_requests, 1);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 64),
            std::vector<float>(ramp.begin(), ramp.begin() + 64));
  EXPECT_EQ(std::vector<float>(out.begin() + 64, out.end()), std::vector<float>(100, ramp[63]));
  EXPECT_EQ(module->seen.resumes, 0);

  // A change wakes it: opcode 8 first, then the status, then the next call.
  const size_t statuses = module->seen.status_pins.size();
  host->SetValue(TestModule::PN_IN, 0.25f);
  EXPECT_EQ(host->Record().resumes, 1);
  EXPECT_EQ(module->seen.resumes, 1);
  // The module noted how many statuses it had seen when it was resumed; equality with the count
  // from before the change proves that the resume came first.
  EXPECT_EQ(module->seen.statuses_at_resume, statuses);
  EXPECT_EQ(module->seen.status_pins.size(), statuses + 1);
  host->Run(10, out.data());
  // The block position moves on during sleep: clock 164 is 2 * 64 + 36, so the first call after
  // waking starts at 36.
  EXPECT_EQ(calls.back(), std::make_pair(36, 10));
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 10), std::vector<float>(10, 0.25f));
  EXPECT_TRUE(host->Record().violations.empty());
}

// Eight samples fit in one block and make one call, and the rogue routine commits its four faults
// once per call, in the order of the table.
TEST_F(Hosted, ProtocolFaultsOfTheModuleAreRecorded) {
  MakeOpen(TestModule::MODE_ROGUE);
  host->Run(8);
  const std::vector<std::string>& violations = host->Record().violations;
  const char* const kExpected[] = {"which is no output", "not the current clock",
                                   "none of STOP, ONCE, RUN", "unknown host opcode 99"};
  // Must be an ASSERT, since the loop below indexes four entries.
  ASSERT_EQ(violations.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Contains(violations[i], kExpected[i])) << violations[i];
  }
  // A faulty status is recorded as the module sent it, not dropped or corrected.
  const HostRecord::Status& status = host->Record().statuses.back();
  EXPECT_EQ(status.pin, TestModule::PN_IN);
  EXPECT_EQ(status.status, 7);
  EXPECT_EQ(status.clock, 5);
}

TEST_F(Hosted, GuardZonesShowAWritePastTheBlock) {
  MakeOpen(TestModule::MODE_SCRIBBLE);
  host->Run(32);  // writes sample 32, still inside the block
  EXPECT_TRUE(host->GuardsIntact());
  host->Run(32);  // writes sample 64, the first guard cell
  EXPECT_FALSE(host->GuardsIntact());
}

TEST_F(Hosted, CloseDestroysTheObjectAndNothingRunsAfterIt) {
  // Counted relative to the value found here, so objects alive elsewhere do not disturb the test.
  const int32_t live = TestModule::s_live_objects;
  MakeOpen(TestModule::MODE_COPY);
  EXPECT_EQ(TestModule::s_live_objects, live + 1);
  host->Close();
  EXPECT_EQ(TestModule::s_live_objects, live);
  EXPECT_FALSE(host->IsOpen());
  EXPECT_EQ(host->Block(), nullptr);
  // A second Close must do nothing, while Run on a closed host throws.
  host->Close();
  EXPECT_THROW(host->Run(1), HostError);

  MakeOpen(TestModule::MODE_COPY);
  host.reset();  // an open module is closed with its host
  EXPECT_EQ(TestModule::s_live_objects, live);
}

// Pins are taken away from the end: one missing drops Extra, two drop Out as well. A reported
// count of -1 leaves the count alone; a count of 2 with nothing missing also leaves In and Mode.
TEST_F(Hosted, AHostWithFewerPinsLeavesTheMembersOfThoseItDoesNotHoldUnset) {
  const struct {
    int32_t missing, reported;
    int32_t held;
    std::vector<int32_t> status_pins;
  } kCases[] = {
      {0, -1, 4, {0, 1, 3}}, {1, -1, 3, {0, 1}}, {2, -1, 2, {0, 1}},
      {0, 2, 2, {0, 1}},     {4, -1, 0, {}},
  };
  const std::vector<float> ramp = Ramp(64);
  for (const auto& c : kCases) {
    // Gives each row its own number in a failure message: 1 missing with -1 reported traces as 9,
    // 0 missing with 2 reported as 2.
    SCOPED_TRACE(c.missing * 10 + c.reported);
    options.missing_pins = c.missing;
    options.reported_pin_count = c.reported;
    Make();
    host->SetStream(TestModule::PN_IN, ramp.data(), 64);
    host->Open();
    EXPECT_EQ(host->Held(), c.held);
    EXPECT_EQ(module->PinCount(), c.held);
    EXPECT_EQ(module->in != nullptr, c.held > TestModule::PN_IN);
    EXPECT_EQ(module->out != nullptr, c.held > TestModule::PN_OUT);
    EXPECT_EQ(module->extra != nullptr, c.held > TestModule::PN_EXTRA);
    EXPECT_EQ(host->ListMember(TestModule::PN_MODE) != nullptr, c.held > TestModule::PN_MODE);
    EXPECT_EQ(module->seen.status_pins, c.status_pins);
    // The test module writes Out unguarded once Mode has chosen a routine.
    if (c.held > TestModule::PN_MODE && c.held <= TestModule::PN_OUT) continue;
    // An output the host does not hold gives the host nothing.
    std::vector<float> out(64, 1.0f);
    host->Run(64, out.data());
    EXPECT_EQ(out[10], c.held > TestModule::PN_OUT ? ramp[10] : 0.0f);
    // The message is evaluated just on failure, when the list is not empty, so the index is valid.
    EXPECT_TRUE(host->Record().violations.empty()) << host->Record().violations[0];
  }
}

TEST_F(Hosted, FirstStatusesComeInTheOrderTheHostChooses) {
  using Order = HostOptions::StatusOrder;
  options.extra_repeats = 2;  // pins In, Mode, Out, Extra, Extra #2, Extra #3
  const struct {
    Order order;
    bool outputs;
    std::vector<int32_t> pins;
  } kCases[] = {
      {Order::kPinOrder, false, {0, 1, 3, 4, 5}},
      {Order::kPinOrder, true, {0, 1, 2, 3, 4, 5}},
      {Order::kReversed, false, {5, 4, 3, 1, 0}},
      {Order::kReversed, true, {5, 4, 3, 2, 1, 0}},
  };
  for (const auto& c : kCases) {
    options.status_order = c.order;
    options.output_statuses = c.outputs;
    Make();
    host->Open();
    EXPECT_EQ(module->seen.status_pins, c.pins);
    if (c.outputs) {
      // The output's status is STATUS_STOP: nothing streams into an output.
      const size_t at = static_cast<size_t>(
          std::find(c.pins.begin(), c.pins.end(), TestModule::PN_OUT) - c.pins.begin());
      EXPECT_EQ(module->seen.status_values[at], STATUS_STOP);
    }
  }
  // A shuffle: every pin once, in an order that status_seed repeats.
  options.output_statuses = true;
  options.status_order = Order::kShuffled;
  std::vector<std::vector<int32_t>> orders;
  // Seed 1 comes first and last, so orders[0] and orders[3] must match.
  for (uint32_t seed : {1u, 2u, 3u, 1u}) {
    options.status_seed = seed;
    Make();
    host->Open();
    std::vector<int32_t> sorted = module->seen.status_pins;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    orders.push_back(module->seen.status_pins);
  }
  EXPECT_EQ(orders[0], orders[3]);
  // Two seeds may by chance give the same one of the 720 orders of six pins, so it is enough that
  // seed 2 or seed 3 differs from seed 1.
  EXPECT_TRUE(orders[0] != orders[1] || orders[0] != orders[2]);
}

// Run(100) makes a call of 64 before the module knows any input, then delivers the statuses at
// clock 64, then makes a call of 36. The first 64 output samples must be zeros, not the 1.0 the
// buffer started with.
TEST_F(Hosted, LateStatusesComeAfterTheFirstCallAndItsOutputIsNotTheModules) {
  options.late_statuses = true;
  const std::vector<float> ramp = Ramp(400);
  Make();
  host->SetStream(TestModule::PN_IN, ramp.data(), static_cast<int64_t>(ramp.size()));
  host->Open();
  EXPECT_TRUE(module->seen.status_pins.empty());
  host->SetList(TestModule::PN_MODE, TestModule::MODE_COPY);  // part of the first statuses
  EXPECT_TRUE(module->seen.status_pins.empty());
  std::vector<float> out(100, 1.0f);
  host->Run(100, out.data());
  EXPECT_EQ(module->seen.status_pins, (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(module->seen.status_clocks, std::vector<int32_t>(3, 64));
  EXPECT_EQ(module->seen.process_calls, 1);  // the first call ran the base's empty routine
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 64), std::vector<float>(64, 0.0f));
  EXPECT_EQ(std::vector<float>(out.begin() + 64, out.end()),
            std::vector<float>(ramp.begin() + 64, ramp.begin() + 100));
}

TEST_F(Hosted, PrefilledDescribeRecordsGiveTheSamePinsAsZeroedOnes) {
  Make();
  // This must be a copy: the second Make destroys the host that owns the list. The copied value
  // addresses then point into a dead object, so they are compared for null and never followed.
  const std::vector<PinInfo> zeroed = host->Pins();
  options.prefilled_records = true;
  Make();
  ASSERT_EQ(host->Pins().size(), zeroed.size());
  for (size_t i = 0; i < zeroed.size(); ++i) {
    const PinInfo& a = zeroed[i];
    const PinInfo& b = host->Pins()[i];
    EXPECT_EQ(b.label, a.label);
    EXPECT_EQ(b.value_address != nullptr,
              a.value_address != nullptr);  // members of their own objects
    EXPECT_EQ(b.direction, a.direction);
    EXPECT_EQ(b.datatype, a.datatype);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.default_text, a.default_text);
    EXPECT_EQ(b.type_detail, a.type_detail);
  }
  EXPECT_TRUE(host->Record().violations.empty());
}

TEST_F(Hosted, InPlaceTheOutputIsTheInputsBufferAndTheProbeStillSeesStrayWrites) {
  options.in_place = true;
  const std::vector<float> ramp = Ramp(400);
  CallProbe probe(ProbeOptions::AllChecks());
  Make();
  host->AddObserver(probe);
  host->SetStream(TestModule::PN_IN, ramp.data(), static_cast<int64_t>(ramp.size()));
  host->SetList(TestModule::PN_MODE, TestModule::MODE_COPY);
  host->Open();
  EXPECT_EQ(module->out, module->in);
  // SharedInput gives the index of the input whose buffer an output uses, or -1 where there is
  // none, as for In itself.
  EXPECT_EQ(host->SharedInput(TestModule::PN_OUT), TestModule::PN_IN);
  EXPECT_EQ(host->SharedInput(TestModule::PN_IN), -1);
  EXPECT_NE(module->extra, module->in);
  std::vector<float> out(300);
  host->RunInCalls(300, 23, out.data());
  EXPECT_EQ(out, std::vector<float>(ramp.begin(), ramp.begin() + 300));
  EXPECT_TRUE(probe.Clean()) << probe.FirstFault();

  // One sample past the call is input still to come: a stray write.
  host->SetList(TestModule::PN_MODE, TestModule::MODE_SCRIBBLE);
  // Clock 300 is offset 44 of its block, so the call covers 44 to 53 and the stray write lands on
  // 54. That is still inside the block, so the probe counts it as outside the call and not as a
  // guard hit.
  host->Run(10);
  EXPECT_EQ(probe.Count(CallProbe::FT_OUTSIDE), 1);
}

TEST_F(Hosted, NearTheWrapTheModulesClockWrapsWhileTheHostsRunsOn) {
  options.clock_near_wrap = true;
  Make();
  host->SetValue(TestModule::PN_IN, 0.5f);
  host->Open();
  // Two and a half blocks before the wrap, so that a block straddles it.
  const int32_t first = INT32_MAX - 2 * 64 - 32;
  EXPECT_EQ(module->seen.status_clocks[0], first);
  host->Run(170);
  EXPECT_EQ(host->Clock(), 170);
  // INT32_MAX - 160 + 170 is ten past INT32_MAX. The first step past it gives INT32_MIN, and nine
  // more give INT32_MIN + 9.
  EXPECT_EQ(host->ModuleClock(), INT32_MIN + 9);
  // A value read inside the straddling block, past the wrap.
  host->SetValue(TestModule::PN_IN, 0.25f);
  EXPECT_EQ(module->seen.status_clocks.back(), INT32_MIN + 9);
  EXPECT_EQ(module->seen.in_values.back(), 0.25f);
  // The module's status, named on its own clock, lands on the host's.
  host->SetList(TestModule::PN_MODE, TestModule::MODE_COPY);
  const HostRecord::Status& status = host->Record().statuses.back();
  EXPECT_EQ(status.clock, 170);
  EXPECT_EQ(status.host_clock, 170);
  std::vector<float> out(100);
  host->Run(100, out.data());
  EXPECT_EQ(out, std::vector<float>(100, 0.25f));
  EXPECT_TRUE(host->Record().violations.empty()) << host->Record().violations[0];
}

// Process calls, events and direct dispatches are each exercised under every offset, because each
// enters the module separately.
TEST_F(Hosted, EveryEntryWorksUnderEachStackOffsetAWindowsHostMayGive) {
  if (!AlignedCall::kAvailable)
    GTEST_SKIP() << "entries are called through the trampoline on win32 only";
  const std::vector<float> ramp = Ramp(200);
  for (int32_t offset : AlignedCall::kOffsets) {
    SCOPED_TRACE(offset);
    options.stack_offset = offset;
    Make();
    host->SetStream(TestModule::PN_IN, ramp.data(), static_cast<int64_t>(ramp.size()));
    host->SetList(TestModule::PN_MODE, TestModule::MODE_COPY);
    host->Open();
    std::vector<float> out(200);
    host->RunInCalls(200, 50, out.data());
    EXPECT_EQ(out, ramp);
    ModuleEvent data{};
    // Events carry the module's clock, which differs from the host's when a run starts near the
    // wrap.
    data.time_stamp = host->ModuleClock();
    data.event_type = ET_DATA;
    data.arg_a = 12345;
    data.arg_b = 65535;
    host->SendEvent(data);
    EXPECT_EQ(module->seen.data_value, 12345);
    // 65535 is 0xFFFF, which reads as -1 once taken as a signed 16-bit value.
    EXPECT_EQ(module->seen.data_value16, -1);
    EXPECT_EQ(host->Dispatch(MD_RESUME, 5), 0);
    EXPECT_EQ(module->seen.resume_argument, 5);
    // Closing here keeps the object's destruction under this offset's trace; otherwise the next
    // Make would do it under the following one.
    host->Close();
  }
}

}  // namespace
