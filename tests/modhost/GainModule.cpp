// A minimal module for modhost's tests: Out = In x Gain (volts). Built once
// as a correct module and once per fault that `modhost validate` and the fuzz
// harness's call checks must catch, chosen by GAIN_FAULT.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "SEGUI_base.h"
#include "SEModuleEntry.h"
#include "SEModule_base.h"
#include "SEPin.h"

#define GAIN_FAULT_NONE 0
#define GAIN_FAULT_WRITES_PAST_RANGE 1
#define GAIN_FAULT_ALLOCATES 2
#define GAIN_FAULT_LEAVES_OUTPUT 3
#define GAIN_FAULT_SLOW_ON_SUBNORMALS 4
#define GAIN_FAULT_CONTROL_TEXT 5     // texts that try to forge modhost's output
#define GAIN_FAULT_NAN_OUTPUT 6       // Out is NaN, whatever comes in
#define GAIN_FAULT_WRITES_LIST 7      // has a list pin, and flips its member in every call
#define GAIN_FAULT_SAME_LABELS 8      // Out is labelled like Gain
#define GAIN_FAULT_LATCHES_NAN 9      // a smoothing state that stays NaN once it is
#define GAIN_FAULT_EXTRA_EXPORT 10    // exports a third function
#define GAIN_FAULT_SHARED_STATE 11    // keeps its smoothing state in one variable for all objects
#define GAIN_FAULT_SUBNORMAL_TAIL 12  // flushes subnormal input; its feedback tail sticks in them
#define GAIN_FAULT_COUNTS_CALLS 13    // counts its calls in one variable for all objects, unguarded
#define GAIN_FAULT_IMPORTS_HELPER 14  // win32: imports a DLL that is not part of Windows
#define GAIN_FAULT_CHANGES_ROUNDING 15   // leaves the caller's rounding mode set toward zero
#define GAIN_FAULT_WRITES_INPUT 16       // writes into the host's In buffer
#define GAIN_FAULT_ONCE_WHILE_MOVING 17  // reports Out static while its smoother still moves
#define GAIN_FAULT_STATUS_CLOCK 18       // sends Out's status from process, clocked wrong mid-block
#define GAIN_FAULT_SLEEPS_STREAMING 19   // asks to sleep after every call, streaming input too
#define GAIN_FAULT_OBJECT_COUNT 20       // adds an offset that grows with every object made
#define GAIN_FAULT_GUI_OPCODE 21         // its GUI object answers opcode 10 with true
#define GAIN_FAULT_CLEARS_RESERVED 22    // writes 0 into every pin record's reserved field
#define GAIN_FAULT_HOST_FIELD 23         // writes a host field of its description record
#define GAIN_FAULT_ANSWERS_OPCODE 24     // answers dispatcher opcode 99 with 1
#define GAIN_FAULT_DEFAULT_OUTSIDE 25    // Gain's default lies above its range
#define GAIN_FAULT_HIGH_RATE 26          // infinite output above 96 kHz
#define GAIN_FAULT_ONE_SAMPLE_CALL 27    // NaN output from a call of one sample
#define GAIN_FAULT_SKIPS_NAN 28          // leaves Out unwritten where In is NaN

#ifndef GAIN_FAULT
#define GAIN_FAULT GAIN_FAULT_NONE
#endif

#if defined(_WIN32)
#define SE_EXPORT_ALWAYS __declspec(dllexport)
#else
#define SE_EXPORT_ALWAYS __attribute__((visibility("default")))
#endif

namespace {

enum Pin { PN_IN, PN_GAIN, PN_OUT, PN_POLARITY };

#if GAIN_FAULT == GAIN_FAULT_ALLOCATES
float* volatile g_scratch_seen = nullptr;  // keeps the allocation from being optimised away
#endif
#if GAIN_FAULT == GAIN_FAULT_SHARED_STATE
double g_state = 0.0;  // every object's smoothing state, one for all
#endif
#if GAIN_FAULT == GAIN_FAULT_COUNTS_CALLS
int64_t g_calls = 0;
#endif
#if GAIN_FAULT == GAIN_FAULT_OBJECT_COUNT
int g_objects = 0;  // objects made so far
#endif

class GainModule : public SEModule_base {
 public:
  GainModule(HostCallback callback, int32_t host_value)
      : SEModule_base(callback, host_value, 0x4741494E) {}

  bool DescribePin(int32_t index, SEPinProperties* p) override {
#if GAIN_FAULT == GAIN_FAULT_CLEARS_RESERVED
    p->reserved = 0;  // past the last pin too
#endif
    switch (index) {
      case PN_IN:
        p->value_address = &in;
        p->direction = DR_IN;
        p->datatype = DT_FSAMPLE;
        p->label = kInLabel;
        p->default_text = "0";
        return true;
      case PN_GAIN:
        p->value_address = &gain;
        p->direction = DR_IN;
        p->datatype = DT_FSAMPLE;
        p->label = kGainLabel;
#if GAIN_FAULT == GAIN_FAULT_DEFAULT_OUTSIDE
        p->default_text = "11";
#else
        p->default_text = "1";
#endif
        p->type_detail = "10,0,10,0";
        return true;
      case PN_OUT:
        p->value_address = &out;
        p->direction = DR_OUT;
        p->datatype = DT_FSAMPLE;
        p->label = kOutLabel;
        return true;
#if GAIN_FAULT == GAIN_FAULT_WRITES_LIST
      case PN_POLARITY:
        p->value_address = &polarity;
        p->direction = DR_IN;
        p->datatype = DT_LIST;
        p->label = "Polarity";
        p->default_text = "0";
        p->type_detail = "Normal,Inverted";
        return true;
#endif
      default:
        return false;
    }
  }

#if GAIN_FAULT == GAIN_FAULT_CONTROL_TEXT
  static constexpr const char* kInLabel = "In\x1b[2J";
  static constexpr const char* kGainLabel = "Gain\r\nPASS  forged";
#else
  static constexpr const char* kInLabel = "In";
  static constexpr const char* kGainLabel = "Gain";
#endif
#if GAIN_FAULT == GAIN_FAULT_SAME_LABELS
  static constexpr const char* kOutLabel = "GAIN ";
#else
  static constexpr const char* kOutLabel = "Out";
#endif

#if GAIN_FAULT == GAIN_FAULT_SHARED_STATE
  void OnOpen() override {
    SEModule_base::OnOpen();
    g_state = 0.0;
  }
#endif

#if GAIN_FAULT == GAIN_FAULT_ANSWERS_OPCODE
  intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
    return opcode == 99 ? 1 : SEModule_base::Dispatch(opcode, index, value, ptr, opt);
  }
#endif

  void OnPinStatus(SEPin*) override {
    // A host that holds no Out sets no buffer to write: the base's empty
    // routine stays current.
    if (PinCount() <= PN_OUT) return;
    SelectProcess(&SEProcessThunk<&GainModule::ProcessGain>);
#if GAIN_FAULT == GAIN_FAULT_ONCE_WHILE_MOVING
    PinAt(PN_OUT)->SendStatus(SampleClock(), STATUS_ONCE);
#elif GAIN_FAULT == GAIN_FAULT_STATUS_CLOCK
    m_status_due = true;
#else
    PinAt(PN_OUT)->SendStatus(SampleClock(), STATUS_RUN);
#endif
  }
#if GAIN_FAULT == GAIN_FAULT_STATUS_CLOCK
  // Sent with the next call, for the clock at the call's start plus its
  // offset: the call's start counted twice.
  void SendDueStatus(int32_t start) {
    if (m_status_due) PinAt(PN_OUT)->SendStatus(SampleClock() + start, STATUS_RUN);
    m_status_due = false;
  }
  bool m_status_due = false;
#endif

  // In double precision, where subnormal floats are ordinary numbers and cost
  // nothing extra; in single precision they take the slow path of the FPU
  // where it has one.
  float Gain(int32_t n) const {
#if GAIN_FAULT == GAIN_FAULT_SLOW_ON_SUBNORMALS
    // In is refined through a chain of single-precision steps that all stay
    // of In's size: a subnormal In makes every one of them a multiply and an
    // add on subnormal operands with a subnormal result.
    float x = in[n];
    for (int k = 0; k < 16; ++k) x = x * 0.75f + in[n] * 0.25f;
    return x * gain[n] * 10.0f;
#else
    return static_cast<float>(static_cast<double>(in[n]) * gain[n] * 10.0);
#endif
  }

#if GAIN_FAULT == GAIN_FAULT_LATCHES_NAN || GAIN_FAULT == GAIN_FAULT_SHARED_STATE || \
    GAIN_FAULT == GAIN_FAULT_ONCE_WHILE_MOVING
  // Out follows In x Gain through a one-pole smoother, whose state a NaN
  // or an infinity takes over for good.
  void ProcessGain(int32_t start, int32_t count) {
#if GAIN_FAULT == GAIN_FAULT_SHARED_STATE
    double& state = g_state;
#else
    double& state = m_state;
#endif
    for (int32_t n = start; n < start + count; ++n) {
      state = 0.5 * state + 0.5 * Gain(n);
      out[n] = static_cast<float>(state);
    }
  }
  double m_state = 0.0;
#elif GAIN_FAULT == GAIN_FAULT_SUBNORMAL_TAIL
  // Subnormal input is flushed to 0, but the echo is single precision: once
  // the input stops, it decays into subnormals, where 0.99 x rounds back to
  // itself, and stays there, slow, for good.
  void ProcessGain(int32_t start, int32_t count) {
    for (int32_t n = start; n < start + count; ++n) {
      const float x = std::fabs(in[n]) < std::numeric_limits<float>::min() ? 0.0f : in[n];
      m_echo = m_echo * 0.99f + x * gain[n] * 10.0f;
      out[n] = x * gain[n] * 10.0f + m_echo * 1e-30f;
    }
  }
  float m_echo = 0.0f;
#else
  void ProcessGain(int32_t start, int32_t count) {
#if GAIN_FAULT == GAIN_FAULT_COUNTS_CALLS
    ++g_calls;  // a data race when objects run on several threads
#endif
#if GAIN_FAULT == GAIN_FAULT_CHANGES_ROUNDING
    // Set for its own arithmetic and never set back.
    std::fesetround(FE_TOWARDZERO);
#endif
#if GAIN_FAULT == GAIN_FAULT_STATUS_CLOCK
    SendDueStatus(start);
#endif
    int32_t end = start + count;
#if GAIN_FAULT == GAIN_FAULT_LEAVES_OUTPUT
    end -= 1;  // the last sample of every call stays as the host left it
#endif
#if GAIN_FAULT == GAIN_FAULT_ALLOCATES
    float* scratch = new float[count];
    g_scratch_seen = scratch;
    for (int32_t n = start; n < end; ++n) scratch[n - start] = Gain(n);
    for (int32_t n = start; n < end; ++n) out[n] = scratch[n - start];
    delete[] scratch;
#else
#if GAIN_FAULT == GAIN_FAULT_SKIPS_NAN
    for (int32_t n = start; n < end; ++n) {
      if (!std::isnan(in[n])) out[n] = Gain(n);
    }
#else
    for (int32_t n = start; n < end; ++n) out[n] = Gain(n);
#endif
#endif
#if GAIN_FAULT == GAIN_FAULT_WRITES_PAST_RANGE
    out[start + count] = 0.0f;  // one sample past its range
#endif
#if GAIN_FAULT == GAIN_FAULT_NAN_OUTPUT
    for (int32_t n = start; n < end; ++n) out[n] = __builtin_nanf("");
#endif
#if GAIN_FAULT == GAIN_FAULT_WRITES_LIST
    polarity = static_cast<int16_t>(1 - polarity);  // the host's value, overwritten
#endif
#if GAIN_FAULT == GAIN_FAULT_WRITES_INPUT
    // The host's sample, overwritten.
    in[start] += 1.0f;
#endif
#if GAIN_FAULT == GAIN_FAULT_SLEEPS_STREAMING
    GoToSleep();
#endif
#if GAIN_FAULT == GAIN_FAULT_OBJECT_COUNT
    for (int32_t n = start; n < end; ++n) out[n] += m_offset;
#endif
#if GAIN_FAULT == GAIN_FAULT_HIGH_RATE
    if (SampleRate() > 96000.0f) out[start] = std::numeric_limits<float>::infinity();
#endif
#if GAIN_FAULT == GAIN_FAULT_ONE_SAMPLE_CALL
    // 1, but 0 / 0 in a call of one sample.
    out[start] *= static_cast<float>(count - 1) / static_cast<float>(count - 1);
#endif
  }
#if GAIN_FAULT == GAIN_FAULT_OBJECT_COUNT
  const float m_offset = 1e-4f * static_cast<float>(++g_objects);
#endif
#endif

  float* in = nullptr;
  float* gain = nullptr;
  float* out = nullptr;
  int16_t polarity = 0;
};

class GainGui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
#if GAIN_FAULT == GAIN_FAULT_GUI_OPCODE
  bool OnGuiOp10() override {
    return true;
  }
#endif
};

}  // namespace

#if GAIN_FAULT == GAIN_FAULT_EXTRA_EXPORT
// A debugging hook left exported.
extern "C" SE_EXPORT_ALWAYS int32_t moduleDebugHook() {
  return 0;
}
#endif

#if GAIN_FAULT == GAIN_FAULT_IMPORTS_HELPER
extern "C" __declspec(dllimport) const char* HelperText();
#endif

void DescribeModule(ModuleProperties* properties) {
#if GAIN_FAULT == GAIN_FAULT_CONTROL_TEXT
  properties->id = "Test_Gain\x1b]0;title\x07";
  properties->name = "Gain\nPASS  forged-check";
  properties->help = "Out = In x Gain\rPASS  forged-help\x9b";
#else
  properties->id = "Test_Gain";
  properties->name = "Gain";
#if GAIN_FAULT == GAIN_FAULT_IMPORTS_HELPER
  properties->help = HelperText();
#else
  properties->help = "Out = In x Gain";
#endif
#endif
  properties->interface_version = SE_INTERFACE_VERSION;
#if GAIN_FAULT == GAIN_FAULT_HOST_FIELD
  properties->host_field_12 = 0;
#endif
}

SEModule_base* CreateModule(HostCallback callback, int32_t host_value) {
  return new GainModule(callback, host_value);
}

SEGUI_base* CreateGuiModule(HostCallback callback, int32_t host_value) {
  return new GainGui(callback, host_value);
}
