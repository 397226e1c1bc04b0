// modhost validate: passes on correct modules, and names the check that each
// deliberately broken module fails.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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
  };
  for (const BrokenCase& c : cases) {
    const ModhostRun run(std::string("validate ") + c.module + " --level 1 --seed 3");
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(run.Says(std::string("FAIL  ") + c.check + " ")) << c.module << "\n" << run.output;
    EXPECT_TRUE(run.Says("repeat with: modhost validate " + std::string(c.module) + " --seed 3"))
        << run.output;
  }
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

TEST(ValidateCommand, AFailingLineNamesTheHostItRanUnder) {
  // Polite first: a fault of every host is found there.
  const ModhostRun leaves(
      "validate ./gain_leaves_output.so --level 1 --seed 3 --check output-written");
  EXPECT_EQ(leaves.code, 1) << leaves.output;
  EXPECT_TRUE(leaves.Says("(host: polite)\n")) << leaves.output;
  // This module writes Out whether the host holds it or not: a crash, named
  // with the host that showed it.
  const ModhostRun crash(
      "validate ./faulty_heap_allocates.so --level 1 --seed 3 --check output-written --host "
      "fewer-pins+in-place");
  EXPECT_EQ(crash.code, 1) << crash.output;
  EXPECT_TRUE(crash.Says("FAIL  output-written")) << crash.output;
  // How it ended is the sanitizer's to say in its builds.
  EXPECT_TRUE(crash.Says(" (host: fewer-pins+in-place)\n")) << crash.output;
  const ModhostRun unknown("validate ./gainmodule.so --host in-place+rude");
  EXPECT_EQ(unknown.code, 2) << unknown.output;
  EXPECT_TRUE(unknown.Says("--host: 'in-place+rude' is no host behaviour")) << unknown.output;
}

}  // namespace
