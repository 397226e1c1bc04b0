/*
 * Drives a TestModule through the dispatch, event and process entries of its host block, as a host
 * would, and checks what comes back. Calls in the other direction go to a FakeHost, which records
 * them and answers from fields the test sets beforehand. The pin descriptions come from a static
 * table shared by all TestModules, so a test sets the table before MD_OPEN and the fixture
 * restores it afterwards. Events must carry the time the fake sample clock shows. The death tests
 * expect a failed check with its exact expression text.
 */
#include "SEModule_base.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "FakeHost.h"
#include "SEPin.h"
#include "TestModule.h"

namespace {

using Row = TestModule::PinRow;

// A TestModule on a FakeHost; every test starts from the default pin table.
class ModuleBase : public ::testing::Test {
 protected:
  // The host is a fixture member and so exists before the module that calls it. 77 is an arbitrary
  // host value that the first test reads back from the block.
  void SetUp() override { module = new TestModule(&FakeHost::Callback, 77); }
  // Deleting null is harmless, which the test that closes the module relies on. The static table
  // has to be restored because it may point into this fixture's vector, which is gone before the
  // next test. 5 is the number of default rows.
  void TearDown() override {
    delete module;
    TestModule::s_pins = TestModule::kDefaultPins;
    TestModule::s_pin_rows = 5;
  }
  // The rows are copied into the fixture because the static pointer must outlive the caller's
  // list. Pointer and count are set together, so the table never announces more rows than it has.
  void UsePins(const std::vector<Row>& rows) {
    pins = rows;
    TestModule::s_pins = pins.data();
    TestModule::s_pin_rows = static_cast<int32_t>(pins.size());
  }
  // The number of pins the host holds is independent of the number of described pins; several
  // tests make the two differ.
  void Open(int32_t host_pins) {
    host.pin_count = host_pins;
    Dispatch(module, MD_OPEN);
  }
  // The event lives only for the duration of the call, since the entry gets the address of this
  // parameter.
  void SendEvent(ModuleEvent event) {
    SEModuleHostBlock* block = module->HostBlock();
    block->event_entry(block->module_object, &event);
  }
  // Clearing the whole record first leaves no random bytes in whatever is not set below.
  static ModuleEvent Event(int32_t time_stamp, int32_t type, int32_t a, int32_t b, void* ptr) {
    ModuleEvent e;
    std::memset(&e, 0, sizeof e);
    e.time_stamp = time_stamp;
    e.event_type = type;
    e.arg_a = a;
    e.arg_b = b;
    e.arg_ptr = ptr;
    return e;
  }
  // A pin status event carries the pin index itself in its pointer argument, so the number is cast
  // and not stored anywhere.
  static void* PinIndex(intptr_t index) { return reinterpret_cast<void*>(index); }

  FakeHost host;
  TestModule* module = nullptr;
  std::vector<Row> pins;
};

using ModuleBaseDeathTest = ModuleBase;

// The columns are label, direction, datatype, flags and the TestModule member the pin is bound to.
const Row kIn{"In", DR_IN, DT_FSAMPLE, 0, TestModule::M_IN};
const Row kGui{"Gui", DR_IN, DT_LIST, IO_UI_COMMUNICATION, TestModule::M_GUI};
const Row kMode{"Mode", DR_IN, DT_LIST, 0, TestModule::M_MODE};
const Row kOut{"Out", DR_OUT, DT_FSAMPLE, 0, TestModule::M_OUT};
const Row kExtra{"Extra", DR_IN, DT_FSAMPLE, 0, TestModule::M_EXTRA};

// Takes the row by value, so the shared constants keep their flags.
Row With(Row row, uint32_t flags) {
  row.flags |= flags;
  return row;
}

TEST_F(ModuleBase, FreshObjectFillsItsBlockAndAsksTheHostNothing) {
  const SEModuleHostBlock* block = module->HostBlock();
  EXPECT_EQ(block->signature, TestModule::kSignature);
  EXPECT_EQ(block->layout_version, 1);
  EXPECT_EQ(block->host_value, 77);
  // The cast goes through SEModule_base first: the block must hold the address of the base part,
  // which can differ from that of the whole object once there are several bases.
  EXPECT_EQ(block->module_object, static_cast<void*>(static_cast<SEModule_base*>(module)));
  EXPECT_EQ(block->zero_16, 0u);
  for (uint32_t word : block->zero_32) EXPECT_EQ(word, 0u);
  EXPECT_NE(block->dispatch_entry, nullptr);
  EXPECT_NE(block->event_entry, nullptr);
  EXPECT_FLOAT_EQ(module->SampleRate(), 44100.0f);
  EXPECT_EQ(module->BlockSize(), 1024);
  EXPECT_TRUE(host.calls.empty());

  // The routine current from construction leaves every buffer as it is.
  float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  module->in = in;
  module->out = out;
  // Called directly through the entry, for 8 samples from offset 0. The distinct values in both
  // buffers would reveal a copy, a clear or a write.
  block->process_entry(block->module_object, 0, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(in[i], i + 1.0f);
    EXPECT_EQ(out[i], 9.0f);
  }
  // The counter stays at 0, so the initial routine is not one of the counted TestModule routines.
  EXPECT_EQ(module->seen.process_calls, 0);
}

TEST_F(ModuleBase, SampleRateAndBlockSizeRequestsStoreTheirArgument) {
  // The rate travels in the float argument and the block size in the integer value; the index is
  // unused in both.
  EXPECT_EQ(Dispatch(module, MD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f), 0);
  EXPECT_EQ(Dispatch(module, MD_SET_BLOCK_SIZE, 0, 64), 0);
  EXPECT_FLOAT_EQ(module->SampleRate(), 48000.0f);
  EXPECT_EQ(module->BlockSize(), 64);
}

TEST_F(ModuleBase, DescribingAPinPastTheLastLeavesTheHostsRecord) {
  // The default table has rows 0 to 4, so 5 is the first index past the end. The record is filled
  // with 0xA5 so that even a written zero shows. The pattern must also pass the patch-store check,
  // which looks at the record whatever the answer is.
  for (int32_t index : {5, 6, -1}) {
    SEPinProperties record, before;
    std::memset(&record, 0xA5, sizeof record);
    before = record;
    EXPECT_EQ(Dispatch(module, MD_DESCRIBE_PIN, index, 0, &record), 0) << index;
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << index;
  }
  SEPinProperties record{};
  EXPECT_EQ(Dispatch(module, MD_DESCRIBE_PIN, 4, 0, &record), 1);
  EXPECT_STREQ(record.label, "Extra");
  // The description gives the address of this object's own member, which is what opening binds the
  // pin to.
  EXPECT_EQ(record.value_address, &module->extra);
}

// The argument comes after the resume itself: a module may rely on OnResume
// having run when it reads its argument.
TEST_F(ModuleBase, ResumeRunsOnResumeThenHandsOnlyAPositiveIndexToOnResumeArgument) {
  const std::vector<const char*> kResumeOnly{"OnResume"};
  const std::vector<const char*> kBoth{"OnResume", "OnResumeArgument"};
  const struct {
    int32_t index;
    int32_t argument;  // 0: OnResumeArgument not called
    const std::vector<const char*>& hooks;
  } kCases[] = {{0, 0, kResumeOnly}, {5, 5, kBoth}, {1, 1, kBoth}, {-3, 0, kResumeOnly}};
  // The record is cleared for each case, so the counts and the list of hooks belong to one
  // request. 1 is the smallest index handed on; 0 and -3 resume without an argument.
  for (const auto& c : kCases) {
    module->seen = {};
    EXPECT_EQ(Dispatch(module, MD_RESUME, c.index), 0);
    EXPECT_EQ(module->seen.resumes, 1) << c.index;
    EXPECT_EQ(module->seen.resume_argument, c.argument) << c.index;
    // The lengths must agree before the loop indexes both lists.
    ASSERT_EQ(module->seen.hooks.size(), c.hooks.size()) << c.index;
    for (size_t k = 0; k < c.hooks.size(); ++k) {
      EXPECT_STREQ(module->seen.hooks[k], c.hooks[k]) << c.index << " hook " << k;
    }
  }
}

TEST_F(ModuleBase, UnusedRequestsAnswerZeroAndChangeNothing) {
  float value = 0.0f;
  const SEProcessEntry entry = module->HostBlock()->process_entry;
  // The arguments are all different from the defaults, so a request that stored one by mistake
  // would show up below. Opcodes 7 and 10 are absent because they fail a check instead of
  // answering 0.
  for (int32_t opcode : {4, 5, 9, 11, 14, 22, 99, -1, INT_MIN}) {
    EXPECT_EQ(Dispatch(module, opcode, 3, 77, &value, 96000.0f), 0) << opcode;
  }
  EXPECT_FLOAT_EQ(module->SampleRate(), 44100.0f);
  EXPECT_EQ(module->BlockSize(), 1024);
  EXPECT_EQ(module->HostBlock()->process_entry, entry);
  EXPECT_EQ(module->seen.resumes + module->seen.host_commands + module->seen.data_events, 0);
  EXPECT_TRUE(module->seen.described.empty());
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ModuleBase, HostCommandPassesValueIndexAndPointerInThatOrder) {
  int target = 0;
  // Index 7 and value 9 differ, so a swap on the way to the hook, which takes the value first,
  // cannot go unnoticed.
  EXPECT_EQ(Dispatch(module, MD_HOST_COMMAND, 7, 9, &target), 0);
  EXPECT_EQ(module->seen.host_commands, 1);
  EXPECT_EQ(module->seen.host_command_value, 9);
  EXPECT_EQ(module->seen.host_command_index, 7);
  EXPECT_EQ(module->seen.host_command_ptr, &target);
}

TEST_F(ModuleBase, ProcessBindingRecordIsSharedAndNamesTheLastObjectAsked) {
  TestModule other(&FakeHost::Callback, 0);
  module->SelectProcess(TestModule::kProcess[TestModule::MODE_COPY]);
  other.SelectProcess(TestModule::kProcess[TestModule::MODE_SLEEPY]);

  auto* first = reinterpret_cast<ProcessBindingInfo*>(Dispatch(module, MD_PROCESS_BINDING));
  ASSERT_NE(first, nullptr);
  // The binding pointer is copied out now because the next request, to the other object,
  // overwrites the shared record.
  const SEBoundRoutine* first_binding = first->binding;
  EXPECT_EQ(first_binding->routine, module->HostBlock()->process_entry);

  auto* second = reinterpret_cast<ProcessBindingInfo*>(Dispatch(&other, MD_PROCESS_BINDING));
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->one, 1);
  EXPECT_EQ(second->binding_size, 12);
  EXPECT_EQ(second->zero_12, 0);
  // The record is the same, but the binding it points to belongs to the object asked last.
  EXPECT_NE(second->binding, first_binding);
  EXPECT_EQ(second->binding->routine, TestModule::kProcess[TestModule::MODE_SLEEPY]);
  EXPECT_EQ(second->binding->zero_4, 0u);
  EXPECT_EQ(second->binding->zero_8, 0u);
}

TEST_F(ModuleBase, SelectProcessTellsTheHostOnlyWhenTheRoutineChanges) {
  const SEProcessEntry copy = TestModule::kProcess[TestModule::MODE_COPY];
  const SEProcessEntry sleepy = TestModule::kProcess[TestModule::MODE_SLEEPY];
  const struct {
    SEProcessEntry routine;
    // The first step counts because the routine from construction is a different one; selecting
    // the current routine again adds nothing.
    int changes;  // opcode 22 calls so far
  } kSteps[] = {{copy, 1}, {copy, 1}, {sleepy, 2}, {sleepy, 2}, {copy, 3}};
  for (const auto& step : kSteps) {
    module->SelectProcess(step.routine);
    EXPECT_EQ(host.Count(HC_PROCESS_CHANGED), step.changes);
    EXPECT_EQ(module->HostBlock()->process_entry, step.routine);
    auto* info = reinterpret_cast<ProcessBindingInfo*>(Dispatch(module, MD_PROCESS_BINDING));
    EXPECT_EQ(info->binding->routine, step.routine);
  }
  // Three calls in total also means that asking for the binding five times sent nothing to the
  // host.
  EXPECT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[0].block, module->HostBlock());
}

// A host may read the process entry and the bound routine as soon as it is
// told of a change, inside that callback: both already name the new routine.
TEST_F(ModuleBase, HostToldOfANewRoutineFindsItInTheBlockAndTheBindingAlready) {
  const SEProcessEntry copy = TestModule::kProcess[TestModule::MODE_COPY];
  const SEProcessEntry sleepy = TestModule::kProcess[TestModule::MODE_SLEEPY];
  // FakeHost takes its snapshot inside the callback. If the host were told before the fields
  // changed, each notice would lag one step behind and the first would still show the routine from
  // construction.
  for (SEProcessEntry routine : {copy, sleepy, copy}) module->SelectProcess(routine);
  ASSERT_EQ(host.notices.size(), 3u);
  const SEProcessEntry kExpected[] = {copy, sleepy, copy};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(host.notices[k].entry, kExpected[k]) << k;
    EXPECT_EQ(host.notices[k].binding.routine, kExpected[k]) << k;
    EXPECT_EQ(host.notices[k].binding.zero_4, 0u) << k;
    EXPECT_EQ(host.notices[k].binding.zero_8, 0u) << k;
  }
}

// Opening binds one pin per host pin from the descriptions.
TEST_F(ModuleBase, OpenBindsThePinsTheHostHoldsFromTheDescriptions) {
  // Both marks are negative to stay clear of the Member values they share a field with.
  constexpr int kOwn = -2;      // bound with storage of its own
  constexpr int kUnbound = -3;  // no description for it
  struct Expect {
    int32_t datatype;
    int member;  // TestModule::Member, kOwn or kUnbound
  };
  // The last column is the order in which descriptions are asked for. With four rows and six host
  // pins it is 0, 1, 2, 3, then 4, which is refused, then 3 again to see whether the last pin
  // repeats; that one answer serves both extra pins. A GUI-only row is read but takes no host pin.
  // With no rows the last index is -1, so 0 and -1 are asked and both pins stay unbound.
  const struct {
    const char* name;
    std::vector<Row> rows;
    int32_t host_pins;
    std::vector<Expect> pins;
    std::vector<int32_t> described;
  } kCases[] = {
      {"four described, four held",
       {kIn, kMode, kOut, kExtra},
       4,
       {{DT_FSAMPLE, TestModule::M_IN},
        {DT_LIST, TestModule::M_MODE},
        {DT_FSAMPLE, TestModule::M_OUT},
        {DT_FSAMPLE, TestModule::M_EXTRA}},
       {0, 1, 2, 3}},
      {"four described, two held",
       {kIn, kMode, kOut, kExtra},
       2,
       {{DT_FSAMPLE, TestModule::M_IN}, {DT_LIST, TestModule::M_MODE}},
       {0, 1}},
      {"repeating last pin, two more held",
       {kIn, kMode, kOut, With(kExtra, IO_REPEATING)},
       6,
       {{DT_FSAMPLE, TestModule::M_IN},
        {DT_LIST, TestModule::M_MODE},
        {DT_FSAMPLE, TestModule::M_OUT},
        {DT_FSAMPLE, TestModule::M_EXTRA},
        {DT_FSAMPLE, kOwn},
        {DT_FSAMPLE, kOwn}},
       {0, 1, 2, 3, 4, 3}},
      {"repeating list pin",
       {kIn, With(kMode, IO_REPEATING)},
       3,
       {{DT_FSAMPLE, TestModule::M_IN}, {DT_LIST, TestModule::M_MODE}, {DT_LIST, kOwn}},
       {0, 1, 2, 1}},
      {"GUI-only pin between two signal pins",
       {kIn, kGui, kMode},
       2,
       {{DT_FSAMPLE, TestModule::M_IN}, {DT_LIST, TestModule::M_MODE}},
       {0, 1, 2}},
      {"GUI pin shared with the signal side",
       {kIn, With(kGui, IO_UI_DSP_SHARED), kMode},
       3,
       {{DT_FSAMPLE, TestModule::M_IN},
        {DT_LIST, TestModule::M_GUI},
        {DT_LIST, TestModule::M_MODE}},
       {0, 1, 2}},
      {"last pin not repeating, one more held",
       {kIn, kOut},
       3,
       {{DT_FSAMPLE, TestModule::M_IN}, {DT_FSAMPLE, TestModule::M_OUT}, {0, kUnbound}},
       {0, 1, 2, 1}},
      {"repeating last pin that is GUI-only",
       {kIn, With(kGui, IO_REPEATING)},
       2,
       {{DT_FSAMPLE, TestModule::M_IN}, {0, kUnbound}},
       {0, 1, 2, 1}},
      {"no descriptions", {}, 2, {{0, kUnbound}, {0, kUnbound}}, {0, -1}},
  };
  float buffers[8][4] = {};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UsePins(c.rows);
    // As the newest FakeHost it takes over the callback from the fixture's host until the end of
    // the round. It is declared before the module and so outlives it.
    FakeHost case_host;
    for (int32_t i = 0; i < 8; ++i) case_host.buffers[i] = buffers[i];
    case_host.pin_count = c.host_pins;
    TestModule m(&FakeHost::Callback, 0);
    Dispatch(&m, MD_OPEN);

    ASSERT_EQ(m.PinCount(), c.host_pins);
    EXPECT_EQ(m.seen.described, c.described);
    std::vector<int32_t> buffers_asked;
    for (const FakeHost::Call& call : case_host.calls) {
      if (call.opcode == HC_PIN_BUFFER) buffers_asked.push_back(call.index);
    }
    std::vector<int32_t> own_buffers;
    for (int32_t i = 0; i < c.host_pins; ++i) {
      SEPin* pin = m.PinAt(i);
      const Expect& e = c.pins[i];
      // An unbound pin has no description, so a null value pointer is all that is checked.
      if (e.member == kUnbound) {
        EXPECT_EQ(pin->ValuePtr(), nullptr) << "pin " << i;
        continue;
      }
      EXPECT_EQ(pin->Index(), i);
      EXPECT_EQ(pin->Datatype(), e.datatype) << "pin " << i;
      EXPECT_EQ(pin->Status(), STATUS_STOP);
      if (e.member != kOwn) {
        EXPECT_EQ(pin->ValuePtr(), m.MemberAddress(static_cast<TestModule::Member>(e.member)))
            << "pin " << i;
        continue;
      }
      ASSERT_NE(pin->ValuePtr(), nullptr) << "pin " << i;
      // Storage of its own must not be any member of the module. The loop relies on the Member
      // values running without a gap from M_IN to M_EXTRA.
      for (int member = TestModule::M_IN; member <= TestModule::M_EXTRA; ++member) {
        EXPECT_NE(pin->ValuePtr(), m.MemberAddress(static_cast<TestModule::Member>(member)));
      }
      // The storage of a repeated audio pin holds a buffer pointer obtained from the host: with
      // six pins held, pins 4 and 5 point to buffers 4 and 5. A repeated list pin holds a 16-bit
      // value that starts at 0.
      if (e.datatype == DT_FSAMPLE) {
        EXPECT_EQ(*static_cast<float* const*>(pin->ValuePtr()), buffers[i]) << "pin " << i;
        own_buffers.push_back(i);
      } else {
        EXPECT_EQ(*static_cast<const int16_t*>(pin->ValuePtr()), 0) << "pin " << i;
      }
    }
    // Only repeated audio pins ask for a buffer, each once and in pin order; pins bound to a
    // member and list pins ask for none.
    EXPECT_EQ(buffers_asked, own_buffers);
  }
}

TEST_F(ModuleBase, OpenBuildsNoPinsWhenTheHostHoldsNoneOrGaveNoCallback) {
  Open(0);
  EXPECT_EQ(module->PinCount(), 0);
  // The count is the only question when the answer is 0.
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].opcode, HC_PIN_COUNT);

  // Without a callback the pin count and the sample clock must both read as 0 instead of calling
  // through null.
  TestModule alone(nullptr, 0);
  Dispatch(&alone, MD_OPEN);
  EXPECT_EQ(alone.PinCount(), 0);
  EXPECT_EQ(alone.SampleClock(), 0);
}

TEST_F(ModuleBase, OpenedAgainItRebuildsThePinsFromTheNewCountAndKeepsNoOldArray) {
  // Under the leak checker: every array of an earlier open must be gone.
  UsePins({kIn, kMode, kOut, With(kExtra, IO_REPEATING)});
  Open(4);
  SEPin* const first = module->PinAt(0);
  host.sample_clock = 10;
  // One pin is set running, so the STATUS_STOP expected after the next open proves that the status
  // was reset.
  SendEvent(Event(10, ET_PIN_STATUS, STATUS_RUN, 0, PinIndex(1)));
  ASSERT_EQ(module->PinAt(1)->Status(), STATUS_RUN);
  const struct {
    int32_t host_pins;
    bool same_array;  // the pins stay where they were
  } kCases[] = {{4, true}, {6, false}, {2, false}, {0, false}, {3, false}, {3, true}};
  SEPin* before = first;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host_pins);
    Open(c.host_pins);
    EXPECT_EQ(module->PinCount(), c.host_pins);
    // PinAt fails its check when there are no pins, so nothing more can be looked at in this
    // round.
    if (c.host_pins == 0) {
      before = nullptr;
      continue;
    }
    // Only the equal case is tested. After a change of size the allocator may hand out the old
    // address again, so a difference cannot be demanded.
    if (c.same_array) {
      EXPECT_EQ(module->PinAt(0), before);
    }
    before = module->PinAt(0);
    for (int32_t i = 0; i < c.host_pins; ++i) {
      EXPECT_EQ(module->PinAt(i)->Index(), i);
      EXPECT_EQ(module->PinAt(i)->Status(), STATUS_STOP);
    }
    // The described members are bound again; the repeats have their own storage.
    EXPECT_EQ(module->PinAt(0)->ValuePtr(), static_cast<void*>(&module->in));
    if (c.host_pins > 4) {
      EXPECT_NE(module->PinAt(4)->ValuePtr(), nullptr);
    }
  }
}

TEST_F(ModuleBase, CloseAnswersOneAndDestroysTheObjectWithItsPins) {
  Open(4);
  const int32_t live = TestModule::s_live_objects;
  EXPECT_EQ(Dispatch(module, MD_CLOSE), 1);
  // The request has deleted the object. The pointer is cleared so that TearDown does not delete it
  // a second time.
  module = nullptr;
  EXPECT_EQ(TestModule::s_live_objects, live - 1);
}

TEST_F(ModuleBase, EventsOfOtherTypesAreIgnored) {
  Open(4);
  host.sample_clock = 300;
  // The events are otherwise valid, with a matching time and an existing pin, so the type is the
  // only reason to ignore them.
  for (int32_t type : {1, 6, 20, 22, 99, -1}) {
    SendEvent(Event(300, type, STATUS_RUN, 1, PinIndex(1)));
  }
  EXPECT_TRUE(module->seen.status_pins.empty());
  EXPECT_EQ(module->seen.data_events + module->seen.call_events, 0);
  EXPECT_EQ(module->PinAt(1)->Status(), STATUS_STOP);
  EXPECT_EQ(host.Count(HC_SAMPLE_CLOCK), 6);  // the time-stamp check, once per event
}

TEST_F(ModuleBase, PinStatusEventReachesThePinAndOnPinStatusOnce) {
  const struct {
    // STATUS_ONCE reaches the hook as it is but leaves the pin stopped. The stop case comes after
    // the running one so that it has a status to change.
    int32_t status;
    int32_t after;
  } kCases[] = {{STATUS_ONCE, STATUS_STOP}, {STATUS_RUN, STATUS_RUN}, {STATUS_STOP, STATUS_STOP}};
  Open(4);
  host.sample_clock = 500;
  for (const auto& c : kCases) {
    module->seen = {};
    SendEvent(Event(500, ET_PIN_STATUS, c.status, 0, PinIndex(2)));
    EXPECT_EQ(module->seen.status_pins, std::vector<int32_t>{2});
    EXPECT_EQ(module->seen.status_values, std::vector<int32_t>{c.status});
    EXPECT_EQ(module->PinAt(2)->Status(), c.after);
  }
}

TEST_F(ModuleBase, DataEventPassesTheLow16BitsOfArgBAsASignedValue) {
  const struct {
    int32_t arg_b;
    // 65536 is 0x10000, whose low 16 bits are 0; 0x12345 keeps 0x2345; 32768 is 0x8000, which
    // reads as -32768 when signed.
    int16_t value16;
  } kCases[] = {{65535, -1}, {65536, 0}, {0x12345, 0x2345}, {32768, -32768}, {-2, -2}};
  Open(4);
  host.sample_clock = 42;
  for (const auto& c : kCases) {
    SendEvent(Event(42, ET_DATA, 123456, c.arg_b, nullptr));
    EXPECT_EQ(module->seen.data_value16, c.value16) << c.arg_b;
    // The first argument is not narrowed: 123456 would not fit in 16 bits.
    EXPECT_EQ(module->seen.data_value, 123456);
    EXPECT_EQ(module->seen.data_time, 42);
  }
  EXPECT_EQ(module->seen.data_events, 5);
}

TEST_F(ModuleBase, CallEventRunsTheNamedRoutineOnTheObject) {
  Open(4);
  // The thunk is a plain function that calls the member, so its address can travel in the pointer
  // argument. Time 0 matches the fake clock, which was never set.
  const SECallEntry marker = &SECallThunk<&TestModule::Marker>;
  SendEvent(Event(0, ET_CALL, 0, 0, reinterpret_cast<void*>(marker)));
  SendEvent(Event(0, ET_CALL, 0, 0, reinterpret_cast<void*>(marker)));
  EXPECT_EQ(module->seen.call_events, 2);
}

TEST_F(ModuleBaseDeathTest, EventAwayFromTheSampleClockFailsTheTimeStampCheck) {
  Open(4);
  host.sample_clock = 10;
  // The statement runs in a child process, so the failed check does not end the test and the
  // parent's module stays usable.
  EXPECT_DEATH(SendEvent(Event(11, ET_DATA, 0, 0, nullptr)),
               FailedCheck("e->time_stamp == SampleClock()"));
}

TEST_F(ModuleBaseDeathTest, PinStatusWithoutPinsFailsThePinsCheck) {
  // Time 0 equals the clock, so the time-stamp check passes and the missing pins are what fails.
  // This is the case before any open; the second one is an open with no host pins.
  EXPECT_DEATH(SendEvent(Event(0, ET_PIN_STATUS, STATUS_RUN, 0, PinIndex(0))),
               FailedCheck("m_pins != 0"));
  Open(0);
  EXPECT_DEATH(module->PinAt(0), FailedCheck("m_pins != 0"));
}

TEST_F(ModuleBaseDeathTest, GuiRequestsFailTheProtocolCheck) {
  // Unlike the unused requests that answer 0, these two must not arrive at all.
  EXPECT_DEATH(Dispatch(module, 7), FailedCheck("false"));
  EXPECT_DEATH(Dispatch(module, 10), FailedCheck("false"));
}

TEST_F(ModuleBaseDeathTest, DescriptionStoredInThePatchMustBePrivateAnOutputOrForTheGui) {
  // This has to match the text of the checked expression character for character, odd spaces
  // included. A change to the expression, even in its spacing, needs the same change here.
  const char* const kRule =
      "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags "
      "& IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( "
      "(SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0";
  const struct {
    int32_t direction;
    uint32_t flags;
    bool passes;
  } kCases[] = {
      {DR_IN, 0, true},
      {DR_IN, IO_PATCH_STORE | IO_PRIVATE, true},
      {DR_OUT, IO_PATCH_STORE, true},
      {DR_IN, IO_PATCH_STORE | IO_UI_COMMUNICATION, true},
      {DR_IN, IO_PATCH_STORE, false},
      {2, IO_PATCH_STORE | IO_REPEATING, false},  // anything but DR_OUT is an input
  };
  for (const auto& c : kCases) {
    // The table is read when the request arrives, so the module built in SetUp sees each new row
    // without being opened again.
    UsePins({{"P", c.direction, DT_FSAMPLE, c.flags, TestModule::M_IN}});
    SEPinProperties record{};
    if (c.passes) {
      EXPECT_EQ(Dispatch(module, MD_DESCRIBE_PIN, 0, 0, &record), 1) << c.flags;
    } else {
      EXPECT_DEATH(Dispatch(module, MD_DESCRIBE_PIN, 0, 0, &record), FailedCheck(kRule)) << c.flags;
    }
  }
  // The record is checked whatever DescribePin answered: here the host's own.
  SEPinProperties record{};
  // Index 9 is past the single row, so the record is not filled in and the flag set here is the
  // one that fails the rule.
  record.flags = IO_PATCH_STORE;
  EXPECT_DEATH(Dispatch(module, MD_DESCRIBE_PIN, 9, 0, &record), FailedCheck(kRule));
}

}  // namespace

TEST_F(ModuleBase, SleepCountdownAsksOnEveryCallOnceABlockHasPassedAndStopsAtZero) {
  int32_t remaining = 100;
  const struct {
    int32_t count;
    // Traced from 100: 40 leaves 60, 59 leaves 1, and 1 reaches 0 and asks for sleep. From then on
    // every call asks again, even for a count of 0, and the remainder stays at 0 without going
    // negative, even for INT32_MAX.
    int32_t remaining;  // after the call
    int sleeps;         // HC_SLEEP calls so far
  } kCalls[] = {{40, 60, 0}, {59, 1, 0}, {1, 0, 1}, {64, 0, 2}, {INT32_MAX, 0, 3}, {0, 0, 4}};
  for (const auto& call : kCalls) {
    module->CountDownToSleep(remaining, call.count);
    EXPECT_EQ(remaining, call.remaining) << call.count;
    EXPECT_EQ(host.Count(HC_SLEEP), call.sleeps) << call.count;
  }
  // A count armed at 0 or below (a host block size of 0) asks at once.
  remaining = -5;
  module->CountDownToSleep(remaining, 1);
  // The negative start is brought up to 0 and not counted further down.
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(host.Count(HC_SLEEP), 5);
}
