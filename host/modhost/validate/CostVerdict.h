// The verdict of a check whose evidence is the cost of subnormal numbers, from
// three things measured: what this CPU charges for subnormal arithmetic
// (SubnormalPenalty), the module's worst time ratio, and the status flags of
// its calls (how many met a subnormal operand, how many made a subnormal
// result; CallProbe).
//
// - No call raised a flag: no subnormal ever reached the module's arithmetic,
//   so no CPU can charge it. A pass, on every CPU, whatever the time.
// - Flags raised, and the CPU pays: the time decides; over the limit fails.
//   A module that only converts a subnormal (to double and back) raises the
//   flags too, but costs next to nothing, and passes.
// - Flags raised, and the CPU computes on subnormals at full speed: the time
//   shows nothing here, and the flags alone cannot tell a conversion from a
//   computation. The check cannot judge: a skip, naming the counts.
#pragma once

#include <cstdint>
#include <string>

#include "CheckResult.h"

class CostVerdict {
 public:
  static constexpr double kLimit = 2.0;  // the module's time ratio allowed

  struct Evidence {
    double cpu_ratio = 0.0;   // SubnormalPenalty::Ratio()
    double cost_ratio = 0.0;  // the module's worst time ratio
    int64_t calls = 0;        // calls watched for the flags; 0: none read
    int64_t operand_calls = 0;
    int64_t result_calls = 0;
  };

  static CostVerdict Judge(const Evidence& evidence);

  CheckResult::Outcome Outcome() const { return m_outcome; }
  // "this CPU pays 24.31x for subnormal arithmetic", or "... at full speed (0.98x)".
  const std::string& Cpu() const { return m_cpu; }
  // What the flags say, with the counts.
  const std::string& Flags() const { return m_flags; }
  // The check's result: `subject` ("subnormal input") costs `worst` (the
  // time ratio with where it was measured), with the CPU and the flags.
  CheckResult Result(const std::string& subject, const std::string& worst) const;

 private:
  CheckResult::Outcome m_outcome = CheckResult::Outcome::kPass;
  bool m_flags_clear = false;
  std::string m_cpu, m_flags;
};
