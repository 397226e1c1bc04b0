/*
 * Synthesises the test melody and plain sines as float vectors. Phrase takes its note times and
 * pitches from PhraseNotes, adds up the partials sample by sample and finally scales the whole
 * vector to the wanted peak.
 */
#include "TestSignal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// A3 C#4 E4 A4 B4 A4 E4 C#4, 0.3 s each.
constexpr int kMidi[] = {57, 61, 64, 69, 71, 69, 64, 61};
constexpr double kNoteLength = 0.3;

}  // namespace

std::vector<Note> TestSignal::PhraseNotes() {
  std::vector<Note> notes;
  double t = 0.0;
  for (int midi : kMidi) {
    // Equal temperament around note 69 at 440 Hz: note 57 is twelve below and gives 220 Hz.
    notes.push_back({t, kNoteLength, 440.0 * std::pow(2.0, (midi - 69) / 12.0)});
    t += kNoteLength;
  }
  return notes;
}

double TestSignal::PhraseLength() {
  return kNoteLength * (sizeof kMidi / sizeof kMidi[0]);
}

std::vector<float> TestSignal::Phrase(double seconds, double level, double lead_in) {
  const size_t total = static_cast<size_t>(std::lround(seconds * kRate));
  const size_t lead = static_cast<size_t>(std::lround(lead_in * kRate));
  std::vector<float> out(total, 0.0f);
  const std::vector<Note> notes = PhraseNotes();
  const double ramp = 0.010 * kRate;
  // The partials' levels add up to 1.875, so their sum stays within +/-1.
  const double norm = 1.0 / (1.0 + 0.5 + 0.25 + 0.125);
  const size_t period = static_cast<size_t>(std::lround(PhraseLength() * kRate));
  for (size_t i = lead; i < total; ++i) {
    const size_t k = (i - lead) % period;
    for (const Note& note : notes) {
      const double from = note.start * kRate;
      const double to = from + note.length * kRate;
      // The end is exclusive, so a sample on the border of two notes belongs to the later one.
      if (k < from || k >= to) continue;
      const double t = (k - from) / kRate;
      // The ramps last 441 samples; a note starts at exactly zero, which avoids a click.
      const double envelope = std::min({1.0, (k - from) / ramp, (to - k) / ramp});
      double v = 0.0;
      double a = 1.0;
      for (int h = 1; h <= 4; ++h, a *= 0.5) v += a * std::sin(2.0 * kPi * note.hz * h * t);
      out[i] = static_cast<float>(norm * envelope * v);
    }
  }
  float peak = 0.0f;
  for (float x : out) peak = std::max(peak, std::fabs(x));
  // A lead-in as long as the whole signal leaves only silence, which must not be divided by its
  // peak.
  if (peak > 0.0f) {
    for (float& x : out) x = static_cast<float>(x * (level / peak));
  }
  return out;
}

std::vector<float> TestSignal::Sine(double hz, double lead_in, double seconds, double level) {
  const size_t lead = static_cast<size_t>(std::lround(lead_in * kRate));
  const size_t tone = static_cast<size_t>(std::lround(seconds * kRate));
  // Here the lead-in adds to the length, while in Phrase it is part of `seconds`.
  std::vector<float> out(lead + tone, 0.0f);
  for (size_t i = 0; i < tone; ++i) {
    out[lead + i] = static_cast<float>(level * std::sin(2.0 * kPi * hz * (i / kRate)));
  }
  return out;
}
