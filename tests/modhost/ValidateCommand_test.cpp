// modhost validate: passes on correct modules, and names the check that each
// deliberately broken module fails.
#include "ValidateCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "ModhostRun.h"

namespace {

TEST(ValidateCommand, PassesOnTheDeliverablesAndACorrectModule) {
  // The module path and the deliverables' paths go through the same loop, so a correct module has
  // to give the same report wherever it comes from.
  std::vector<std::string> modules = {"./gainmodule.so"};
  for (const Deliverable& d : Deliverables()) modules.push_back(d.path);
  for (const std::string& module : modules) {
    const ModhostRun run("validate " + module + " --seed 7");
    EXPECT_EQ(run.code, 0) << run.output;
    // The newline in the text means that the seed ends its line, so a report of seed 70 would not
    // match.
    EXPECT_TRUE(run.Says(", seed 7\n")) << run.output;
    // The space before the 0 matters: without it, "10 failed" would match as well.
    EXPECT_TRUE(run.Says(" 0 failed")) << run.output;
    EXPECT_FALSE(run.Says("FAIL")) << run.output;
  }
}

struct BrokenCase {
  const char* module;
  const char* check;
  // A check of what subnormals cost: it fails where this CPU pays for them
  // and cannot judge where it does not (validate's line says which).
  bool by_cost = false;
};

// The report's line of a check, or "".
std::string LineOf(const std::string& output, const std::string& check) {
  // A report line is a four-letter verdict, two spaces, the name and a space. For "scan" the head
  // is "  scan ", which is compared from offset 4 of "FAIL  scan ...". The verdict itself is not
  // looked at, so a PASS line is found too and the caller has to test for FAIL.
  const std::string head = "  " + check + " ";
  for (size_t at = 0; at < output.size();) {
    // On a last line without a newline, find gives npos and min cuts it to the size of the output.
    // The next start is then size + 1, which ends the loop.
    const size_t end = std::min(output.find('\n', at), output.size());
    const std::string line = output.substr(at, end - at);
    // compare throws std::out_of_range when its start lies past the end of the string, as it would
    // on a blank line, so short lines are dropped first.
    if (line.size() > 4 && line.compare(4, head.size(), head) == 0) return line;
    at = end + 1;
  }
  // An empty line fails both of the caller's expectations, so a check that is absent from the
  // report shows up as a test failure.
  return "";
}

// A module that computes on subnormals, under a cost check alone: FAIL
// where validate found that the CPU pays, a named "cannot judge" where it
// computes on them at full speed; in text and JSON, with the flag counts.
void ExpectCostVerdict(const BrokenCase& c) {
  TempDir dir;
  const ModhostRun run(std::string("validate ") + c.module + " --level 1 --seed 3 --check " +
                       c.check + " --json " + (dir / "r.json"));
  const std::string line = LineOf(run.output, c.check);
  std::ifstream file(dir / "r.json");
  const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(line.find("the module's arithmetic met subnormal operands in "), std::string::npos)
      << run.output;
  const std::string entry = "{\"name\": \"" + std::string(c.check) + "\", \"result\": ";
  if (line.find("; this CPU pays ") != std::string::npos) {
    EXPECT_EQ(line.rfind("FAIL  ", 0), 0u) << c.module << "\n" << run.output;
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(json.find(entry + "\"fail\""), std::string::npos) << json;
  } else {
    EXPECT_EQ(line.rfind("SKIP  ", 0), 0u) << c.module << "\n" << run.output;
    EXPECT_NE(line.find("cannot judge: this CPU computes on subnormal numbers at full speed ("),
              std::string::npos)
        << run.output;
    EXPECT_NE(line.find("the cost cannot be measured here"), std::string::npos) << run.output;
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(json.find(entry + "\"skip\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"passed\": true"), std::string::npos) << json;
  }
}

TEST(ValidateCommand, NamesTheCheckEachBrokenModuleFails) {
  const BrokenCase cases[] = {
      {"./gain_host_field.so", "description"},
      {"./gain_answers_opcode.so", "object-block"},
      {"./gain_default_outside.so", "pin-table"},
      {"./gain_clears_reserved.so", "describe-past-last"},
      {"./gain_gui_opcode.so", "gui-object"},
      {"./gain_high_rate.so", "sample-rates"},
      {"./gain_one_sample_call.so", "block-sizes"},
      {"./gain_writes_input.so", "inputs-unchanged"},
      {"./gain_skips_nan.so", "extreme-values"},
      {"./gain_outputs_nan.so", "finite-output"},
      {"./gain_once_while_moving.so", "status-protocol"},
      {"./gain_status_clock.so", "status-order"},
      {"./gain_sleeps_streaming.so", "sleep-resume"},
      {"./gain_changes_rounding.so", "fp-environment"},
      {"./gain_object_count.so", "deterministic"},
      {"./gain_writes_past_range.so", "writes-only-its-range"},
      {"./gain_allocates.so", "no-allocation"},
      {"./gain_leaves_output.so", "output-written"},
      {"./gain_slow_on_subnormals.so", "denormal-cost", true},
      {"./gain_writes_list.so", "list-members-unchanged"},
      {"./gain_extra_export.so", "exports"},
      {"./gain_same_labels.so", "pin-labels"},
      {"./gain_shared_state.so", "threads"},
      {"./gain_latches_nan.so", "recovery"},
      {"./gain_subnormal_tail.so", "subnormal-tail", true},
  };
  for (const BrokenCase& c : cases) {
    if (c.by_cost) {
      ExpectCostVerdict(c);
      continue;
    }
    const ModhostRun run(std::string("validate ") + c.module + " --level 1 --seed 3");
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(run.Says(std::string("FAIL  ") + c.check + " ")) << c.module << "\n" << run.output;
    EXPECT_TRUE(run.Says("repeat with: modhost validate " + std::string(c.module) + " --seed 3"))
        << run.output;
  }
}

// How long validate waits out a module that hangs. A crash ends its child at
// once, so the crash cases keep the default timeout, far beyond the slow start
// of a child on a busy machine.
constexpr const char* kHangTimeout = " --timeout 5";

struct CrashCase {
  const char* module;
  const char* check;  // the first check (or the scan) that it fails
  const char* says;   // in that check's line
};

// Every place where module code runs, crashing or hanging: validate prints
// the failing check with where it happened, goes on, and writes whole JSON.
TEST(ValidateCommand, ReportsAModuleThatCrashesOrHangsAnywhereWithValidJson) {
  const CrashCase cases[] = {
      {"faulty_crash_at_load", "scan", "the module crashed in load: SIGSEGV"},
      {"faulty_hangs_at_load", "scan", "the module did not finish within 5 s (in load)"},
      {"faulty_crash_in_properties", "scan", "the module crashed in describe: SIGSEGV"},
      {"faulty_crash_in_make", "scan", "the module crashed in create: SIGSEGV"},
      {"faulty_crash_in_describe", "scan", "the module crashed in describe: SIGSEGV"},
      {"faulty_crash_in_destructor", "scan", "the module crashed in close: SIGSEGV"},
      {"faulty_crash_in_process", "load-unload", "the module crashed in process: SIGSEGV"},
      {"faulty_aborts_in_process", "load-unload", "the module crashed in process: SIGABRT"},
      {"faulty_hangs_in_process", "load-unload",
       "the module did not finish within 5 s (in process)"},
      {"garbage_block", "scan", "not a module: makeModule returned a bad block: "},
  };
  for (const CrashCase& c : cases) {
    TempDir dir;
    const std::string module = std::string("./") + c.module + ".so";
    const bool hangs = std::string(c.module).find("hangs") != std::string::npos;
    const ModhostRun run("validate " + module + " --level 1 --seed 4" +
                         (hangs ? kHangTimeout : "") + " --json " + (dir / "r.json"));
    EXPECT_EQ(run.code, 1) << run.output;
    const std::string line = LineOf(run.output, c.check);
    EXPECT_EQ(line.rfind("FAIL", 0), 0u) << c.module << "\n" << run.output;
    EXPECT_NE(line.find(c.says), std::string::npos) << c.module << "\n" << run.output;
    std::ifstream file(dir / "r.json");
    const std::string json((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(json.rfind("{\n  \"module\": ", 0), 0u) << json;
    EXPECT_NE(json.find("\"passed\": false"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"name\": \"" + std::string(c.check) + "\", \"result\": \"fail\""),
              std::string::npos)
        << json;
    EXPECT_GE(json.size(), 6u);
    EXPECT_EQ(json.substr(json.size() - 6), "  ]\n}\n") << json;
  }
}

TEST(ValidateCommand, StopsLaterChecksWhereTheModuleHungBefore) {
  const ModhostRun run(std::string("validate ./faulty_hangs_in_process.so --level 1 --seed 4") +
                       kHangTimeout);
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
  // Of the two checks chosen, this module passes one and fails the other, so a single report shows
  // both results, and one failure is enough to make "passed" false.
  const ModhostRun run(
      "validate ./gain_allocates.so --level 1 --seed 5 --check pin-table "
      "--check no-allocation --json " +
      (dir / "r.json"));
  EXPECT_EQ(run.code, 1) << run.output;
  std::ifstream file(dir / "r.json");
  const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The comma ends the number, so a seed of 50 would not match.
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
  // in-place is accepted in the combination above, so rude is the part that is refused, yet the
  // message quotes the whole argument. The exit code is 2, for a bad command line, and not 1, for
  // a failed check.
  const ModhostRun unknown("validate ./gainmodule.so --host in-place+rude");
  EXPECT_EQ(unknown.code, 2) << unknown.output;
  EXPECT_TRUE(unknown.Says("--host: 'in-place+rude' is no host behaviour")) << unknown.output;
}

TEST(ValidateCommand, ChecksMakeTheirObjectsUnderTheHostGiven) {
  // The module writes every pin record's reserved field: only a host that
  // pre-fills the records can tell.
  const std::string module = "validate ./gain_clears_reserved.so --level 1 --seed 3 ";
  for (const char* check : {"open-close", "many-objects", "threads", "status-order"}) {
    const ModhostRun polite(module + "--check " + check + " --host polite");
    EXPECT_EQ(polite.code, 0) << polite.output;
    const ModhostRun prefilled(module + "--check " + check + " --host prefilled-records");
    EXPECT_EQ(prefilled.code, 1) << prefilled.output;
    EXPECT_TRUE(prefilled.Says("FAIL  " + std::string(check) + " ")) << prefilled.output;
    EXPECT_TRUE(prefilled.Says("wrote the record's reserved field (host: prefilled-records)\n"))
        << prefilled.output;
  }
}

TEST(ValidateCommand, QuietPrintsOnlyFailingChecksAndTheSummary) {
  const ModhostRun pass("validate ./gainmodule.so --seed 1 -q --check description --check exports");
  EXPECT_EQ(pass.code, 0) << pass.output;
  EXPECT_EQ(pass.output.find("PASS"), std::string::npos) << pass.output;
  EXPECT_TRUE(pass.Says("\n2 passed, 0 failed, 0 skipped\n")) << pass.output;
}

// A host shows a module's name, id, help and pin labels in its menus: control
// characters there fail, with the text escaped in the message.
TEST(ValidateCommand, ControlCharactersInTheModulesTextsFail) {
  const ModhostRun run(
      "validate ./gain_control_text.so --seed 1 --check description --check pin-labels");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(run.Says("FAIL  description ")) << run.output;
  EXPECT_TRUE(run.Says("the id holds control characters: 'Test_Gain\\e]0;title\\x07'"))
      << run.output;
  EXPECT_TRUE(run.Says("FAIL  pin-labels ")) << run.output;
  EXPECT_TRUE(run.Says("pin 0's label holds control characters: 'In\\e[2J'")) << run.output;
  // The help's line breaks are no fault.
  const ModhostRun clean(
      "validate ./gainmodule.so --seed 1 --check description --check pin-labels");
  EXPECT_EQ(clean.code, 0) << clean.output;
}

TEST(ValidateCommand, AGarbageBlockFailsTheScanInProcessToo) {
  const ModhostRun run("validate ./garbage_block.so --seed 1 --in-process --json -", "", true);
  EXPECT_EQ(run.code, 1) << run.output << run.errors;
  EXPECT_TRUE(run.errors.find("FAIL  scan ") != std::string::npos) << run.errors;
  EXPECT_EQ(run.output.rfind("{\n  \"module\": \"./garbage_block.so\",\n  \"id\": null,", 0), 0u)
      << run.output;
  EXPECT_EQ(run.output.substr(run.output.size() - 6), "  ]\n}\n") << run.output;
}

TEST(ValidateCommand, TheScanPayloadGivesIdAndName) {
  using Identity = std::pair<std::string, std::string>;
  EXPECT_EQ(ValidateCommand::ScanIdentity(std::string("Id\0Name", 7)), Identity("Id", "Name"));
  EXPECT_EQ(ValidateCommand::ScanIdentity(std::string("Id\0", 3)), Identity("Id", ""));
  EXPECT_EQ(ValidateCommand::ScanIdentity("IdOnly"), Identity("IdOnly", ""));
}

}  // namespace
