// Times rows of work in repetitions interleaved at random: in every round each
// row runs once, in a fresh random order, so that a change of load or clock
// touches all rows alike. One repetition repeats the row's pass until the
// minimum time has passed and keeps the time per pass. The clock is
// std::chrono::steady_clock, wall time, the same clock on every target (under
// wine it is the Linux monotonic clock). The same program built for each
// target times the same rows the same way, so figures compare across targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One row's work: made (and warmed up) outside the timing; Pass is timed.
class TimedWork {
 public:
  virtual ~TimedWork() = default;
  virtual void Pass() = 0;
  // Figures that describe the work, written beside the times.
  virtual std::vector<std::pair<std::string, double>> Counters() const { return {}; }
};

class RepeatedTiming {
 public:
  using Maker = std::function<std::unique_ptr<TimedWork>()>;
  // remake: make the work anew for every repetition (large sets of voices,
  // which would not all fit in memory at once); otherwise it is made once.
  void Add(const std::string& name, const std::string& kind, Maker make, bool remake);
  // Runs each row whose name contains `filter` `repetitions` times. A row whose
  // making throws keeps the error and is not timed again.
  void Run(int repetitions, double min_seconds, uint32_t seed, const std::string& filter);
  // Writes the rows run as JSON: {"context": {...}, "rows": [...]}.
  void WriteJson(std::FILE* out,
                 const std::vector<std::pair<std::string, std::string>>& context) const;
  std::vector<std::string> Names() const;

 private:
  struct Row {
    std::string name;
    std::string kind;
    Maker make;
    bool remake = false;
    bool selected = false;
    std::unique_ptr<TimedWork> work;
    std::vector<double> seconds_per_pass;
    std::vector<int64_t> passes;
    std::vector<std::pair<std::string, double>> counters;
    std::string error;
  };
  void RunOnce(Row& row, double min_seconds);
  std::vector<Row> m_rows;
};
