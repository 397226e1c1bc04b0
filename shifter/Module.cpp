#include "Module.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "SEPin.h"

namespace {

// The host tells module blocks apart by this constant; the limiter has its own.
constexpr uint32_t kSignature = 0x53455053;

// Shared by every object of the library; every open rewrites them with the
// same values, since all objects of one host run at its one sample rate.
float g_predelay_factor = 441.0f;  // samples per 10 ms (pin value 1.0 = 10 V = 1000 ms)
float g_window_factor = 220.5f;    // half of it: W is half the shown window

// MXCSR fields: rounding control and the six exception masks.
constexpr unsigned kRoundingBits = 0x6000;
constexpr unsigned kRoundDown = 0x2000;
constexpr unsigned kAllExceptionsMasked = 0x1F80;

struct PinRow {
  const char* label;
  int32_t direction;
  int32_t datatype;
  const char* default_text;  // null: left as the caller supplied it
  const char* type_detail;   // null: left as the caller supplied it
  bool has_flags;            // false: flags left as the caller supplied them
  uint32_t flags;
};

constexpr PinRow kPinTable[Module::PN_COUNT] = {
    {"Audio", DR_IN, DT_FSAMPLE, "0", nullptr, true, IO_AUDIO_HINT},
    {"Pre-Delay (ms)", DR_IN, DT_FSAMPLE, "0.000", "1000,0,1000,0", false, 0},
    {"Pitch Shift", DR_IN, DT_FSAMPLE, "0.000", "2,-3,2,-3", false, 0},
    {"Feedback (+/-10)", DR_IN, DT_FSAMPLE, "0.000", nullptr, false, 0},
    {"Window (ms)", DR_IN, DT_FSAMPLE, "60.000", "300,1,300,1", false, 0},
    {"Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, false, 0},
    {"System", DR_IN, DT_LIST, "0", "Bypass,A,B,C,D", false, 0},
    {"Wave Quality", DR_IN, DT_LIST, "1", "Low,High", false, 0},
    {"Pitch Shift Mode", DR_IN, DT_LIST, "1", "Octave,Semitone,Ratio", false, 0},
    {"Active", DR_IN, DT_LIST, "0", "OFF,ON", false, 0},
    {"Midi_to_CV:Mono Mode(Poly Reset)", DR_IN, DT_LIST, "0", "On=1,Off=0", false, 0},
    {"Midi_to_CV:Gate(Poly Reset)", DR_IN, DT_FSAMPLE, "0", nullptr, false, 0},
};

// Nearest integer, ties to even, whatever rounding mode the caller runs in
// (x - floor(x) is exact). NaN gives 0 and values past the int32 range stop at
// its ends: every use masks the result into the line anyway.
int32_t RoundToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  double r = std::floor(x);
  const double rest = x - r;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return static_cast<int32_t>(r);
}

// A single conversion instruction; inside the sample loop the rounding mode is
// round-down, so this is the floor. Out of range or NaN it gives INT32_MIN,
// which the caller's masking turns into some cell of the line.
inline int32_t ConvertUnderMode(double x) {
  return _mm_cvtsd_si32(_mm_set_sd(x));
}

// Cross-fade weights of the four systems, f the phase fraction and g = 1 - f,
// for one sample (double) or two at once (__m128d). Powers by repeated squaring.
struct SystemA {
  template <class T>
  static void Weights(T f, T g, T& far_weight, T& near_weight) {
    (void)f;
    const T g2 = g * g;
    const T g4 = g2 * g2;
    far_weight = g;
    near_weight = 1.0 - g4;
  }
};
struct SystemB {
  template <class T>
  static void Weights(T f, T g, T& far_weight, T& near_weight) {
    (void)f;
    const T g2 = g * g;
    const T g4 = g2 * g2;
    const T g8 = g4 * g4;
    const T g16 = g8 * g8;
    far_weight = g4;
    near_weight = 1.0 - g16;
  }
};
struct SystemC {
  template <class T>
  static void Weights(T f, T g, T& far_weight, T& near_weight) {
    far_weight = 1.0 - f * f;
    near_weight = 1.0 - g * g;
  }
};
struct SystemD {
  template <class T>
  static void Weights(T f, T g, T& far_weight, T& near_weight) {
    (void)f;
    const T g2 = g * g;
    const T g4 = g2 * g2;
    const T g8 = g4 * g4;
    const T g16 = g8 * g8;
    const T g32 = g16 * g16;
    far_weight = g8;
    near_weight = 1.0 - g32;
  }
};

}  // namespace

const SEProcessEntry Module::kProcessTable[RT_COUNT] = {
    &SEProcessThunk<&Module::ProcessSilence>, &SEProcessThunk<&Module::ProcessBypass>,
    &SEProcessThunk<&Module::ProcessA>,       &SEProcessThunk<&Module::ProcessB>,
    &SEProcessThunk<&Module::ProcessC>,       &SEProcessThunk<&Module::ProcessD>,
};

Module::Module(HostCallback callback, int32_t host_value)
    : SEModule_base(callback, host_value, kSignature),
      m_buffer(nullptr),
      audio_in(nullptr),
      audio_out(nullptr),
      window_in(nullptr),
      pitch_in(nullptr),
      gate_in(nullptr),
      m_last_out(0.0f),
      feedback_in(nullptr),
      predelay_in(nullptr),
      m_predelay_samples(0),
      m_predelay_status(0),
      m_phase(0.5),
      m_phase_inc(0.0),
      m_rate(0.0),
      m_window_len(0.0),
      m_pitch_scale(10.0f / 12.0f),
      m_write_pos(0),
      m_window_samples(0),
      m_mask(kLineMask),
      m_block_size(0),
      m_sleep_count(0),
      m_reset_armed(0),
      m_pitch_status(0),
      m_window_status(0),
      m_audio_status(STATUS_ONCE),
      m_status_pin(nullptr),
      wave_quality(WQ_HIGH),
      active(0),
      system(SYS_BYPASS),
      pitch_mode(PM_SEMITONE),
      mono_mode(0) {}

Module::~Module() {
  FreeDelayLine();
}

void Module::OnOpen() {
  SEModule_base::OnOpen();
  // No floating-point settings are recorded here: the host may open on one
  // thread and process on another, so each process call saves and restores
  // the settings of the thread that makes it.
  m_block_size = BlockSize();
  // A host that holds fewer pins than described leaves no "Out" to report on;
  // the module then reports nothing rather than reach past its pins.
  m_status_pin = PinCount() > PN_OUT ? PinAt(PN_OUT) : nullptr;
  const double per_10ms = static_cast<double>(SampleRate()) * 0.01;
  g_predelay_factor = static_cast<float>(per_10ms);
  g_window_factor = static_cast<float>(per_10ms * 0.5);
  FreeDelayLine();
  m_phase = 0.5;
  mono_mode = 0;
  m_reset_armed = 0;
  m_last_out = 0.0f;
}

void Module::OnResume() {
  SEModule_base::OnResume();
  if (mono_mode != 0) m_reset_armed = -1;
}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
  if (index < 0 || index >= PN_COUNT) return false;
  void* member = nullptr;
  switch (index) {
    case PN_AUDIO_IN:
      member = &audio_in;
      break;
    case PN_PREDELAY_IN:
      member = &predelay_in;
      break;
    case PN_PITCH_IN:
      member = &pitch_in;
      break;
    case PN_FEEDBACK_IN:
      member = &feedback_in;
      break;
    case PN_WINDOW_IN:
      member = &window_in;
      break;
    case PN_OUT:
      member = &audio_out;
      break;
    case PN_SYSTEM:
      member = &system;
      break;
    case PN_WAVE_QUALITY:
      member = &wave_quality;
      break;
    case PN_PITCH_MODE:
      member = &pitch_mode;
      break;
    case PN_ACTIVE:
      member = &active;
      break;
    case PN_MONO_MODE:
      member = &mono_mode;
      break;
    case PN_GATE_IN:
      member = &gate_in;
      break;
  }
  const PinRow& row = kPinTable[index];
  properties->value_address = member;
  properties->direction = row.direction;
  properties->datatype = row.datatype;
  properties->label = row.label;
  if (row.default_text != nullptr) properties->default_text = row.default_text;
  if (row.type_detail != nullptr) properties->type_detail = row.type_detail;
  if (row.has_flags) properties->flags = row.flags;
  return true;
}

void Module::OnPinStatus(SEPin* pin) {
  // A pin that stops changing still needs its one recompute.
  const int32_t status = pin->Status() == STATUS_STOP ? STATUS_ONCE : pin->Status();
  switch (pin->Index()) {
    case PN_AUDIO_IN:
      m_audio_status = status;
      return;
    case PN_PREDELAY_IN:
      m_predelay_status = status;
      return;
    case PN_PITCH_IN:
      m_pitch_status = status;
      return;
    case PN_WINDOW_IN:
      m_window_status = status;
      return;
    case PN_SYSTEM:
    case PN_WAVE_QUALITY:
      m_phase = 0.5;
      break;
    case PN_PITCH_MODE:
      m_pitch_scale = pitch_mode == PM_OCTAVE ? 10.0f : 10.0f / 12.0f;
      // The rate is recomputed with the new scale; a streaming pitch is anyway.
      if (m_pitch_status == 0) m_pitch_status = STATUS_ONCE;
      return;
    case PN_ACTIVE:
      m_phase = 0.5;
      ActiveChanged();
      break;
    case PN_GATE_IN:
      GateChanged(pin);
      return;
    default:  // Feedback, Out, Mono Mode
      break;
  }
  SelectForSystem();
  m_sleep_count = m_block_size;
}

void Module::ActiveChanged() {
  if (active == 0) {
    FreeDelayLine();
    SelectProcess(kProcessTable[RT_SILENCE]);
    SendOutStatus(STATUS_ONCE);
    return;
  }
  // A repeated ON keeps the line, its contents and its write index.
  if (m_buffer == nullptr) AllocateDelayLine();
  // Without a line the shifting systems stay silent, which SelectForSystem reports.
  const bool shifts = system >= SYS_A && system < SYS_COUNT;
  if (m_buffer != nullptr || !shifts) SendOutStatus(STATUS_RUN);
}

void Module::SelectForSystem() {
  if (active == 0 || system < 0 || system >= SYS_COUNT) return;
  if (system != SYS_BYPASS && m_buffer == nullptr) {
    // A shifting routine never runs on a missing line: picked before Active's
    // own status has allocated it, or after the allocation failed.
    SelectProcess(kProcessTable[RT_SILENCE]);
    SendOutStatus(STATUS_ONCE);
    return;
  }
  SelectProcess(kProcessTable[system + 1]);
  // After that silence the output streams again (Bypass, or a system once the
  // line is there): the host hears so, and only then.
  if (m_out_status == STATUS_ONCE) SendOutStatus(STATUS_RUN);
}

void Module::GateChanged(SEPin* pin) {
  if (mono_mode != 0 && m_reset_armed == 0) return;
  // Not above zero (NaN included): no reset.
  if (!(pin->ValueNow() > 0.0f)) return;
  m_reset_armed = 0;
  m_last_out = 0.0f;
  if (active != 0 && m_buffer != nullptr) std::fill(m_buffer, m_buffer + kLineCells + 1, 0.0f);
}

void Module::SendOutStatus(int32_t status) {
  m_out_status = status;
  if (m_status_pin != nullptr) m_status_pin->SendStatus(SampleClock(), status);
}

void Module::AllocateDelayLine() {
  FreeDelayLine();
  m_mask = kLineMask;
  m_buffer = new (std::nothrow) float[kLineCells + 1]();
  m_write_pos = 0;
}

void Module::FreeDelayLine() {
  delete[] m_buffer;
  m_buffer = nullptr;
}

// The count stops at 0 instead of running on below it: the host may go on
// calling a module that asked to sleep for as long as it likes.
void Module::CountDown(int32_t count) {
  m_sleep_count = m_sleep_count > count ? m_sleep_count - count : 0;
  if (m_sleep_count <= 0) GoToSleep();
}

void Module::ProcessSilence(int32_t start, int32_t count) {
  CountDown(count);
  std::fill(audio_out + start, audio_out + start + count, 0.0f);
}

void Module::ProcessBypass(int32_t start, int32_t count) {
  if (m_audio_status == STATUS_ONCE) CountDown(count);
  // A byte copy: NaN payloads and signed zeros arrive as they left.
  std::memmove(audio_out + start, audio_in + start, static_cast<size_t>(count) * sizeof(float));
}

void Module::ProcessA(int32_t start, int32_t count) {
  Shift<SystemA>(start, count);
}
void Module::ProcessB(int32_t start, int32_t count) {
  Shift<SystemB>(start, count);
}
void Module::ProcessC(int32_t start, int32_t count) {
  Shift<SystemC>(start, count);
}
void Module::ProcessD(int32_t start, int32_t count) {
  Shift<SystemD>(start, count);
}

void Module::UpdateParameters(int32_t start) {
  if (m_predelay_status != 0) {
    if (m_predelay_status == STATUS_ONCE) m_predelay_status = 0;
    m_predelay_samples = RoundToInt32(static_cast<double>(predelay_in[start]) *
                                      static_cast<double>(g_predelay_factor));
  }
  if (m_pitch_status != 0) {
    // A pitch change always recomputes the window too; a pending window
    // recompute then waits for a call without one.
    if (m_pitch_status == STATUS_ONCE) m_pitch_status = 0;
    const double v = pitch_in[start];
    m_rate = pitch_mode == PM_RATIO ? (v - static_cast<double>(0.1f)) * 10.0
                                    : std::pow(2.0, v * static_cast<double>(m_pitch_scale)) - 1.0;
  } else if (m_window_status != 0) {
    if (m_window_status == STATUS_ONCE) m_window_status = 0;
  } else {
    return;
  }
  const double x = static_cast<double>(window_in[start]) * static_cast<double>(g_window_factor);
  m_window_samples = RoundToInt32(x);
  m_window_len = x;
  // A zero window would make the step infinite or NaN, and the phase with it.
  m_phase_inc = x != 0.0 ? -(m_rate / x) : 0.0;
  // Only the phase's fraction is used, so a step of whole turns or more (a
  // tiny window, an extreme pitch) keeps just its fraction (fmod is exact).
  // The running phase then stays within a call's count of turns, far inside
  // the range of the loop's 32-bit floors. Controls in range step less than a
  // turn and are left as they are.
  if (std::fabs(m_phase_inc) >= 1.0 && std::isfinite(m_phase_inc)) {
    m_phase_inc = std::fmod(m_phase_inc, 1.0);
  }
}

template <class Weights>
void Module::Shift(int32_t start, int32_t count) {
  if (m_buffer == nullptr) {
    // Not reached while the pin handling keeps this routine from being current
    // without a line; silence rather than a read through null.
    std::fill(audio_out + start, audio_out + start + count, 0.0f);
    return;
  }
  // The tap spacing of this call is the one before the update: a window change
  // moves it from the next call on, while W changes at once.
  const int32_t spacing = m_window_samples;
  const double feedback = feedback_in[start];
  UpdateParameters(start);

  // The loop's conversions are floors because it runs in round-down, set from
  // the calling thread's own settings (flush-to-zero and the like stay) and
  // put back exactly as found before returning.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr((saved & ~kRoundingBits) | kRoundDown | kAllExceptionsMasked);
  const bool high = wave_quality != WQ_LOW;
  // With the feedback at exactly 0 the line takes the input alone, so a NaN
  // or infinite output does not live on in the line.
  if (feedback != 0.0) {
    if (high) {
      ShiftLoop<Weights, true, true>(start, count, spacing, feedback);
    } else {
      ShiftLoop<Weights, false, true>(start, count, spacing, feedback);
    }
  } else {
    if (high) {
      ShiftLoop<Weights, true, false>(start, count, spacing, feedback);
    } else {
      ShiftLoop<Weights, false, false>(start, count, spacing, feedback);
    }
  }
  _mm_setcsr(saved);
}

// Not inlined, so that none of its arithmetic moves out past the switch of
// the rounding mode around the call.
//
// Each stretch of up to kChunk samples goes in two passes. The first walks the
// phase and works out, per sample, the tap offset k + P, the interpolation
// fraction and the two weights: nothing there depends on the line, so it runs
// two samples to a vector. The second writes and reads the line, one sample
// after the other. Every sample gets the same operations in the same order as
// in a single scalar pass, so the output bits do not change.
template <class Weights, bool kHigh, bool kFeedback>
__attribute__((noinline)) void Module::ShiftLoop(int32_t start, int32_t count, int32_t spacing,
                                                 double feedback) {
  constexpr int32_t kChunk = 64;
  float* const line = m_buffer;
  const float* in = audio_in + start;
  float* out = audio_out + start;
  const uint32_t mask = static_cast<uint32_t>(m_mask);
  const uint32_t predelay = static_cast<uint32_t>(m_predelay_samples);
  const uint32_t space = static_cast<uint32_t>(spacing);
  const double window = m_window_len;
  const double inc = m_phase_inc;
  uint32_t w = static_cast<uint32_t>(m_write_pos);
  double y = m_last_out;
  double t = m_phase - inc;
  const __m128d window_pair = _mm_set1_pd(window);
  const __m128d one_pair = _mm_set1_pd(1.0);
  const __m128i predelay_pair = _mm_set1_epi32(static_cast<int32_t>(predelay));
  uint32_t offsets[kChunk];
  double fractions[kChunk];
  double weights[2 * kChunk];  // per sample: near, far
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t m = count - done < kChunk ? count - done : kChunk;
    // Two samples at a time; the phase itself still steps one sample at a time.
    int32_t j = 0;
    for (; j + 2 <= m; j += 2) {
      const double t0 = t + inc;
      const double t1 = t0 + inc;
      t = t1;
      const __m128d phase = _mm_set_pd(t1, t0);
      const __m128d f = phase - _mm_cvtepi32_pd(_mm_cvtpd_epi32(phase));
      const __m128d x = f * window_pair;
      const __m128i k = _mm_cvtpd_epi32(x);
      // Index sums wrap modulo 2^32 before the mask.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(offsets + j), _mm_add_epi32(k, predelay_pair));
      if (kHigh) _mm_storeu_pd(fractions + j, x - _mm_cvtepi32_pd(k));
      __m128d far_weight;
      __m128d near_weight;
      Weights::Weights(f, one_pair - f, far_weight, near_weight);
      _mm_storeu_pd(weights + 2 * j, _mm_unpacklo_pd(near_weight, far_weight));
      _mm_storeu_pd(weights + 2 * j + 2, _mm_unpackhi_pd(near_weight, far_weight));
    }
    if (j < m) {
      t += inc;
      const double f = t - ConvertUnderMode(t);
      const double x = f * window;
      const int32_t k = ConvertUnderMode(x);
      offsets[j] = static_cast<uint32_t>(k) + predelay;
      if (kHigh) fractions[j] = x - k;
      Weights::Weights(f, 1.0 - f, weights[2 * j + 1], weights[2 * j]);
    }
    for (int32_t n = 0; n < m; ++n) {
      // The write position moves down, so the guard cell after the line always
      // holds the sample one step older than cell kLineMask: an interpolating
      // read there needs no wrap test.
      if (w == 0) line[kLineCells] = line[0];
      w = (w - 1) & mask;
      if (kFeedback) {
        line[w] = static_cast<float>(y * feedback + static_cast<double>(in[n]));
      } else {
        line[w] = in[n];
      }
      const uint32_t a = (offsets[n] + w) & mask;
      const uint32_t b = (a + space) & mask;
      // {near, far}: each tap's cell and, for High, the next one read as a pair.
      __m128d taps;
      if (kHigh) {
        const __m128d near_cells = _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + a))));
        const __m128d far_cells = _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + b))));
        const __m128d first = _mm_unpacklo_pd(near_cells, far_cells);
        const __m128d second = _mm_unpackhi_pd(near_cells, far_cells);
        taps = first + (second - first) * _mm_load1_pd(fractions + n);
      } else {
        taps = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(line + a), _mm_load_ss(line + b)));
      }
      const __m128d weighted = taps * _mm_loadu_pd(weights + 2 * n);
      y = _mm_cvtsd_f64(_mm_unpackhi_pd(weighted, weighted)) + _mm_cvtsd_f64(weighted);
      out[n] = static_cast<float>(y);
    }
    in += m;
    out += m;
  }
  m_write_pos = static_cast<int32_t>(w);
  m_last_out = static_cast<float>(y);
  // The next call starts one step past this call's last sample, so that a call
  // of n samples advances n steps and the split into calls does not show.
  const double next = t + inc;
  const double phase = next - std::floor(next);
  // A NaN or infinite step would otherwise keep the phase NaN for good.
  m_phase = std::isfinite(phase) ? phase : 0.5;
}
