/*
 * Pushes each input block through the stretcher, moves whatever output is ready into the queue,
 * then takes exactly one block from the queue. Output arrives unevenly, so the queue's prime, set
 * in the constructor, has to cover the gaps.
 */
#include "RubberBandShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

using RubberBand::RubberBandStretcher;

RubberBandShifter::RubberBandShifter(double semitones, int32_t call_size, bool finer)
    : m_chunk(16384) {
  RubberBandStretcher::Options options =
      RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever;
  options |=
      finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster;
  // The pitch scale is a frequency ratio: 7 semitones give 2^(7/12), about 1.498.
  m_stretcher = std::make_unique<RubberBandStretcher>(44100, 1, options, 1.0,
                                                      std::pow(2.0, semitones / 12.0));
  m_stretcher->setMaxProcessSize(static_cast<size_t>(call_size));
  // The stretcher hands back audio a hop or more at a time.
  const int32_t hop = static_cast<int32_t>(m_stretcher->getSamplesRequired());
  // With a requirement of 512 samples and calls of 64, the prime is 1024 + 64 = 1088.
  m_queue = std::make_unique<OutputQueue>(std::max(hop, 1024) + call_size);
}

RubberBandShifter::~RubberBandShifter() = default;

void RubberBandShifter::Process(const float* in, float* out, int32_t n) {
  const float* channels[1] = {in};
  m_stretcher->process(channels, static_cast<size_t>(n), false);
  // Drains the stretcher in pieces of at most m_chunk's size, so a larger backlog takes several
  // rounds.
  for (;;) {
    const int available = m_stretcher->available();
    if (available <= 0) break;
    float* chunk[1] = {m_chunk.data()};
    const size_t got =
        m_stretcher->retrieve(chunk, std::min(static_cast<size_t>(available), m_chunk.size()));
    if (got == 0) break;
    m_queue->Push(m_chunk.data(), static_cast<int32_t>(got));
  }
  m_queue->Pop(out, n);
}
