// The status flags that tell whether arithmetic met subnormal numbers.
#include "SubnormalFlags.h"

#include <gtest/gtest.h>

#include <limits>

#include "CallProbe.h"
#include "SubnormalPenalty.h"

namespace {

volatile float g_a = 0.0f, g_b = 0.0f, g_float = 0.0f;
volatile double g_double = 0.0;

constexpr float kSubnormal = std::numeric_limits<float>::min() / 4.0f;

TEST(SubnormalFlags, TellAnOperandFromAResultAndClearWithoutTouchingTheControl) {
  ASSERT_TRUE(SubnormalFlags::Available());
  ASSERT_FALSE(SubnormalFlags::CallerFlushes());
  const struct {
    float a, b;
    uint32_t raised;
  } cases[] = {
      {1.5f, 0.25f, 0},                              // normal numbers
      {kSubnormal, 1.0f, SubnormalFlags::kOperand},  // exact: no underflow
      {kSubnormal, 0.3f, SubnormalFlags::kOperand | SubnormalFlags::kResult},
      {std::numeric_limits<float>::min(), 0.3f, SubnormalFlags::kResult},  // made subnormal
      {0.0f, 0.0f, 0},
  };
  const uint32_t control = FloatingPointControl();
  for (const auto& c : cases) {
    g_a = c.a;
    g_b = c.b;
    SubnormalFlags::Clear();
    EXPECT_EQ(SubnormalFlags::Read(), 0u);
    g_float = g_a * g_b;
    EXPECT_EQ(SubnormalFlags::Read(), c.raised) << c.a << " x " << c.b;
    SubnormalFlags::Clear();
    EXPECT_EQ(SubnormalFlags::Read(), 0u);
    EXPECT_EQ(FloatingPointControl(), control);
  }
}

TEST(SubnormalFlags, ASubnormalCarriedThroughDoubleRaisesThemToo) {
  // What the flags cannot tell from a computation: a float subnormal
  // converted to double is a subnormal operand, and a double result stored
  // back among the float subnormals an underflow.
  g_a = kSubnormal * 3.0f;
  SubnormalFlags::Clear();
  g_double = static_cast<double>(g_a) * 0.3;
  EXPECT_EQ(SubnormalFlags::Read(), SubnormalFlags::kOperand);
  g_float = static_cast<float>(g_double);
  EXPECT_EQ(SubnormalFlags::Read(), SubnormalFlags::kOperand | SubnormalFlags::kResult);
  SubnormalFlags::Clear();
}

TEST(SubnormalPenalty, TimesChainsThatRunAtRunTime) {
  // The ratio's size is the CPU's to say; a chain folded away would time 0.
  EXPECT_GT(SubnormalPenalty::Measure(), 0.0);
}

}  // namespace
