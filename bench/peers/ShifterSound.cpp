/*
 * Plays sines and a phrase through a shifter and measures the pitch error, the share of energy
 * near the expected frequencies and the delay of the onset. A case goes through Input and Render,
 * and Analyse then takes it with both signals. A sine is judged on one long steady stretch, the
 * phrase note by note, after its latency has shown where the notes lie in the output.
 */
#include "ShifterSound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Onset.h"
#include "Periodogram.h"
#include "TestSignal.h"

namespace {

constexpr double kRate = TestSignal::kRate;
constexpr double kLeadIn = ShifterSound::kLeadIn;
constexpr double kTone = 3.0;
constexpr double kBand = 20.0;

// Turns the share inside the bands into the share outside: -10 dB is 0.1 inside, so 0.9 or about
// -0.46 dB outside. The floor stops at -300 dB and keeps rounding from passing zero or less to the
// logarithm.
double Outside(double band_db) {
  return 10.0 * std::log10(std::max(1.0 - std::pow(10.0, band_db / 10.0), 1e-30));
}

double Cents(double hz, double target) {
  return 1200.0 * std::log2(hz / target);
}

// Each signal is held against half its own steady RMS, so a change of level in the shifter does
// not by itself count as delay. Returns -1 when either onset is not found.
long Latency(const std::vector<float>& in, const std::vector<float>& out, size_t steady_from,
             size_t steady_n) {
  const size_t lead = static_cast<size_t>(kLeadIn * kRate) - 256;
  const long in_onset =
      Onset::Find(in.data(), in.size(), lead, Onset::Rms(in.data() + steady_from, steady_n), 0.5);
  const long out_onset = Onset::Find(out.data(), out.size(), lead,
                                     Onset::Rms(out.data() + steady_from, steady_n), 0.5);
  if (in_onset < 0 || out_onset < 0) return -1;
  return out_onset - in_onset;
}

}  // namespace

std::vector<ShifterSound::Case> ShifterSound::Cases() {
  // 13 periods in the 1323-sample tap spacing of a 60 ms window at 44.1 kHz.
  const double fitted = kRate * 13.0 / 1323.0;
  std::vector<Case> cases;
  // The fitted tone is 433.33 Hz at 44.1 kHz; 440 Hz makes 13.2 periods in the same spacing, so
  // the taps are a fifth of a period out of step.
  for (double hz : {fitted, 440.0}) {
    for (double st : {7.0, 12.0, -12.0}) {
      char name[64];
      char slug[64];
      std::snprintf(name, sizeof name, "sine %.2f Hz, %+g st", hz, st);
      std::snprintf(slug, sizeof slug, "sine%.0f_%+g", hz, st);
      cases.push_back({name, slug, false, hz, st});
    }
  }
  cases.push_back({"phrase, +7 st", "phrase_+7", true, 0.0, 7.0});
  return cases;
}

std::vector<float> ShifterSound::Render(AudioProcessor& p, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  for (size_t pos = 0; pos < in.size(); pos += kCall) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(kCall, in.size() - pos));
    p.Process(in.data() + pos, out.data() + pos, n);
  }
  return out;
}

std::vector<float> ShifterSound::Input(const Case& c) {
  if (c.phrase)
    return TestSignal::Phrase(kLeadIn + TestSignal::PhraseLength() + 0.75, 0.5, kLeadIn);
  return TestSignal::Sine(c.hz, kLeadIn, kTone, 0.5);
}

ShifterSound::Measure ShifterSound::Analyse(const Case& c, const std::vector<float>& in,
                                            const std::vector<float>& out) {
  Measure m;
  const double ratio = std::pow(2.0, c.semitones / 12.0);
  if (!c.phrase) {
    // At 44.1 kHz the stretch runs from 1.0 s to about 2.49 s, and the input and output must both
    // reach that far.
    const size_t from = static_cast<size_t>(1.0 * kRate);
    const size_t n = 65536;
    const Periodogram spectrum(out.data() + from, n, n, kRate);
    m.target_hz = c.hz * ratio;
    if (spectrum.Total() <= 0.0) return m;
    m.peak_hz = spectrum.PeakHz(20.0, 20000.0);
    m.cents = Cents(m.peak_hz, m.target_hz);
    m.worst_cents = std::fabs(m.cents);
    m.band_db = spectrum.BandShareDb({m.target_hz}, kBand);
    m.outside_db = Outside(m.band_db);
    m.latency = Latency(in, out, from, n);
    return m;
  }
  // The phrase: latency from the first note, then each note's middle part,
  // found that much later in the output.
  const size_t lead = static_cast<size_t>(kLeadIn * kRate);
  const size_t phrase_n = static_cast<size_t>(TestSignal::PhraseLength() * kRate);
  m.latency = Latency(in, out, lead, phrase_n);
  // Also turns the -1 of a missing onset into no shift.
  const long shift = std::max(0L, m.latency);
  double share = 0.0;
  double sum_cents = 0.0;
  int notes = 0;
  for (const Note& note : TestSignal::PhraseNotes()) {
    const size_t from =
        lead + static_cast<size_t>(shift) + static_cast<size_t>((note.start + 0.06) * kRate);
    const size_t n = static_cast<size_t>(0.22 * kRate);
    if (from + n > out.size()) break;
    const Periodogram spectrum(out.data() + from, n, 16384, kRate);
    // A silent note is left out of the averages instead of counting as an error.
    if (spectrum.Total() <= 0.0) continue;
    const double target = note.hz * ratio;
    const double error = Cents(spectrum.PeakHz(20.0, 20000.0), target);
    sum_cents += std::fabs(error);
    m.worst_cents = std::max(m.worst_cents, std::fabs(error));
    std::vector<double> bands;
    // A target of 6000 Hz at 44.1 kHz gets three bands, as its fourth harmonic lies above half the
    // rate.
    for (int h = 1; h <= 4 && h * target < kRate / 2; ++h) bands.push_back(h * target);
    // Shares are averaged as power, not in dB: -10 and -20 dB give 0.055, about -12.6 dB.
    share += std::pow(10.0, spectrum.BandShareDb(bands, kBand) / 10.0);
    ++notes;
  }
  if (notes > 0) {
    // The mean of absolute errors, so sharp and flat notes do not cancel; for a sine the value
    // keeps its sign.
    m.cents = sum_cents / notes;
    m.band_db = 10.0 * std::log10(std::max(share / notes, 1e-30));
    m.outside_db = Outside(m.band_db);
  }
  m.target_hz = TestSignal::PhraseNotes().front().hz * ratio;
  return m;
}
