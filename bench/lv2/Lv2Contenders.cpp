/*
 * Builds the table of plug-ins to compare, turning one limit into the number each limiter's port
 * expects. A caller passes the limit in full scale and gets back entries holding a URI, the port
 * values to set by symbol, the bundles to search and two flags. Nothing is loaded here, so an
 * entry may name a plug-in that is not installed.
 */
#include "Lv2Contenders.h"

#include <algorithm>
#include <cmath>

// The same setting takes different numbers by plug-in: a limit of 0.5 goes to Softclamp as 5 and
// to its CV form as 0.5, and the +7 semitones are 7 or 0.7. amPitchshift takes a frequency ratio,
// 2^(7/12) or about 1.498.
std::vector<Lv2Contender> Lv2Contenders::List(float limit) {
  // Full scale to dBFS: 0.5 becomes about -6.02. The limit must be above zero, or the peers get
  // minus infinity or NaN as their threshold.
  const float db = static_cast<float>(20.0 * std::log10(limit));
  const auto ours = Lv2Instance::Bundles::kOurs;
  const auto installed = Lv2Instance::Bundles::kInstalled;
  return {
      {kShifterGroup,
       "Varipitch (ours, System A, High)",
       "urn:varipitch-softclamp:varipitch",
       {{"system", 1}, {"pitch", 7}},
       ours,
       true,
       true},
      {kShifterGroup,
       "Varipitch CV (ours, System A, High)",
       "urn:varipitch-softclamp:varipitch-cv",
       {{"system", 1}, {"pitch", 0.7f}},
       ours,
       true,
       true},
      {kShifterGroup,
       "Rubber Band mono",
       "http://breakfastquay.com/rdf/lv2-rubberband#mono",
       {{"semitones", 7}},
       installed,
       false,
       true},
      {kShifterGroup,
       "swh amPitchshift",
       "http://plugin.org.uk/swh-plugins/amPitchshift",
       {{"pitch", static_cast<float>(std::pow(2.0, 7.0 / 12.0))}},
       installed,
       false,
       true},
      {kLimiterGroup,
       "Softclamp (ours)",
       "urn:varipitch-softclamp:softclamp",
       {{"mode", 2}, {"limit", 10.0f * limit}},
       ours,
       true,
       false},
      {kLimiterGroup,
       "Softclamp CV (ours)",
       "urn:varipitch-softclamp:softclamp-cv",
       {{"mode", 2}, {"limit", limit}},
       ours,
       true,
       false},
      {kLimiterGroup,
       "x42 dpl mono",
       "http://gareus.org/oss/lv2/dpl#mono",
       {{"threshold", db}, {"gain", 0}},
       installed,
       false,
       false},
      {kLimiterGroup,
       "swh fastLookaheadLimiter",
       "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter",
       {{"limit", db}},
       installed,
       false,
       false},
      {kLimiterGroup,
       "ZaMaximX2",
       "urn:zamaudio:ZaMaximX2",
       {{"thresh", db}, {"ceil", 0}},
       installed,
       false,
       false},
  };
}

float Lv2Contenders::HalfOver(std::vector<float> x) {
  for (float& v : x) v = std::fabs(v);
  std::nth_element(x.begin(), x.begin() + x.size() / 2, x.end());
  return x[x.size() / 2];
}
