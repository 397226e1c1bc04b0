/*
 * Collects named rows, times them in shuffled rounds and prints the results as JSON. Add stores
 * only a maker; the work is built on the row's first turn in Run, then either kept for later
 * rounds or dropped after each one. RunOnce appends one time and one pass count per repetition to
 * the row, which WriteJson later reads, so Run comes between Add and WriteJson.
 */
#include "RepeatedTiming.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <random>

#include "EscapedText.h"

namespace {

std::string JsonNumber(double x) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(x)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", x);
  return text;
}

}  // namespace

void RepeatedTiming::Add(const std::string& name, const std::string& kind, Maker make,
                         bool remake) {
  Row row;
  row.name = name;
  row.kind = kind;
  row.make = std::move(make);
  row.remake = remake;
  m_rows.push_back(std::move(row));
}

std::vector<std::string> RepeatedTiming::Names() const {
  std::vector<std::string> names;
  for (const Row& row : m_rows) names.push_back(row.name);
  return names;
}

void RepeatedTiming::RunOnce(Row& row, double min_seconds) {
  if (!row.error.empty()) return;
  try {
    // Made before the clock starts, so construction and warm-up stay out of the time. Work kept
    // from an earlier round is used again.
    if (!row.work) row.work = row.make();
  } catch (const std::exception& error) {
    row.error = error.what();
    return;
  }
  using Clock = std::chrono::steady_clock;
  int64_t passes = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0.0;
  // At least one pass runs even with a minimum of 0, so the division below is sound. Passes of 15
  // ms against a minimum of 40 ms run three times and store 45 / 3 = 15 ms.
  do {
    row.work->Pass();
    ++passes;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < min_seconds);
  row.seconds_per_pass.push_back(elapsed / static_cast<double>(passes));
  row.passes.push_back(passes);
  // Read before the reset below, since the work itself supplies them; each repetition replaces the
  // previous figures.
  row.counters = row.work->Counters();
  if (row.remake) row.work.reset();
}

void RepeatedTiming::Run(int repetitions, double min_seconds, uint32_t seed,
                         const std::string& filter) {
  // These pointers reach into m_rows, so no row may be added while Run is going on.
  std::vector<Row*> order;
  for (Row& row : m_rows) {
    row.selected = filter.empty() || row.name.find(filter) != std::string::npos;
    if (row.selected) order.push_back(&row);
  }
  std::mt19937 random(seed);
  for (int r = 0; r < repetitions; ++r) {
    // The shuffle starts from the last round's order and the generator carries on, so the one seed
    // settles the whole sequence of rounds.
    std::shuffle(order.begin(), order.end(), random);
    for (Row* row : order) RunOnce(*row, min_seconds);
    std::fprintf(stderr, "\rrepetition %d of %d done", r + 1, repetitions);
  }
  std::fprintf(stderr, "\n");
  for (Row* row : order) row->work.reset();
}

void RepeatedTiming::WriteJson(
    std::FILE* out, const std::vector<std::pair<std::string, std::string>>& context) const {
  std::fprintf(out, "{\"context\": {");
  for (size_t i = 0; i < context.size(); ++i) {
    std::fprintf(out, "%s%s: %s", i ? ", " : "", EscapedText::Json(context[i].first).c_str(),
                 EscapedText::Json(context[i].second).c_str());
  }
  std::fprintf(out, "},\n\"rows\": [");
  bool first = true;
  for (const Row& row : m_rows) {
    // Rows come out in the order they were added, not the order they ran. As some are skipped, a
    // flag rather than the index decides the comma.
    if (!row.selected) continue;
    std::fprintf(out, "%s\n{\"name\": %s, \"kind\": %s, \"error\": %s, \"seconds_per_pass\": [",
                 first ? "" : ",", EscapedText::Json(row.name).c_str(),
                 EscapedText::Json(row.kind).c_str(), EscapedText::Json(row.error).c_str());
    first = false;
    for (size_t i = 0; i < row.seconds_per_pass.size(); ++i) {
      std::fprintf(out, "%s%s", i ? ", " : "", JsonNumber(row.seconds_per_pass[i]).c_str());
    }
    std::fprintf(out, "], \"passes\": [");
    for (size_t i = 0; i < row.passes.size(); ++i) {
      std::fprintf(out, "%s%lld", i ? ", " : "", static_cast<long long>(row.passes[i]));
    }
    std::fprintf(out, "], \"counters\": {");
    for (size_t i = 0; i < row.counters.size(); ++i) {
      std::fprintf(out, "%s%s: %s", i ? ", " : "", EscapedText::Json(row.counters[i].first).c_str(),
                   JsonNumber(row.counters[i].second).c_str());
    }
    std::fprintf(out, "}}");
  }
  std::fprintf(out, "\n]}\n");
}
