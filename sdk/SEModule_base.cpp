#include "SEModule_base.h"

#include <cassert>
#include <cstring>
#include <new>

#include "SEPin.h"

namespace {

// One per library: every MD_PROCESS_BINDING answer rewrites it.
ProcessBindingInfo g_process_binding_info;

intptr_t SE_CDECL DispatchEntry(SEModuleHostBlock* block, int32_t opcode, int32_t index,
                                int32_t value, void* ptr, float opt) {
  return static_cast<SEModule_base*>(block->module_object)
      ->Dispatch(opcode, index, value, ptr, opt);
}

void SE_CDECL EventEntry(void* object, ModuleEvent* event) {
  static_cast<SEModule_base*>(object)->HandleEvent(event);
}

// A description binds a pin on this side unless it belongs to the GUI object alone.
bool BindsOnSignalSide(uint32_t flags) {
  return (flags & IO_UI_COMMUNICATION) == 0 || (flags & IO_UI_DSP_SHARED) != 0;
}

}  // namespace

SEModule_base::SEModule_base(HostCallback callback, int32_t host_value, uint32_t signature)
    : m_callback(callback),
      m_host_sample_rate(44100.0f),
      m_host_block_size(1024),
      m_pins(nullptr),
      m_process_binding{&SEProcessThunk<&SEModule_base::DefaultProcess>, 0, 0},
      m_pin_count(0) {
  std::memset(&m_host_block, 0, sizeof m_host_block);
  m_host_block.signature = signature;
  m_host_block.layout_version = 1;
  m_host_block.host_value = host_value;
  m_host_block.module_object = this;
  m_host_block.dispatch_entry = &DispatchEntry;
  m_host_block.process_entry = m_process_binding.routine;
  m_host_block.event_entry = &EventEntry;
}

SEModule_base::~SEModule_base() {
  delete[] m_pins;
}

void SEModule_base::OnPinStatus(SEPin*) {}

void SEModule_base::HandleEvent(ModuleEvent* e) {
  assert(e->time_stamp == SampleClock());
  switch (e->event_type) {
    case ET_PIN_STATUS:
      PinAt(static_cast<int32_t>(reinterpret_cast<intptr_t>(e->arg_ptr)))->StatusChanged(e->arg_a);
      break;
    case ET_DATA:
      OnDataEvent(e->time_stamp, e->arg_a, static_cast<int16_t>(e->arg_b & 0xFFFF));
      break;
    case ET_CALL:
      reinterpret_cast<SECallEntry>(e->arg_ptr)(this);
      break;
    default:
      break;
  }
}

intptr_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
  switch (opcode) {
    case MD_OPEN:
      OnOpen();
      return 0;
    case MD_CLOSE:
      OnClose();
      delete this;
      return 1;
    case MD_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case MD_SET_BLOCK_SIZE:
      SetBlockSize(value);
      return 0;
    case MD_DESCRIBE_PIN: {
      const bool described = DescribePin(index, static_cast<SEPinProperties*>(ptr));
      // The check's text is the report a failure gives (the assertion prints
      // the expression as written), and that exact text is what identifies
      // this check to anyone reading the report: kept byte for byte, casts and
      // odd spacing included, out of the formatter's reach.
      // clang-format off
      assert((((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0);
      // clang-format on
      return described ? 1 : 0;
    }
    case 7:
    case 10:
      // Requests of the GUI protocol; never sent to a signal-processing object.
      assert(false);
      return 0;
    case MD_RESUME:
      OnResume();
      if (index > 0) OnResumeArgument(index);
      return 0;
    case MD_HOST_COMMAND:
      OnHostCommand(value, index, ptr);
      return 0;
    case MD_PROCESS_BINDING:
      g_process_binding_info.one = 1;
      g_process_binding_info.binding_size = 12;
      g_process_binding_info.binding = &m_process_binding;
      g_process_binding_info.zero_12 = 0;
      return reinterpret_cast<intptr_t>(&g_process_binding_info);
    default:
      return 0;
  }
}

void SEModule_base::OnOpen() {
  const intptr_t reported = AskHost(HC_PIN_COUNT, 0, 0, nullptr, 0.0f);
  const int32_t n = reported > 0 && reported <= INT32_MAX ? static_cast<int32_t>(reported) : 0;
  // Opened again: the pins are built anew from this open's count, in the
  // array of the last open when the count is the same (each pin rebound,
  // its status back to STATUS_STOP), else in a new one.
  if (n != m_pin_count || m_pins == nullptr) {
    delete[] m_pins;
    m_pins = nullptr;
    m_pin_count = 0;
    if (n > 0) m_pins = new (std::nothrow) SEPin[n];
  }
  if (m_pins == nullptr) return;
  m_pin_count = n;

  int32_t i = 0;  // next pin to bind
  int32_t j = 0;  // next description to ask for
  bool ran_out = false;
  for (; i < n; ++j) {
    SEPinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    if (!DescribePin(j, &properties)) {
      ran_out = true;
      break;
    }
    if (!BindsOnSignalSide(properties.flags)) continue;
    m_pins[i].Bind(this, i, properties.datatype, properties.value_address);
    ++i;
  }
  if (!ran_out || i >= n) return;

  // The host holds more pins than were described: copies of a repeating last pin,
  // each with storage of its own.
  SEPinProperties last;
  std::memset(&last, 0, sizeof last);
  DescribePin(j - 1, &last);
  if (!BindsOnSignalSide(last.flags) || (last.flags & IO_REPEATING) == 0) return;
  for (; i < n; ++i) m_pins[i].Bind(this, i, last.datatype, nullptr);
}

void SEModule_base::OnClose() {}
void SEModule_base::SetSampleRate(float sample_rate) {
  m_host_sample_rate = sample_rate;
}
void SEModule_base::SetBlockSize(int32_t block_size) {
  m_host_block_size = block_size;
}
float SEModule_base::SampleRate() {
  return m_host_sample_rate;
}
int32_t SEModule_base::BlockSize() {
  return m_host_block_size;
}
bool SEModule_base::DescribePin(int32_t, SEPinProperties*) {
  return false;
}
void SEModule_base::OnResume() {}
void SEModule_base::OnResumeArgument(int32_t) {}
void SEModule_base::OnDataEvent(int32_t, int32_t, int16_t) {}
void SEModule_base::OnHostCommand(int32_t, int32_t, void*) {}

intptr_t SEModule_base::AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
  if (m_callback == nullptr) return 0;
  return m_callback(&m_host_block, opcode, index, value, ptr, opt);
}

int32_t SEModule_base::SampleClock() {
  return static_cast<int32_t>(AskHost(HC_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
}

void SEModule_base::GoToSleep() {
  AskHost(HC_SLEEP, 0, 0, nullptr, 0.0f);
}

void SEModule_base::CountDownToSleep(int32_t& remaining, int32_t count) {
  remaining = remaining > count ? remaining - count : 0;
  if (remaining <= 0) GoToSleep();
}

void SEModule_base::SelectProcess(SEProcessEntry routine) {
  // The record's other two words are 0 in every binding, so the routine
  // alone tells whether anything changes.
  if (routine == m_process_binding.routine) return;
  m_process_binding = SEBoundRoutine{routine, 0, 0};
  m_host_block.process_entry = routine;
  AskHost(HC_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
}

SEPin* SEModule_base::PinAt(int32_t index) {
  assert(m_pins != 0);
  return &m_pins[index];
}

void SEModule_base::DefaultProcess(int32_t, int32_t) {}
