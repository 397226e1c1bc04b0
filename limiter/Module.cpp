#include "Module.h"

#include <cstring>

#include "SEPin.h"
#include "SoftLimitCurve.h"

namespace {

// The host tells module blocks apart by this constant; the pitch shifter has its own.
constexpr uint32_t kSignature = 0x5345534C;

}  // namespace

// Every row writes its default text and type detail, null included, and no
// row writes the flags.
const SEPinRow<Module> Module::kPinTable[PN_COUNT] = {
    {"Signal_In", DR_IN, DT_FSAMPLE, SEWrite(nullptr), SEWrite(nullptr), kSEKeepFlags,
     &Module::signal_in},
    {"Limit: 0-10+", DR_IN, DT_FSAMPLE, SEWrite("5.00"), SEWrite("10,0,10,0"), kSEKeepFlags,
     &Module::limit_in},
    {"Mode", DR_IN, DT_LIST, SEWrite("0"), SEWrite("Off,Bypass,Limit"), kSEKeepFlags,
     &Module::mode},
    {"Out", DR_OUT, DT_FSAMPLE, SEWrite(nullptr), SEWrite(nullptr), kSEKeepFlags,
     &Module::signal_out},
};

const SEProcessEntry Module::kProcessTable[MODE_COUNT] = {
    &SEProcessThunk<&Module::ProcessOff>,
    &SEProcessThunk<&Module::ProcessBypass>,
    &SEProcessThunk<&Module::ProcessLimit>,
};

Module::Module(HostCallback callback, int32_t host_value)
    : SEModule_base(callback, host_value, kSignature),
      signal_in(nullptr),
      limit_in(nullptr),
      signal_out(nullptr),
      m_signal_value(0.0f),
      m_limit(0.0f),
      m_block_size(0),
      m_sleep_count(0),
      m_sleep_enabled(0),
      m_limit_streaming(0),
      m_signal_streaming(0),
      m_status_pin(nullptr),
      mode(MODE_OFF) {}

Module::~Module() = default;

void Module::OnOpen() {
  SEModule_base::OnOpen();
  // A host that holds fewer pins than described holds no Out pin (it is the
  // last): it leaves signal_out unset and has no output to hear a status on.
  // The module then selects no routine and reports nothing.
  m_status_pin = PinCount() > PN_OUT ? PinAt(PN_OUT) : nullptr;
  m_block_size = BlockSize();
}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
  return SEDescribePin(kPinTable, *this, index, properties);
}

void Module::OnPinStatus(SEPin* pin) {
  const bool runs = pin->Status() == STATUS_RUN;
  switch (pin->Index()) {
    case PN_SIGNAL_IN:
      m_signal_value = runs ? 1.0f : pin->ValueNow();
      m_signal_streaming = runs ? 1 : 0;
      break;
    case PN_LIMIT_IN:
      m_limit = runs ? 1.0f : pin->ValueNow();
      m_limit_streaming = runs ? 1 : 0;
      // Off and Bypass do not read the limit: their output status and
      // countdown stay as they are.
      if (mode == MODE_OFF || mode == MODE_BYPASS) return;
      break;
    case PN_MODE:
      // Every routine writes the Out buffer: without the Out pin none is
      // selected, and the base's routine, which writes nothing, stays current.
      if (HoldsOutput() && mode >= 0 && mode < MODE_COUNT) SelectProcess(kProcessTable[mode]);
      break;
    default:
      break;
  }
  const bool streams = OutputStreams();
  m_sleep_enabled = streams ? 0 : 1;
  if (HoldsOutput()) {
    m_status_pin->SendStatus(SampleClock(), streams ? STATUS_RUN : STATUS_ONCE);
  }
  m_sleep_count = m_block_size;
}

bool Module::OutputStreams() const {
  switch (mode) {
    case MODE_BYPASS:
      return m_signal_streaming != 0;
    case MODE_LIMIT:
      // A held zero signal stays zero through the curve whatever the limit does
      // (for any limit the pin offers).
      return m_signal_value != 0.0f && (m_signal_streaming != 0 || m_limit_streaming != 0);
    default:
      return false;
  }
}

void Module::ProcessOff(int32_t start, int32_t count) {
  // +0.0 is the all-zero bit pattern.
  std::memset(signal_out + start, 0, static_cast<size_t>(count) * sizeof(float));
  CountDownToSleep(m_sleep_count, count);
}

void Module::ProcessBypass(int32_t start, int32_t count) {
  // A byte copy: NaN payloads and signed zeros arrive as they left. The host
  // may hand the same buffer for input and output.
  std::memmove(signal_out + start, signal_in + start, static_cast<size_t>(count) * sizeof(float));
  if (m_sleep_enabled != 0) CountDownToSleep(m_sleep_count, count);
}

void Module::ProcessLimit(int32_t start, int32_t count) {
  if (m_limit_streaming != 0) {
    SoftLimitCurve::BendStreaming(signal_in + start, limit_in + start, signal_out + start, count);
  } else {
    SoftLimitCurve::BendFixed(signal_in + start, signal_out + start, count, m_limit);
  }
  if (m_sleep_enabled != 0) CountDownToSleep(m_sleep_count, count);
}
