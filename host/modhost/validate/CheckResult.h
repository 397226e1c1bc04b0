// What one check of `modhost validate` found: a pass, a failure or a skip,
// with a one-line detail, under the check's name, and the time it took.
#pragma once

#include <chrono>
#include <exception>
#include <string>

struct CheckResult {
  std::string name;
  enum class Outcome { kPass, kFail, kSkip } outcome = Outcome::kPass;
  std::string detail;
  double seconds = 0.0;

  static CheckResult Pass(const std::string& detail);
  static CheckResult Fail(const std::string& detail);
  static CheckResult Skip(const std::string& detail);

  // What run() returns; an exception of the host library fails it.
  template <typename Run>
  static CheckResult Caught(Run run) {
    try {
      return run();
    } catch (const std::exception& error) {
      return Fail(std::string("the host library gave up: ") + error.what());
    }
  }
  // The same, named and timed.
  template <typename Run>
  static CheckResult Timed(const std::string& name, Run run) {
    const auto start = std::chrono::steady_clock::now();
    CheckResult result = Caught(run);
    result.name = name;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
  }
};
