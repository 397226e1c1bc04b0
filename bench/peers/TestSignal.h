// The built-in test material, in stored values (volts / 10), at 44.1 kHz.
#pragma once

#include <cstddef>
#include <vector>

struct Note {
  double start;  // seconds from the start of the phrase
  double length;
  double hz;
};

class TestSignal {
 public:
  static constexpr double kRate = 44100.0;
  // A short melody of eight notes, each a tone with three overtones at half
  // the level of the one below, with 10 ms attack and release ramps; scaled
  // to a peak of exactly `level`, `lead_in` seconds of silence first; looped
  // to `seconds`.
  static std::vector<float> Phrase(double seconds, double level, double lead_in);
  static std::vector<Note> PhraseNotes();
  static double PhraseLength();
  // A sine of `hz`, silent for `lead_in` seconds, then `seconds` of tone
  // (from phase 0), peak `level`.
  static std::vector<float> Sine(double hz, double lead_in, double seconds, double level);
};
