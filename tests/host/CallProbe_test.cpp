#include "CallProbe.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <limits>
#include <memory>
#include <string>

#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "SEModuleEntry.h"
#include "SubnormalFlags.h"
#include "TestModule.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The test module linked into this program, with a probe watching everything
// (and with `flags` the subnormal flags too).
struct Probed {
  explicit Probed(int16_t mode, bool flags = false) {
    HostOptions options;
    options.block_size = 64;
    ProbeOptions checks = ProbeOptions::AllChecks();
    checks.subnormal_flags = flags;
    probe = std::make_unique<CallProbe>(checks);
    host = std::make_unique<HostedModule>(library, options);
    host->AddObserver(*probe);
    host->SetList(TestModule::PN_MODE, mode);
    host->Open();
  }
  const CallProbe& Probe() const { return *probe; }

  ModuleLibrary library{"test", &getModuleProperties, &makeModule};
  std::unique_ptr<CallProbe> probe;  // outlives the host
  std::unique_ptr<HostedModule> host;
};

TEST(CallProbe, FindsNothingInAModuleThatKeepsTheContract) {
  Probed p(TestModule::MODE_COPY);
  p.host->RunInCalls(1000, 23);
  EXPECT_TRUE(p.Probe().Clean()) << p.Probe().FirstFault();
  EXPECT_EQ(p.Probe().Nanoseconds(), 0);  // timing is off unless asked for
  EXPECT_GT(p.Probe().Work(), 0);
}

TEST(CallProbe, CountsEachFaultWithTheTextOfItsFirst) {
  const struct {
    int16_t mode;
    int32_t call;
    CallProbe::Fault fault;
    int64_t count;
    const char* first;
  } kCases[] = {
      // One sample past each call: inside the block, then onto the guard zone.
      {TestModule::MODE_SCRIBBLE, 10, CallProbe::FT_OUTSIDE, 6,
       "pin 'Out' offset 10 written at clock 0 (call of 10 samples from offset 0)"},
      {TestModule::MODE_SCRIBBLE, 64, CallProbe::FT_GUARD, 1,
       "a buffer's guard zone past its end was written at clock 0"},
      // Four protocol faults in every call.
      {TestModule::MODE_ROGUE, 64, CallProbe::FT_PROTOCOL, 4, "which is no output"},
  };
  for (const auto& c : kCases) {
    Probed p(c.mode);
    p.host->RunInCalls(64, c.call);
    EXPECT_EQ(p.Probe().Count(c.fault), c.count) << c.first;
    EXPECT_TRUE(Contains(p.Probe().First(c.fault), c.first)) << p.Probe().First(c.fault);
    EXPECT_EQ(p.Probe().FirstFault(), p.Probe().First(c.fault));
  }
}

TEST(CallProbe, FindsARoutineExchangedWithoutTellingTheHost) {
  Probed p(TestModule::MODE_COPY);
  p.host->Run(10);
  // As a module that wrote its block itself instead of calling SelectProcess.
  p.host->Block()->process_entry = TestModule::kProcess[TestModule::MODE_SLEEPY];
  p.host->Run(10);
  EXPECT_EQ(p.Probe().Count(CallProbe::FT_SILENT_SWITCH), 1);
  EXPECT_TRUE(Contains(p.Probe().First(CallProbe::FT_SILENT_SWITCH),
                       "changed without host opcode 22 before the call at clock 10"))
      << p.Probe().First(CallProbe::FT_SILENT_SWITCH);
  // Told through opcode 22 (the module's own SelectProcess), a change is fine.
  p.host->SetList(TestModule::PN_MODE, TestModule::MODE_COPY);
  p.host->Run(10);
  EXPECT_EQ(p.Probe().Count(CallProbe::FT_SILENT_SWITCH), 1);
}

// Whenever the module calls back, the host may rely on its block and bound
// routine: the fixed fields as made, process_entry the bound routine, and a
// new routine in place once opcode 22 tells of one.
TEST(CallProbe, FindsABlockOrBoundRoutineOutOfOrderWhenTheModuleCallsBack) {
  using Change = void (*)(SEModuleHostBlock&);
  const struct {
    int16_t mode;
    Change change;  // made to the block after the first run, or null
    const char* first;
  } kCases[] = {
      {TestModule::MODE_HASTY, nullptr,
       "host opcode 22 while process_entry still holds the routine it held before"},
      {TestModule::MODE_COPY,
       [](SEModuleHostBlock& b) {
         b.process_entry = TestModule::kProcess[TestModule::MODE_SLEEPY];
       },
       "is not the bound routine"},
      {TestModule::MODE_COPY, [](SEModuleHostBlock& b) { b.host_value += 1; },
       "a block field other than process_entry changed during host opcode 3"},
  };
  for (const auto& c : kCases) {
    Probed p(c.mode);
    p.host->Run(10);
    if (c.change != nullptr) c.change(*p.host->Block());
    // The mode's status makes the module ask for the clock (opcode 3) and
    // send its output's status.
    p.host->SetList(TestModule::PN_MODE, c.mode);
    p.host->Run(10);
    const std::string& first = p.Probe().First(CallProbe::FT_CALLBACK_STATE);
    EXPECT_GE(p.Probe().Count(CallProbe::FT_CALLBACK_STATE), 1) << c.first;
    EXPECT_TRUE(Contains(first, c.first)) << first;
    ASSERT_FALSE(p.host->Record().violations.empty()) << c.first;
    EXPECT_TRUE(Contains(p.host->Record().violations[0], c.first))
        << p.host->Record().violations[0];
  }
  // SelectProcess tells the host after the exchange: every mode switch is in order.
  Probed p(TestModule::MODE_COPY);
  for (int16_t mode : {TestModule::MODE_SLEEPY, TestModule::MODE_COPY, TestModule::MODE_SCRIBBLE}) {
    p.host->SetList(TestModule::PN_MODE, mode);
    p.host->Run(5);
  }
  EXPECT_EQ(p.Probe().Count(CallProbe::FT_CALLBACK_STATE), 0)
      << p.Probe().First(CallProbe::FT_CALLBACK_STATE);
  EXPECT_GE(p.host->Record().process_changes, 3);
}

TEST(CallProbe, TimesOnlyWhenAskedAndNeverBelowZero) {
  ModuleLibrary library{"test", &getModuleProperties, &makeModule};
  ProbeOptions options;
  options.timing = true;
  CallProbe probe(options);
  HostedModule host(library);
  host.SetList(TestModule::PN_MODE, TestModule::MODE_COPY);
  host.AddObserver(probe);
  host.RunInCalls(4096, 1);
  EXPECT_GE(probe.Nanoseconds(), 0);
  EXPECT_GE(CallProbe::ClockNanoseconds(), 0);
  EXPECT_TRUE(probe.Clean());  // no check asked for, none made
}

TEST(CallProbe, CountsTheCallsWhoseArithmeticMetSubnormals) {
  // The copying module does no arithmetic: subnormal input passes through
  // it without a flag, even when the host's own arithmetic raised them just
  // before the call. While the host flushes, no call is counted. Clearing
  // the flags around a call is no change of the FP state.
  Probed p(TestModule::MODE_COPY, true);
  volatile float tiny = std::numeric_limits<float>::min() / 3.0f;
  p.host->SetValue(TestModule::PN_IN, tiny);
  for (int n = 0; n < 5; ++n) {
    tiny = tiny * 0.7f;
    ASSERT_NE(SubnormalFlags::Read(), 0u);
    p.host->Run(10);
  }
  EXPECT_EQ(p.Probe().Found().flag_calls, 5);
  EXPECT_EQ(p.Probe().Found().operand_calls, 0);
  EXPECT_EQ(p.Probe().Found().result_calls, 0);
  const unsigned int csr = _mm_getcsr();
  _mm_setcsr(csr | 0x8040u);  // flush-to-zero and denormals-are-zero on
  p.host->Run(10);
  _mm_setcsr(csr);
  EXPECT_EQ(p.Probe().Found().flag_calls, 5);
  EXPECT_TRUE(p.Probe().Clean()) << p.Probe().FirstFault();
}

TEST(CallProbe, CallsBeforeTheFirstStatusNeedNotWriteTheOutput) {
  // The base's empty routine stays current until a status selects another.
  ModuleLibrary library{"test", &getModuleProperties, &makeModule};
  HostOptions options;
  options.block_size = 64;
  options.late_statuses = true;
  CallProbe probe(ProbeOptions::AllChecks());
  HostedModule host(library, options);
  host.AddObserver(probe);
  host.SetList(TestModule::PN_MODE, TestModule::MODE_COPY);
  host.RunInCalls(300, 40);
  EXPECT_TRUE(probe.Clean()) << probe.FirstFault();
  // Once told, a call must write: the scribbler writes past its range.
  host.SetList(TestModule::PN_MODE, TestModule::MODE_SCRIBBLE);
  host.Run(10);
  EXPECT_EQ(probe.Count(CallProbe::FT_OUTSIDE), 1);
}

}  // namespace
