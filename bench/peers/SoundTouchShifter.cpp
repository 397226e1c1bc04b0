#include "SoundTouchShifter.h"

#include <soundtouch/SoundTouch.h>

SoundTouchShifter::SoundTouchShifter(double semitones, int32_t call_size)
    : m_touch(std::make_unique<soundtouch::SoundTouch>()), m_chunk(16384) {
  m_touch->setSampleRate(44100);
  m_touch->setChannels(1);
  m_touch->setPitchSemiTones(semitones);
  // Output arrives a processing sequence at a time; one sequence plus one call
  // in hand covers the gaps between them.
  const int32_t sequence = m_touch->getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE);
  m_queue = std::make_unique<OutputQueue>(sequence + call_size);
}

SoundTouchShifter::~SoundTouchShifter() = default;

void SoundTouchShifter::Process(const float* in, float* out, int32_t n) {
  m_touch->putSamples(in, static_cast<unsigned>(n));
  for (;;) {
    const unsigned got =
        m_touch->receiveSamples(m_chunk.data(), static_cast<unsigned>(m_chunk.size()));
    if (got == 0) break;
    m_queue->Push(m_chunk.data(), static_cast<int32_t>(got));
  }
  m_queue->Pop(out, n);
}
