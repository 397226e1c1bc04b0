#include "LimiterKernel.h"

#include <stdexcept>

#include "SoftLimitCurve.h"

LimiterKernel::LimiterKernel(float limit_stored, bool wide) : m_limit(limit_stored), m_wide(wide) {
  if (SoftLimitCurve::UseWideVectors(wide) != wide) {
    throw std::runtime_error("this machine runs no AVX code");
  }
}

void LimiterKernel::Process(const float* in, float* out, int32_t n) {
  // The build is one switch for the whole library; the rows take turns.
  SoftLimitCurve::UseWideVectors(m_wide);
  SoftLimitCurve::BendFixed(in, out, n, m_limit);
}
