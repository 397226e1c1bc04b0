#include "Module.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "SEPin.h"
#include "ShifterParameters.h"

namespace {

// The host tells module blocks apart by this constant; the limiter has its own.
constexpr uint32_t kSignature = 0x53455053;

// Shared by every object of the library; every open rewrites them with the
// same values, since all objects of one host run at its one sample rate.
// Samples per 10 ms: a stored pin value of 1.0 shows as 10 V, read as 10 ms
// (441 samples at 44.1 kHz); the range's top, 1000 ms, is 100.0 stored.
ShifterParameters::Factors g_factors = ShifterParameters::FactorsFor(44100.0);

// A pin's buffer at the call's first sample; a pin the host does not hold
// has no buffer, and stays without one.
const float* At(const float* buffer, int32_t start) {
  return buffer != nullptr ? buffer + start : nullptr;
}

}  // namespace

const SEPinRow<Module> Module::kPinTable[PN_COUNT] = {
    {"Audio", DR_IN, DT_FSAMPLE, SEWrite("0"), kSEKeepText, SEWriteFlags(IO_AUDIO_HINT),
     &Module::audio_in},
    {"Pre-Delay (ms)", DR_IN, DT_FSAMPLE, SEWrite("0.000"), SEWrite("1000,0,1000,0"), kSEKeepFlags,
     &Module::predelay_in},
    {"Pitch Shift", DR_IN, DT_FSAMPLE, SEWrite("0.000"), SEWrite("2,-3,2,-3"), kSEKeepFlags,
     &Module::pitch_in},
    {"Feedback (+/-10)", DR_IN, DT_FSAMPLE, SEWrite("0.000"), kSEKeepText, kSEKeepFlags,
     &Module::feedback_in},
    {"Window (ms)", DR_IN, DT_FSAMPLE, SEWrite("60.000"), SEWrite("300,1,300,1"), kSEKeepFlags,
     &Module::window_in},
    {"Out", DR_OUT, DT_FSAMPLE, kSEKeepText, kSEKeepText, kSEKeepFlags, &Module::audio_out},
    {"System", DR_IN, DT_LIST, SEWrite("0"), SEWrite("Bypass,A,B,C,D"), kSEKeepFlags,
     &Module::system},
    {"Wave Quality", DR_IN, DT_LIST, SEWrite("1"), SEWrite("Low,High"), kSEKeepFlags,
     &Module::wave_quality},
    {"Pitch Shift Mode", DR_IN, DT_LIST, SEWrite("1"), SEWrite("Octave,Semitone,Ratio"),
     kSEKeepFlags, &Module::pitch_mode},
    {"Active", DR_IN, DT_LIST, SEWrite("0"), SEWrite("OFF,ON"), kSEKeepFlags, &Module::active},
    {"Midi_to_CV:Mono Mode(Poly Reset)", DR_IN, DT_LIST, SEWrite("0"), SEWrite("On=1,Off=0"),
     kSEKeepFlags, &Module::mono_mode},
    {"Midi_to_CV:Gate(Poly Reset)", DR_IN, DT_FSAMPLE, SEWrite("0"), kSEKeepText, kSEKeepFlags,
     &Module::gate_in},
};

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
      active(ACTIVE_OFF),
      system(SYS_BYPASS),
      pitch_mode(PM_SEMITONE),
      mono_mode(MONO_OFF) {}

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
  g_factors = ShifterParameters::FactorsFor(SampleRate());
  FreeDelayLine();
  m_phase = 0.5;
  mono_mode = MONO_OFF;
  m_reset_armed = 0;
  m_last_out = 0.0f;
}

void Module::OnResume() {
  SEModule_base::OnResume();
  if (mono_mode != MONO_OFF) m_reset_armed = -1;
}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
  return SEDescribePin(kPinTable, *this, index, properties);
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
      m_pitch_scale = ShifterParameters::PitchScale(pitch_mode);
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
  if (active == ACTIVE_OFF) {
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
  if (active == ACTIVE_OFF || system < 0 || system >= SYS_COUNT) return;
  if (system != SYS_BYPASS && m_buffer == nullptr) {
    // A shifting routine never runs on a missing line: picked before Active's
    // own status has allocated it, or after the allocation failed.
    SelectProcess(kProcessTable[RT_SILENCE]);
    SendOutStatus(STATUS_ONCE);
    return;
  }
  SelectProcess(kProcessTable[RT_BYPASS + system]);
  // After that silence the output streams again (Bypass, or a system once the
  // line is there): the host hears so, and only then.
  if (m_out_status == STATUS_ONCE) SendOutStatus(STATUS_RUN);
}

void Module::GateChanged(SEPin* pin) {
  if (mono_mode != MONO_OFF && m_reset_armed == 0) return;
  // Not above zero (NaN included): no reset.
  if (!(pin->ValueNow() > 0.0f)) return;
  m_reset_armed = 0;
  m_last_out = 0.0f;
  if (active != ACTIVE_OFF && m_buffer != nullptr)
    std::fill(m_buffer, m_buffer + kLineCells + 1, 0.0f);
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

void Module::ProcessSilence(int32_t start, int32_t count) {
  CountDownToSleep(m_sleep_count, count);
  std::fill(audio_out + start, audio_out + start + count, 0.0f);
}

void Module::ProcessBypass(int32_t start, int32_t count) {
  if (m_audio_status == STATUS_ONCE) CountDownToSleep(m_sleep_count, count);
  // A byte copy: NaN payloads and signed zeros arrive as they left.
  std::memmove(audio_out + start, audio_in + start, static_cast<size_t>(count) * sizeof(float));
}

void Module::ProcessA(int32_t start, int32_t count) {
  Shift<DualWindowShifter::SystemA>(start, count);
}
void Module::ProcessB(int32_t start, int32_t count) {
  Shift<DualWindowShifter::SystemB>(start, count);
}
void Module::ProcessC(int32_t start, int32_t count) {
  Shift<DualWindowShifter::SystemC>(start, count);
}
void Module::ProcessD(int32_t start, int32_t count) {
  Shift<DualWindowShifter::SystemD>(start, count);
}

DualWindowShifter::Taps Module::UpdateParameters(int32_t start) {
  const ShifterParameters::Fields fields{m_predelay_status,  m_pitch_status, m_window_status,
                                         m_predelay_samples, m_rate,         m_window_samples,
                                         m_window_len,       m_phase_inc};
  const ShifterParameters::Values values{At(predelay_in, start), At(pitch_in, start),
                                         At(window_in, start), pitch_mode == PM_RATIO,
                                         m_pitch_scale};
  return ShifterParameters::TapsForCall(fields, values, g_factors);
}

template <class Weights>
void Module::Shift(int32_t start, int32_t count) {
  if (m_buffer == nullptr) {
    // Not reached while the pin handling keeps this routine from being current
    // without a line; silence rather than a read through null.
    std::fill(audio_out + start, audio_out + start + count, 0.0f);
    return;
  }
  const double feedback = feedback_in[start];
  const DualWindowShifter::Taps taps = UpdateParameters(start);
  DualWindowShifter::State state{m_buffer, static_cast<uint32_t>(m_write_pos), m_phase, m_last_out};
  DualWindowShifter::Process<Weights>(state, taps, audio_in + start, audio_out + start, count,
                                      feedback, wave_quality != WQ_LOW);
  m_write_pos = static_cast<int32_t>(state.write_pos);
  m_phase = state.phase;
  m_last_out = state.last_out;
}
