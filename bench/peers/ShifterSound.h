// The shifter test cases and how their outputs are measured: the built-in
// test signals, and for each output the strongest line, its error in cents,
// the energy within +/-20 Hz of the target(s) against the total, and the
// latency. Shared by every program that measures how a shifter sounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AudioProcessor.h"

class ShifterSound {
 public:
  static constexpr double kLeadIn = 0.25;  // seconds of silence before each signal
  static constexpr int32_t kCall = 64;     // samples a call the outputs are rendered in

  struct Case {
    std::string name;  // for the table
    std::string slug;
    bool phrase;
    double hz;  // sine frequency (0 for the phrase)
    double semitones;
  };

  struct Measure {
    double target_hz = 0.0;
    double peak_hz = 0.0;
    double cents = 0.0;  // signed for a sine; mean |error| over the notes for the phrase
    double worst_cents = 0.0;
    double band_db = 0.0;     // energy within +/-20 Hz of the target(s) against the total
    double outside_db = 0.0;  // energy elsewhere against the total
    long latency = -1;
  };

  // Sines at 433.33 Hz (fitted to a 60 ms window) and 440 Hz shifted by +7,
  // +12 and -12 semitones, then the phrase at +7.
  static std::vector<Case> Cases();
  static std::vector<float> Input(const Case& c);
  // The output of `voice` for `in`, in calls of kCall samples.
  static std::vector<float> Render(AudioProcessor& voice, const std::vector<float>& in);
  // `out` is the output for `in`, the input of case `c`.
  static Measure Analyse(const Case& c, const std::vector<float>& in,
                         const std::vector<float>& out);
};
