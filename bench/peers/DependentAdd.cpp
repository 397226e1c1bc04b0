#include "DependentAdd.h"

void DependentAdd::Process(const float* in, float* out, int32_t n) {
  double sum = m_sum;
  for (int32_t i = 0; i < n; ++i) {
    sum += in[i];
    out[i] = static_cast<float>(sum);
  }
  m_sum = sum * 0.5;  // keeps the sum bounded over long runs
}
