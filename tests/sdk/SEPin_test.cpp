/*
 * Tests a single pin without opening its module: Bind ties it to a module, an index, a datatype
 * and a value address, and the other calls rely on that. Given a member, the pin points at it;
 * given null, it uses storage inside itself, which for DT_FSAMPLE holds a buffer address fetched
 * from the host. Status changes pass through the pin to the module, while SendStatus goes the
 * other way, to the host. ValueNow combines the bound buffer with two host clocks to find the
 * current sample.
 */
#include "SEPin.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "FakeHost.h"
#include "TestModule.h"

namespace {

// A loose pin bound to a TestModule on a FakeHost.
class Pin : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the host declared first outlives the module, and
  // the module outlives the pin bound to it.
  FakeHost host;
  TestModule module{&FakeHost::Callback, 0};
  SEPin pin;
};

using PinDeathTest = Pin;

TEST_F(Pin, BoundToAMemberPointsAtItAndAsksTheHostNothing) {
  pin.Bind(&module, 5, DT_FSAMPLE, &module.in);
  EXPECT_EQ(pin.ValuePtr(), &module.in);
  EXPECT_EQ(pin.Index(), 5);
  EXPECT_EQ(pin.Datatype(), DT_FSAMPLE);
  EXPECT_EQ(pin.Status(), STATUS_STOP);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(Pin, BoundWithoutAMemberGetsStorageByItsDatatype) {
  // Storage left dirty by an earlier binding shows whether each one clears it.
  float* const dirt = reinterpret_cast<float*>(static_cast<uintptr_t>(0x5A5A5A5Au));
  float buffer[4] = {};
  const struct {
    int32_t datatype;
    bool storage;
    // Only this many bytes are compared, as the value may be narrower than the storage: DT_LIST
    // reads 2 bytes and DT_BYTE reads 1.
    int bytes;  // width of the value that must read 0; 0: the host's buffer address
  } kCases[] = {
      {DT_LIST, true, 2}, {DT_BYTE, true, 1}, {DT_FSAMPLE, true, 0}, {DT_INT, true, 4},
      {DT_WORD, true, 4}, {1, false, 0},      {2, false, 0},         {3, false, 0},
      {7, false, 0},      {9, false, 0},      {-1, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.datatype);
    host.buffers[3] = dirt;
    // Binding as a float pin first leaves the dirt address in the storage. The buffer is then
    // swapped and the call log emptied, so what follows comes from the second Bind alone.
    pin.Bind(&module, 3, DT_FSAMPLE, nullptr);
    host.buffers[3] = buffer;
    host.calls.clear();

    pin.Bind(&module, 3, c.datatype, nullptr);
    EXPECT_EQ(pin.Datatype(), c.datatype);
    if (!c.storage) {
      // A datatype outside the supported ones gets a null address, even though the earlier binding
      // had left a valid one.
      EXPECT_EQ(pin.ValuePtr(), nullptr);
      EXPECT_TRUE(host.calls.empty());
      continue;
    }
    ASSERT_NE(pin.ValuePtr(), nullptr);
    if (c.datatype == DT_FSAMPLE) {
      ASSERT_EQ(host.calls.size(), 1u);
      EXPECT_EQ(host.calls[0].opcode, HC_PIN_BUFFER);
      EXPECT_EQ(host.calls[0].index, 3);
      EXPECT_EQ(host.calls[0].block, module.HostBlock());
      EXPECT_EQ(*static_cast<float* const*>(pin.ValuePtr()), buffer);
      continue;
    }
    EXPECT_TRUE(host.calls.empty());
    uint8_t zeros[4] = {};
    EXPECT_EQ(std::memcmp(pin.ValuePtr(), zeros, static_cast<size_t>(c.bytes)), 0);
  }
}

TEST_F(Pin, StatusOnceIsSeenOnceThenReadsStop) {
  const struct {
    std::vector<int32_t> delivered;
    int32_t after;
  } kCases[] = {
      {{STATUS_ONCE}, STATUS_STOP},
      {{STATUS_RUN}, STATUS_RUN},
      {{STATUS_RUN, STATUS_STOP}, STATUS_STOP},
      {{STATUS_ONCE, STATUS_ONCE, STATUS_RUN}, STATUS_RUN},
  };
  for (const auto& c : kCases) {
    module.seen = {};
    pin.Bind(&module, 5, DT_FSAMPLE, &module.in);
    for (int32_t status : c.delivered) pin.StatusChanged(status);
    EXPECT_EQ(module.seen.status_values, c.delivered);
    // One notice per delivery, each with the pin's index: three deliveries must give three fives.
    EXPECT_EQ(module.seen.status_pins, std::vector<int32_t>(c.delivered.size(), 5));
    EXPECT_EQ(pin.Status(), c.after);
  }
}

TEST_F(Pin, ValueNowReadsTheBufferAtTheClockPastItsElementZero) {
  float buffer[8] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
  host.buffer_clock = 1000;
  host.sample_clock = 1003;
  host.buffers[5] = buffer;
  module.in = buffer;
  // Both kinds of binding must find the same sample: the member holds the buffer address directly,
  // while null makes Bind fetch it from host.buffers[5]. That fetch is why the calls are cleared
  // before ValueNow.
  for (void* member : {static_cast<void*>(&module.in), static_cast<void*>(nullptr)}) {
    pin.Bind(&module, 5, DT_FSAMPLE, member);
    host.calls.clear();
    // The element is the sample clock less the clock of the buffer's first element: 1003 - 1000 =
    // 3, so buffer[3], which is 0.3.
    EXPECT_EQ(pin.ValueNow(), 0.3f);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].opcode, HC_BUFFER_CLOCK);
    EXPECT_EQ(host.calls[0].index, 5);
    EXPECT_EQ(host.calls[1].opcode, HC_SAMPLE_CLOCK);
  }
}

// The distance between the clocks must be taken modulo 2^32. From INT32_MAX - 2 to INT32_MIN + 1
// is four steps, two up to INT32_MAX, one across the wrap and one more, giving buffer[4].
// Comparing the clocks as signed numbers would put the later one first.
TEST_F(Pin, ValueNowFindsItsSampleWhereTheClockWrapsInsideTheBuffer) {
  // The clock is 32 bits wide and wraps past INT32_MAX; a block may straddle it.
  float buffer[8] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
  const struct {
    int32_t base, clock;
    float value;
  } kCases[] = {
      {INT32_MAX - 2, INT32_MIN + 1, 0.4f},
      {INT32_MAX, INT32_MIN, 0.1f},
      {INT32_MAX - 6, INT32_MAX, 0.6f},
      {INT32_MIN, INT32_MIN + 7, 0.7f},
      {-3, 2, 0.5f},
  };
  pin.Bind(&module, 5, DT_FSAMPLE, &module.in);
  module.in = buffer;
  for (const auto& c : kCases) {
    host.buffer_clock = c.base;
    host.sample_clock = c.clock;
    EXPECT_EQ(pin.ValueNow(), c.value) << c.base << " " << c.clock;
  }
  // The buffer is local to this test while the module lives on in the fixture, so the pointer is
  // dropped before the buffer goes away.
  module.in = nullptr;
}

TEST_F(Pin, SendStatusNamesPinStatusAndClock) {
  pin.Bind(&module, 5, DT_FSAMPLE, &module.out);
  pin.SendStatus(4096, STATUS_RUN);
  ASSERT_EQ(host.calls.size(), 1u);
  const FakeHost::Call& call = host.calls[0];
  EXPECT_EQ(call.block, module.HostBlock());
  EXPECT_EQ(call.opcode, HC_PIN_STATUS);
  EXPECT_EQ(call.index, 5);
  EXPECT_EQ(call.value, STATUS_RUN);
  // The clock travels in the pointer argument as a plain number, so it is converted back rather
  // than followed.
  EXPECT_EQ(reinterpret_cast<intptr_t>(call.ptr), 4096);
}

// A DT_LIST pin points at a small integer, not at a buffer address, so the datatype check has to
// stop ValueNow before it follows that value as a pointer.
TEST_F(PinDeathTest, ValueNowOfAPinThatIsNoSignalFailsTheDatatypeCheck) {
  pin.Bind(&module, 1, DT_LIST, &module.mode);
  EXPECT_DEATH(pin.ValueNow(), FailedCheck("m_datatype == DT_FSAMPLE"));
}

}  // namespace
