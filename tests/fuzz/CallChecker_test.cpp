/*
 * Tests that the call checker stays silent for a sound module and names the fault of a broken one.
 * Fixture hosts the linked-in test module with a model that asks nothing, so a failure there can
 * come only from the probe. The last test loads separately built modules instead and looks for the
 * expected words in the first failure.
 */
#include "CallChecker.h"

#include <gtest/gtest.h>

#include <cfenv>

#include "HeapCounter.h"
#include "SEModuleEntry.h"
#include "TestModule.h"

namespace {

// Asks nothing of the output: only the contract checks run.
class NoModel : public ModuleModel {
 public:
  // A negative index stands for no gate pin.
  int32_t GatePin() const override { return -1; }
  void OnStatus(int32_t, int32_t) override {}
  void AfterCall(int32_t, int32_t, std::vector<std::string>*) override {}
};

// The checker keeps references to host and model, so it is declared after both: it is built after
// them and destroyed before them, while the host it unregisters from still lives.
struct Fixture {
  Fixture() : host(library, Options()), checker(host, model) {
    host.Open();
    in = host.PinIndex("In");
    mode = host.PinIndex("Mode");
  }
  static HostOptions Options() {
    HostOptions options;
    options.block_size = 64;
    return options;
  }
  ModuleLibrary library{"test", &getModuleProperties, &makeModule};
  HostedModule host;
  NoModel model;
  CallChecker checker;
  int32_t in = -1, mode = -1;
};

TEST(CallChecker, PassesAModuleThatWritesOnlyItsRange) {
  Fixture f;
  f.host.SetValue(f.in, 0.5f);
  f.host.SetList(f.mode, TestModule::MODE_COPY);
  f.host.RunInCalls(1000, 23);
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(f.checker.Failures().empty()) << f.checker.Failures().front();
}

TEST(CallChecker, ReportsAWriteOneSamplePastTheCall) {
  for (int32_t call : {10, 64}) {  // inside the block, and onto the guard zone
    Fixture f;
    f.host.SetList(f.mode, TestModule::MODE_SCRIBBLE);
    f.host.RunInCalls(128, call);
    ASSERT_FALSE(f.checker.Failures().empty()) << "calls of " << call;
    const std::string& failure = f.checker.Failures().front();
    EXPECT_TRUE(failure.find("offset " + std::to_string(call) + " written") != std::string::npos ||
                failure.find("guard zone") != std::string::npos)
        << failure;
  }
}

// The gain modules built for modhost's tests, each with one fault that
// `modhost validate` fails: the fuzz harness's checks catch the same faults.
TEST(CallChecker, CatchesTheFaultsThatValidateCatches) {
  // In calls of 23 samples the first call covers offsets 0 to 22, so offset 23 is one past it and
  // offset 22 is its last sample.
  const struct {
    const char* module;
    const char* says;  // nullptr: a correct module
    bool counts_allocations;
  } kCases[] = {
      {"gainmodule", nullptr, false},
      {"gain_writes_past_range", "pin 'Out' offset 23 written at clock 0", false},
      {"gain_leaves_output", "pin 'Out' offset 22 left unwritten at clock 0", false},
      {"gain_writes_list", "list pin 'Polarity' changed from 0 to 1 at clock 0", false},
      {"gain_allocates", "allocations or frees at clock 0", true},
      {"gain_writes_input", "input pin 'In' offset 0 changed at clock 0", false},
      {"gain_changes_rounding", " became 0x", false},
  };
  for (const auto& c : kCases) {
    if (c.counts_allocations && !HeapCounter::CountsAllocations()) continue;  // win32
#if defined(_WIN32)
    ModuleLibrary library(std::string("./") + c.module + ".dll");
#else
    ModuleLibrary library(std::string("./") + c.module + ".so");
#endif
    HostedModule host(library, Fixture::Options());
    NoModel model;
    CallChecker checker(host, model);
    host.SetValue(host.PinIndex("In"), 0.25f);
    host.Open();
    host.RunInCalls(1000, 23);
    if (c.says == nullptr) {
      EXPECT_TRUE(checker.Failures().empty()) << c.module << ": " << checker.Failures().front();
      continue;
    }
    // front() below needs a failure to exist, so an empty list ends the test here.
    ASSERT_FALSE(checker.Failures().empty()) << c.module;
    EXPECT_NE(checker.Failures().front().find(c.says), std::string::npos)
        << c.module << ": " << checker.Failures().front();
    std::fesetround(FE_TONEAREST);  // as a module that changed it found it
  }
}

}  // namespace
