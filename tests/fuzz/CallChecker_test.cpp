#include "CallChecker.h"

#include <gtest/gtest.h>

#include "SEModuleEntry.h"
#include "TestModule.h"

namespace {

// Asks nothing of the output: only the contract checks run.
class NoModel : public ModuleModel {
 public:
  int32_t GatePin() const override { return -1; }
  void OnStatus(int32_t, int32_t) override {}
  void AfterCall(int32_t, int32_t, std::vector<std::string>*) override {}
};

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

}  // namespace
