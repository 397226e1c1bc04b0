#include "TestModule.h"

#include <new>

#include "SEGUI_base.h"
#include "SEModuleEntry.h"
#include "SEPin.h"

const TestModule::PinRow TestModule::kDefaultPins[5] = {
    {"In", DR_IN, DT_FSAMPLE, 0, M_IN},
    {"Gui", DR_IN, DT_LIST, IO_UI_COMMUNICATION, M_GUI},
    {"Mode", DR_IN, DT_LIST, 0, M_MODE},
    {"Out", DR_OUT, DT_FSAMPLE, 0, M_OUT},
    {"Extra", DR_IN, DT_FSAMPLE, IO_REPEATING, M_EXTRA},
};
// Change this together with s_pin_rows: DescribePin checks an index only against that count, so
// the table needs at least that many rows.
const TestModule::PinRow* TestModule::s_pins = TestModule::kDefaultPins;
int32_t TestModule::s_pin_rows = 5;
int32_t TestModule::s_live_objects = 0;
bool TestModule::s_fail_creation = false;

const SEProcessEntry TestModule::kProcess[MODE_COUNT] = {
    &SEProcessThunk<&TestModule::ProcessCopy>,     &SEProcessThunk<&TestModule::ProcessSleepy>,
    &SEProcessThunk<&TestModule::ProcessScribble>, &SEProcessThunk<&TestModule::ProcessRogue>,
    &SEProcessThunk<&TestModule::ProcessHasty>,
};

TestModule::TestModule(HostCallback callback, int32_t host_value)
    : SEModule_base(callback, host_value, kSignature) {
  ++s_live_objects;
}

TestModule::~TestModule() {
  --s_live_objects;
}

// For In, Out and Extra this is the address of the buffer pointer itself, not of the samples.
// M_NONE falls to the default and gives null.
void* TestModule::MemberAddress(Member member) {
  switch (member) {
    case M_IN:
      return &in;
    case M_GUI:
      return &gui;
    case M_MODE:
      return &mode;
    case M_OUT:
      return &out;
    case M_EXTRA:
      return &extra;
    default:
      return nullptr;
  }
}

bool TestModule::DescribePin(int32_t index, SEPinProperties* p) {
  seen.described.push_back(index);
  if (index < 0 || index >= s_pin_rows) return false;
  const PinRow& row = s_pins[index];
  p->value_address = MemberAddress(row.member);
  p->direction = row.direction;
  p->datatype = row.datatype;
  p->label = row.label;
  p->default_text = row.datatype == DT_LIST ? "0" : nullptr;
  p->type_detail = row.datatype == DT_LIST ? "Copy,Sleepy,Scribble,Rogue,Hasty" : nullptr;
  p->flags = row.flags;
  return true;
}

void TestModule::OnPinStatus(SEPin* pin) {
  seen.hooks.push_back("OnPinStatus");
  seen.status_pins.push_back(pin->Index());
  seen.status_values.push_back(pin->Status());
  seen.status_clocks.push_back(SampleClock());
  // Only pins of this module's own table; tests also bind loose pins to it.
  const bool own = pin->Index() >= 0 && pin->Index() < PinCount() && pin == PinAt(pin->Index());
  if (!own) return;
  if (pin->Index() == PN_IN && pin->Datatype() == DT_FSAMPLE) {
    seen.in_values.push_back(pin->ValueNow());
  }
  if (pin->Index() == PN_MODE && pin->Datatype() == DT_LIST && mode >= 0 && mode < MODE_COUNT) {
    SelectProcess(kProcess[mode]);
    if (PinCount() > PN_OUT) PinAt(PN_OUT)->SendStatus(SampleClock(), STATUS_RUN);
  }
}

void TestModule::OnResume() {
  SEModule_base::OnResume();
  seen.hooks.push_back("OnResume");
  ++seen.resumes;
  seen.statuses_at_resume = seen.status_pins.size();
}

void TestModule::OnResumeArgument(int32_t argument) {
  seen.hooks.push_back("OnResumeArgument");
  seen.resume_argument = argument;
}

void TestModule::OnDataEvent(int32_t time_stamp, int32_t value, int16_t value16) {
  seen.hooks.push_back("OnDataEvent");
  ++seen.data_events;
  seen.data_time = time_stamp;
  seen.data_value = value;
  seen.data_value16 = value16;
}

void TestModule::OnHostCommand(int32_t value, int32_t index, void* ptr) {
  seen.hooks.push_back("OnHostCommand");
  ++seen.host_commands;
  seen.host_command_value = value;
  seen.host_command_index = index;
  seen.host_command_ptr = ptr;
}

void TestModule::ProcessCopy(int32_t start, int32_t count) {
  ++seen.process_calls;
  for (int32_t n = start; n < start + count; ++n) out[n] = in[n];
}

void TestModule::ProcessSleepy(int32_t start, int32_t count) {
  ProcessCopy(start, count);
  GoToSleep();
}

// Writes one sample past the end of its range: a fault for the host to catch.
void TestModule::ProcessScribble(int32_t start, int32_t count) {
  ProcessCopy(start, count);
  out[start + count] = 1.0f;
}

// Breaks the host contract: a status on an input, for another clock, with no
// valid value, and a request the host does not know.
void TestModule::ProcessRogue(int32_t start, int32_t count) {
  ProcessCopy(start, count);
  PinAt(PN_IN)->SendStatus(SampleClock() + 5, 7);
  AskHost(99, 0, 0, nullptr, 0.0f);
}

// Tells the host of a routine exchange that has not happened (yet): opcode 22
// while process_entry still holds this routine, as a module that tells the
// host first and exchanges afterwards.
void TestModule::ProcessHasty(int32_t start, int32_t count) {
  ProcessCopy(start, count);
  AskHost(HC_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
}

void TestModule::Marker() {
  ++seen.call_events;
}

namespace {
class TestGui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
  ~TestGui() override = default;
};
}  // namespace

void DescribeModule(ModuleProperties* properties) {
  properties->id = "Test_Module";
  properties->name = "Test Module";
  properties->help = "A module for tests\nsecond line";
  properties->interface_version = SE_INTERFACE_VERSION;
}

SEModule_base* CreateModule(HostCallback callback, int32_t host_value) {
  // Throwing before the constructor runs leaves s_live_objects unchanged.
  if (TestModule::s_fail_creation) throw std::bad_alloc();
  return new TestModule(callback, host_value);
}

SEGUI_base* CreateGuiModule(HostCallback callback, int32_t host_value) {
  return new TestGui(callback, host_value);
}
