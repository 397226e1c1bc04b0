// What this CPU charges for single-precision arithmetic on subnormal numbers:
// a chain of dependent multiplies and adds whose every operand and result is
// subnormal, timed beside the same chain on normal numbers, with flush-to-zero
// and denormals-are-zero off. Some cores take a slow path for each such
// operation (tens of times the normal cost), others compute them at full speed;
// where they do, the cost of a module's subnormals cannot be measured by time.
#pragma once

class SubnormalPenalty {
 public:
  // From this ratio on the CPU pays: well over the factor of 2 that the cost
  // checks allow a module, so that a module busy with subnormals shows it.
  static constexpr double kPaysFrom = 4.0;

  // The subnormal chain's time over the normal one's, measured once per
  // process (the best of a few repeats of each).
  static double Ratio();
  static bool Pays() { return Ratio() >= kPaysFrom; }
  // A fresh measurement.
  static double Measure();
};
