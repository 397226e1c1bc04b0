#include "TestModule.h"

#include "SEGUI_base.h"
#include "SEModuleEntry.h"
#include "SEPin.h"

const TestModule::PinRow TestModule::kDefaultPins[5] = {
    {"In", DR_IN, DT_FSAMPLE, 0},
    {"Gui", DR_IN, DT_LIST, IO_UI_COMMUNICATION},
    {"Mode", DR_IN, DT_LIST, 0},
    {"Out", DR_OUT, DT_FSAMPLE, 0},
    {"Extra", DR_IN, DT_FSAMPLE, IO_REPEATING},
};
const TestModule::PinRow* TestModule::s_pins = TestModule::kDefaultPins;
int32_t TestModule::s_pin_rows = 5;
int32_t TestModule::s_live_objects = 0;

const SEProcessEntry TestModule::kProcess[3] = {
    &SEProcessThunk<&TestModule::ProcessCopy>,
    &SEProcessThunk<&TestModule::ProcessSleepy>,
    &SEProcessThunk<&TestModule::ProcessScribble>,
};

TestModule::TestModule(HostCallback callback, int32_t host_value)
    : SEModule_base(callback, host_value, 0x54455354) {
  ++s_live_objects;
}

TestModule::~TestModule() { --s_live_objects; }

bool TestModule::DescribePin(int32_t index, SEPinProperties* p) {
  if (index < 0 || index >= s_pin_rows) return false;
  const PinRow& row = s_pins[index];
  void* const members[5] = {&in, &gui, &mode, &out, &extra};
  p->value_address = index < 5 ? members[index] : nullptr;
  p->direction = row.direction;
  p->datatype = row.datatype;
  p->label = row.label;
  p->default_text = row.datatype == DT_LIST ? "0" : nullptr;
  p->type_detail = row.datatype == DT_LIST ? "Copy,Sleepy,Scribble" : nullptr;
  p->flags = row.flags;
  return true;
}

void TestModule::OnPinStatus(SEPin* pin) {
  seen.status_pins.push_back(pin->Index());
  seen.status_values.push_back(pin->Status());
  if (pin->Index() == PN_MODE && mode >= 0 && mode < 3) {
    SelectProcess(kProcess[mode]);
    if (PinCount() > PN_OUT) PinAt(PN_OUT)->SendStatus(SampleClock(), STATUS_RUN);
  }
}

void TestModule::OnResume() {
  SEModule_base::OnResume();
  ++seen.resumes;
}

void TestModule::OnResumeArgument(int32_t argument) { seen.resume_argument = argument; }

void TestModule::OnDataEvent(int32_t time_stamp, int32_t value, int16_t value16) {
  ++seen.data_events;
  seen.data_time = time_stamp;
  seen.data_value = value;
  seen.data_value16 = value16;
}

void TestModule::OnHostCommand(int32_t value, int32_t index, void* ptr) {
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

void TestModule::Marker() { ++seen.call_events; }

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
  return new TestModule(callback, host_value);
}

SEGUI_base* CreateGuiModule(HostCallback callback, int32_t host_value) {
  return new TestGui(callback, host_value);
}
