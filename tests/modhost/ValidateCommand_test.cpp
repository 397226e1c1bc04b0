// modhost validate: passes on correct modules, and names the check that each
// deliberately broken module fails.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "ModhostRun.h"

namespace {

TEST(ValidateCommand, PassesOnTheDeliverablesAndACorrectModule) {
  std::vector<std::string> modules = {"./gainmodule.so"};
  for (const Deliverable& d : Deliverables()) modules.push_back(d.path);
  for (const std::string& module : modules) {
    const ModhostRun run("validate " + module + " --seed 7");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.Says(", seed 7\n")) << run.output;
    EXPECT_TRUE(run.Says(" 0 failed")) << run.output;
    EXPECT_FALSE(run.Says("FAIL")) << run.output;
  }
}

struct BrokenCase {
  const char* module;
  const char* check;
};

TEST(ValidateCommand, NamesTheCheckEachBrokenModuleFails) {
  const BrokenCase cases[] = {
      {"./gain_writes_past_range.so", "writes-only-its-range"},
      {"./gain_allocates.so", "no-allocation"},
      {"./gain_leaves_output.so", "output-written"},
      {"./gain_slow_on_subnormals.so", "denormal-cost"},
      {"./gain_writes_list.so", "list-members-unchanged"},
      {"./gain_extra_export.so", "exports"},
      {"./gain_same_labels.so", "pin-labels"},
      {"./gain_shared_state.so", "threads"},
      {"./gain_latches_nan.so", "recovery"},
      {"./gain_subnormal_tail.so", "subnormal-tail"},
  };
  for (const BrokenCase& c : cases) {
    const ModhostRun run(std::string("validate ") + c.module + " --level 1 --seed 3");
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(run.Says(std::string("FAIL  ") + c.check + " ")) << c.module << "\n" << run.output;
    EXPECT_TRUE(run.Says("repeat with: modhost validate " + std::string(c.module) + " --seed 3"))
        << run.output;
  }
}

struct CrashCase {
  const char* module;
  const char* says;  // the line of the first check (or the scan) that it fails
};

// Every place where module code runs, crashing or hanging: validate prints
// the failing check with where it happened, goes on, and writes whole JSON.
TEST(ValidateCommand, ReportsAModuleThatCrashesOrHangsAnywhereWithValidJson) {
  const CrashCase cases[] = {
      {"faulty_crash_at_load", "FAIL  scan  .* the module crashed in load: SIGSEGV"},
      {"faulty_hangs_at_load", "FAIL  scan  .* the module did not finish within 2 s \\(in load\\)"},
      {"faulty_crash_in_properties", "FAIL  scan  .* the module crashed in describe: SIGSEGV"},
      {"faulty_crash_in_make", "FAIL  scan  .* the module crashed in create: SIGSEGV"},
      {"faulty_crash_in_describe", "FAIL  scan  .* the module crashed in describe: SIGSEGV"},
      {"faulty_crash_in_destructor", "FAIL  scan  .* the module crashed in close: SIGSEGV"},
      {"faulty_crash_in_process", "FAIL  load-unload .* the module crashed in process: SIGSEGV"},
      {"faulty_aborts_in_process", "FAIL  load-unload .* the module crashed in process: SIGABRT"},
      {"faulty_hangs_in_process",
       "FAIL  load-unload .* the module did not finish within 2 s \\(in process\\)"},
  };
  for (const CrashCase& c : cases) {
    TempDir dir;
    const std::string module = std::string("./") + c.module + ".so";
    const ModhostRun run("validate " + module + " --level 1 --seed 4 --timeout 2 --json " +
                         (dir / "r.json"));
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(c.says))) << c.module << "\n"
                                                                   << run.output;
    EXPECT_TRUE(run.Says(" failed")) << run.output;
    std::ifstream file(dir / "r.json");
    const std::string json((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(json.rfind("{\n  \"module\": ", 0), 0u) << json;
    EXPECT_NE(json.find("\"passed\": false"), std::string::npos) << json;
    EXPECT_GE(json.size(), 6u);
    EXPECT_EQ(json.substr(json.size() - 6), "  ]\n}\n") << json;
  }
}

TEST(ValidateCommand, StopsLaterChecksWhereTheModuleHungBefore) {
  const ModhostRun run("validate ./faulty_hangs_in_process.so --level 1 --seed 4 --timeout 2");
  EXPECT_EQ(run.code, 1) << run.output;
  // One check waits out the timeout; the others are stopped as they reach process.
  EXPECT_TRUE(run.Says("FAIL  open-close")) << run.output;
  EXPECT_TRUE(
      run.Says("stopped on reaching process, where the module hung in check "
               "'load-unload'"))
      << run.output;
  EXPECT_TRUE(run.Says("PASS  pin-table")) << run.output;
}

TEST(ValidateCommand, WritesItsResultsAsJson) {
  TempDir dir;
  const ModhostRun run(
      "validate ./gain_allocates.so --level 1 --seed 5 --check pin-table "
      "--check no-allocation --json " +
      (dir / "r.json"));
  EXPECT_EQ(run.code, 1) << run.output;
  std::ifstream file(dir / "r.json");
  const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(json.find("\"seed\": 5,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"passed\": false"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"name\": \"pin-table\", \"result\": \"pass\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"name\": \"no-allocation\", \"result\": \"fail\""), std::string::npos)
      << json;
}

}  // namespace
