// The ways a host may differ from the polite one, by name. Each is a choice
// the host contract leaves to the host and a setting of HostOptions; they
// combine, and one name joins several with '+' ("in-place+clock-wrap").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostedModule.h"

struct HostBehaviour {
  const char* name;
  const char* summary;
  void (*apply)(HostOptions& options);

  // Every single behaviour, in a fixed order; the stack offsets only in a
  // build that can call through them (32-bit Windows).
  static const std::vector<HostBehaviour>& All();
  // Applies "name" or "name+name+...": names of All(), "polite" (nothing),
  // or with a number of one's own: fewer-pins-N, more-pins-N,
  // reported-pins-N, statuses-shuffled-N (N picks the order), rate-HZ, stack-N.
  // Returns false for an unknown name, options then as they were.
  static bool Apply(const std::string& names, HostOptions& options);
  // What the options make of the host, as a name Apply takes back: the
  // behaviours joined with '+', "polite" when none.
  static std::string NameOf(const HostOptions& options);
  // A seeded mix: every way in which `options` is still polite turns, with
  // probability one half, to one of its other choices; the same seed gives
  // the same mix.
  static HostOptions Mix(HostOptions options, uint64_t seed);
};
