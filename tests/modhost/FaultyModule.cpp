// A module for modhost's tests that fails at one place: Out = In, built once
// per fault chosen by FAULTY_FAULT. The host must report each fault, with
// where it happened, instead of dying with the module.
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "SEGUI_base.h"
#include "SEModuleEntry.h"
#include "SEModule_base.h"
#include "SEPin.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#define FAULTY_CRASH_IN_PROCESS 1
#define FAULTY_CRASH_IN_DESCRIBE 2
#define FAULTY_CRASH_AT_LOAD 3
#define FAULTY_ABORTS_IN_PROCESS 4
#define FAULTY_HEAP_ALLOCATES 5

#ifndef FAULTY_FAULT
#error "FAULTY_FAULT selects the fault"
#endif

namespace {

#if FAULTY_FAULT == FAULTY_CRASH_IN_PROCESS || FAULTY_FAULT == FAULTY_CRASH_IN_DESCRIBE || \
    FAULTY_FAULT == FAULTY_CRASH_AT_LOAD
// Written through to crash: no memory lies there, and it is not null, which the
// undefined-behaviour sanitizer would report before the crash could happen.
int* volatile g_nowhere = reinterpret_cast<int*>(64);
#endif

#if FAULTY_FAULT == FAULTY_CRASH_AT_LOAD
const int kCrashAtLoad = [] {
  *g_nowhere = 1;
  return 0;
}();
#endif

#if FAULTY_FAULT == FAULTY_HEAP_ALLOCATES
void* volatile g_block_seen = nullptr;  // keeps the allocation from being optimised away

// The system heap directly on win32, past the C runtime.
void AllocateAndFree(int32_t count) {
#if defined(_WIN32)
  void* block = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(count) * sizeof(float) + 16);
  g_block_seen = block;
  HeapFree(GetProcessHeap(), 0, block);
#else
  void* block = std::malloc(static_cast<size_t>(count) * sizeof(float) + 16);
  g_block_seen = block;
  std::free(block);
#endif
}
#endif

class FaultyModule : public SEModule_base {
 public:
  FaultyModule(HostCallback callback, int32_t host_value)
      : SEModule_base(callback, host_value, 0x46415554) {}

  bool DescribePin(int32_t index, SEPinProperties* p) override {
#if FAULTY_FAULT == FAULTY_CRASH_IN_DESCRIBE
    if (index == 1) *g_nowhere = 1;
#endif
    if (index > 1) return false;
    p->value_address = index == 0 ? &in : &out;
    p->direction = index == 0 ? DR_IN : DR_OUT;
    p->datatype = DT_FSAMPLE;
    p->label = index == 0 ? "In" : "Out";
    return true;
  }

  void OnPinStatus(SEPin*) override {
    SelectProcess(&SEProcessThunk<&FaultyModule::ProcessCopy>);
    if (PinCount() > 1) PinAt(1)->SendStatus(SampleClock(), STATUS_RUN);
  }

  void ProcessCopy(int32_t start, int32_t count) {
#if FAULTY_FAULT == FAULTY_CRASH_IN_PROCESS
    *g_nowhere = count;
#elif FAULTY_FAULT == FAULTY_ABORTS_IN_PROCESS
    assert(count < 0 && "a deliberately failed check");
#elif FAULTY_FAULT == FAULTY_HEAP_ALLOCATES
    AllocateAndFree(count);
#endif
    for (int32_t n = start; n < start + count; ++n) out[n] = in[n];
  }

  float* in = nullptr;
  float* out = nullptr;
};

class FaultyGui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
};

}  // namespace

void DescribeModule(ModuleProperties* properties) {
  properties->id = "Test_Faulty";
  properties->name = "Faulty";
  properties->help = "Out = In, with one fault";
  properties->interface_version = SE_INTERFACE_VERSION;
}

SEModule_base* CreateModule(HostCallback callback, int32_t host_value) {
  return new FaultyModule(callback, host_value);
}

SEGUI_base* CreateGuiModule(HostCallback callback, int32_t host_value) {
  return new FaultyGui(callback, host_value);
}
