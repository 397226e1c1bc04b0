// A limiter's input against its limit: the limit that leaves a given share of
// the samples above it, and how the samples over a limit fall into the loop's
// groups of 4 and stretches of 16.
#pragma once

#include <string>
#include <vector>

class ShareOver {
 public:
  // A limit with about `percent` of the input's samples above it: 0 takes the
  // largest magnitude, 100 one just below the smallest (a tiny negative limit
  // where the input holds zeros), the others the magnitude at that share from
  // the top.
  static float Limit(const std::vector<float>& input, int percent);
  // "volts samples groups stretches": the limit (stored, volts / 10) in volts
  // and the shares (percent) of samples, of groups of 4 and of stretches of
  // 16 (from the first sample on) with a sample above it.
  static std::string Describe(const std::vector<float>& input, float limit);
};
