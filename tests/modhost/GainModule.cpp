// A minimal module for modhost's tests: Out = In x Gain (volts). Built once
// as a correct module and once per fault that `modhost validate` and the fuzz
// harness's call checks must catch, chosen by GAIN_FAULT.
#include <cstdint>

#include "SEGUI_base.h"
#include "SEModuleEntry.h"
#include "SEModule_base.h"
#include "SEPin.h"

#define GAIN_FAULT_NONE 0
#define GAIN_FAULT_WRITES_PAST_RANGE 1
#define GAIN_FAULT_ALLOCATES 2
#define GAIN_FAULT_LEAVES_OUTPUT 3
#define GAIN_FAULT_SLOW_ON_SUBNORMALS 4
#define GAIN_FAULT_CONTROL_TEXT 5  // texts that try to forge modhost's output
#define GAIN_FAULT_NAN_OUTPUT 6    // Out is NaN, whatever comes in
#define GAIN_FAULT_WRITES_LIST 7   // has a list pin, and flips its member in every call

#ifndef GAIN_FAULT
#define GAIN_FAULT GAIN_FAULT_NONE
#endif

namespace {

enum Pin { PN_IN, PN_GAIN, PN_OUT, PN_POLARITY };

#if GAIN_FAULT == GAIN_FAULT_ALLOCATES
float* volatile g_scratch_seen = nullptr;  // keeps the allocation from being optimised away
#endif

class GainModule : public SEModule_base {
 public:
  GainModule(HostCallback callback, int32_t host_value)
      : SEModule_base(callback, host_value, 0x4741494E) {}

  bool DescribePin(int32_t index, SEPinProperties* p) override {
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
        p->default_text = "1";
        p->type_detail = "10,0,10,0";
        return true;
      case PN_OUT:
        p->value_address = &out;
        p->direction = DR_OUT;
        p->datatype = DT_FSAMPLE;
        p->label = "Out";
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

  void OnPinStatus(SEPin*) override {
    // A host that holds no Out sets no buffer to write: the base's empty
    // routine stays current.
    if (PinCount() <= PN_OUT) return;
    SelectProcess(&SEProcessThunk<&GainModule::ProcessGain>);
    PinAt(PN_OUT)->SendStatus(SampleClock(), STATUS_RUN);
  }

  // In double precision, where subnormal floats are ordinary numbers and cost
  // nothing extra; in single precision they take the slow path of the FPU.
  float Gain(int32_t n) const {
#if GAIN_FAULT == GAIN_FAULT_SLOW_ON_SUBNORMALS
    return in[n] * gain[n] * 10.0f;
#else
    return static_cast<float>(static_cast<double>(in[n]) * gain[n] * 10.0);
#endif
  }

  void ProcessGain(int32_t start, int32_t count) {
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
    for (int32_t n = start; n < end; ++n) out[n] = Gain(n);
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
  }

  float* in = nullptr;
  float* gain = nullptr;
  float* out = nullptr;
  int16_t polarity = 0;
};

class GainGui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
};

}  // namespace

void DescribeModule(ModuleProperties* properties) {
#if GAIN_FAULT == GAIN_FAULT_CONTROL_TEXT
  properties->id = "Test_Gain\x1b]0;title\x07";
  properties->name = "Gain\nPASS  forged-check";
  properties->help = "Out = In x Gain\rPASS  forged-help\x9b";
#else
  properties->id = "Test_Gain";
  properties->name = "Gain";
  properties->help = "Out = In x Gain";
#endif
  properties->interface_version = SE_INTERFACE_VERSION;
}

SEModule_base* CreateModule(HostCallback callback, int32_t host_value) {
  return new GainModule(callback, host_value);
}

SEGUI_base* CreateGuiModule(HostCallback callback, int32_t host_value) {
  return new GainGui(callback, host_value);
}
