// The verdict of the cost checks, from every kind of evidence: what the CPU
// charges, the module's time ratio and its calls' status flags.
#include "validate/CostVerdict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using O = CheckResult::Outcome;

struct VerdictCase {
  double cpu_ratio, cost_ratio;
  int64_t calls, operand_calls, result_calls;
  O outcome;
  const char* says;  // in the result's detail
};

TEST(CostVerdict, RestsOnTheFlagsAndOnTheTimeOnlyWhereTheCpuPays) {
  const VerdictCase cases[] = {
      // A CPU that pays: with flags raised, the time decides.
      {25.0, 30.0, 64, 64, 64, O::kFail,
       "subnormal input costs 30.00x (where); this CPU pays "
       "25.00x for subnormal arithmetic; the module's arithmetic "
       "met subnormal operands in 64 of 64 calls and made "
       "subnormal results in 64 of 64 calls"},
      {4.0, 2.01, 10, 0, 3, O::kFail, "made subnormal results in 3 of 10 calls"},
      {25.0, 2.0, 64, 64, 0, O::kPass, "worst 2.00x (where); this CPU pays 25.00x"},
      {25.0, 1.1, 64, 64, 64, O::kPass, "met subnormal operands in 64 of 64 calls"},
      // A CPU at full speed: with flags raised, it cannot judge, whatever the time.
      {1.17, 1.0, 812, 812, 0, O::kSkip,
       "cannot judge: this CPU computes on subnormal numbers at full speed (1.17x); the cost "
       "cannot be measured here, and the module's arithmetic met subnormal operands in 812 of 812 "
       "calls"},
      {3.99, 30.0, 5, 1, 1, O::kSkip, "full speed (3.99x)"},
      {0.98, 2.64, 288, 0, 128, O::kSkip, "made subnormal results in 128 of 288 calls"},
      // No flag raised in any call: a pass on every CPU, whatever the time.
      {25.0, 30.0, 67, 0, 0, O::kPass,
       "the module's arithmetic met no subnormal number in any of 67 calls (denormal and "
       "underflow flags clear), so no CPU charges it; worst 30.00x (where)"},
      {1.0, 30.0, 67, 0, 0, O::kPass, "in any of 67 calls"},
      // No flags read: the time where the CPU pays, else no verdict.
      {25.0, 3.0, 0, 0, 0, O::kFail, "no status flags were read"},
      {25.0, 1.0, 0, 0, 0, O::kPass, "no status flags were read"},
      {1.0, 1.0, 0, 0, 0, O::kSkip, "cannot judge"},
  };
  for (const VerdictCase& c : cases) {
    CostVerdict::Evidence e;
    e.cpu_ratio = c.cpu_ratio;
    e.cost_ratio = c.cost_ratio;
    e.calls = c.calls;
    e.operand_calls = c.operand_calls;
    e.result_calls = c.result_calls;
    const CostVerdict verdict = CostVerdict::Judge(e);
    char worst[32];
    std::snprintf(worst, sizeof worst, "%.2fx (where)", c.cost_ratio);
    const CheckResult result = verdict.Result("subnormal input", worst);
    EXPECT_EQ(verdict.Outcome(), c.outcome) << c.says;
    EXPECT_EQ(result.outcome, c.outcome) << c.says;
    const std::string expected = c.says;
    EXPECT_NE(result.detail.find(expected), std::string::npos) << result.detail;
  }
}

}  // namespace
