/*
 * Picks a limit from the sorted magnitudes of the input and reports how often the input exceeds a
 * given limit; both count a sample as over only when strictly above.
 */
#include "ShareOver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

float ShareOver::Limit(const std::vector<float>& input, int percent) {
  std::vector<float> magnitudes;
  for (float x : input) magnitudes.push_back(std::fabs(x));
  std::sort(magnitudes.begin(), magnitudes.end());
  if (percent <= 0) return magnitudes.back();
  // One float step below the smallest magnitude puts that sample over too; with zeros present only
  // a negative limit does so.
  if (percent >= 100)
    return magnitudes.front() > 0.0f ? std::nextafter(magnitudes.front(), 0.0f) : -1e-30f;
  // For 1000 samples at 30 percent this is index 700, leaving 299 above if no magnitudes tie.
  const size_t below = magnitudes.size() * static_cast<size_t>(100 - percent) / 100;
  return magnitudes[std::min(below, magnitudes.size() - 1)];
}

std::string ShareOver::Describe(const std::vector<float>& input, float limit) {
  size_t samples = 0;
  size_t groups = 0;
  size_t stretches = 0;
  // A short last group or stretch counts as one, matching the ceil below: 18 samples make 5 groups
  // and 2 stretches.
  for (size_t start = 0; start < input.size(); start += 16) {
    bool stretch = false;
    for (size_t g = start; g < std::min(start + 16, input.size()); g += 4) {
      bool group = false;
      for (size_t i = g; i < std::min(g + 4, input.size()); ++i) {
        const bool over = std::fabs(input[i]) > limit;
        samples += over;
        group = group || over;
      }
      groups += group;
      stretch = stretch || group;
    }
    stretches += stretch;
  }
  const double n = static_cast<double>(input.size());
  char text[128];
  std::snprintf(text, sizeof text, "%.9g %.2f %.2f %.2f", static_cast<double>(limit) * 10.0,
                100.0 * samples / n, 100.0 * groups / std::ceil(n / 4.0),
                100.0 * stretches / std::ceil(n / 16.0));
  return text;
}
