/*
 * Wraps the generated processor as a mono voice with one input and one output channel.
 */
#include "FaustShifter.h"

#include <faust/dsp/dsp.h>
#include <faust/gui/MapUI.h>
#include <faust/gui/meta.h>

// Generated code: its unused sample-rate argument is the compiler's, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "FaustTransposeDsp.h"
#pragma GCC diagnostic pop

FaustShifter::FaustShifter(double semitones) : m_dsp(std::make_unique<FaustTransposeDsp>()) {
  m_dsp->init(44100);
  MapUI controls;
  m_dsp->buildUserInterface(&controls);
  // Set after init, which puts the controls back to their defaults. MapUI only points into the
  // processor's fields, so it may go once the value is written.
  controls.setParamValue("shift", static_cast<float>(semitones));
}

FaustShifter::~FaustShifter() = default;

void FaustShifter::Process(const float* in, float* out, int32_t n) {
  float* inputs[1] = {const_cast<float*>(in)};
  float* outputs[1] = {out};
  m_dsp->compute(n, inputs, outputs);
}
