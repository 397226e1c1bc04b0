/*
 * Combines the CPU's subnormal penalty, the module's worst time ratio and its status-flag counts
 * into pass, fail or skip, with text to explain it. Judge fixes the outcome and both descriptions
 * once; Result only joins them to the caller's subject and worst case.
 */
#include "CostVerdict.h"

#include <cstdio>

#include "SubnormalPenalty.h"

namespace {

std::string Ratio(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

std::string Of(int64_t n, int64_t calls) {
  return std::to_string(n) + " of " + std::to_string(calls) + " calls";
}

}  // namespace

CostVerdict CostVerdict::Judge(const Evidence& e) {
  CostVerdict v;
  const bool pays = e.cpu_ratio >= SubnormalPenalty::kPaysFrom;
  v.m_cpu =
      pays ? "this CPU pays " + Ratio(e.cpu_ratio) + " for subnormal arithmetic"
           : "this CPU computes on subnormal numbers at full speed (" + Ratio(e.cpu_ratio) + ")";
  // Zero counts are evidence only if calls were watched. With calls == 0 this stays false, and the
  // outcome rests on the CPU and the time.
  v.m_flags_clear = e.calls > 0 && e.operand_calls == 0 && e.result_calls == 0;
  if (e.calls == 0) {
    v.m_flags = "no status flags were read";
  } else if (v.m_flags_clear) {
    v.m_flags = "the module's arithmetic met no subnormal number in any of " +
                std::to_string(e.calls) + " calls (denormal and underflow flags clear)";
  } else {
    v.m_flags = "the module's arithmetic met subnormal operands in " +
                Of(e.operand_calls, e.calls) + " and made subnormal results in " +
                Of(e.result_calls, e.calls);
  }
  // Clear flags are tested before the time, so a ratio of 3.0 still passes when no call met a
  // subnormal.
  if (v.m_flags_clear) {
    v.m_outcome = CheckResult::Outcome::kPass;
  } else if (pays) {
    // The limit itself is allowed: 2.00 passes, and anything above it fails.
    v.m_outcome = e.cost_ratio > kLimit ? CheckResult::Outcome::kFail : CheckResult::Outcome::kPass;
  } else {
    v.m_outcome = CheckResult::Outcome::kSkip;
  }
  return v;
}

CheckResult CostVerdict::Result(const std::string& subject, const std::string& worst) const {
  switch (m_outcome) {
    case CheckResult::Outcome::kFail:
      return CheckResult::Fail(subject + " costs " + worst + "; " + m_cpu + "; " + m_flags);
    case CheckResult::Outcome::kSkip:
      return CheckResult::Skip("cannot judge: " + m_cpu +
                               "; the cost cannot be measured here, and " + m_flags + "; worst " +
                               worst);
    case CheckResult::Outcome::kPass:
      break;
  }
  // Both kinds of pass arrive here; this one did not depend on the time, and its text says so.
  if (m_flags_clear) {
    return CheckResult::Pass(m_flags + ", so no CPU charges it; worst " + worst + "; " + m_cpu);
  }
  return CheckResult::Pass("worst " + worst + "; " + m_cpu + "; " + m_flags);
}
