/*
 * Builds the three outcomes; name and seconds are left for Timed, and Pass relies on kPass being
 * the default.
 */
#include "CheckResult.h"

CheckResult CheckResult::Pass(const std::string& detail) {
  CheckResult r;
  r.detail = detail;
  return r;
}

CheckResult CheckResult::Fail(const std::string& detail) {
  CheckResult r;
  r.outcome = Outcome::kFail;
  r.detail = detail;
  return r;
}

CheckResult CheckResult::Skip(const std::string& detail) {
  CheckResult r;
  r.outcome = Outcome::kSkip;
  r.detail = detail;
  return r;
}
