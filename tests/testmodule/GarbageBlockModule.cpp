// A library that describes a module but whose makeModule hands back a block
// of garbage: the host must refuse it before calling through it.
#include <cstdint>
#include <cstring>

#include "SEHostRecords.h"

#if defined(_WIN32)
#define GARBAGE_EXPORT __declspec(dllexport)
#else
#define GARBAGE_EXPORT __attribute__((visibility("default")))
#endif

namespace {
unsigned char g_garbage[128];  // more than a block on every target
}  // namespace

extern "C" {

GARBAGE_EXPORT int32_t SE_CDECL getModuleProperties(int32_t module_index,
                                                    ModuleProperties* properties) {
  if (module_index != 0) return 0;
  properties->id = "Test_GarbageBlock";
  properties->name = "Garbage block";
  properties->help = "makeModule returns garbage";
  properties->interface_version = SE_INTERFACE_VERSION;
  return 1;
}

GARBAGE_EXPORT void* SE_CDECL makeModule(int32_t module_index, int32_t, HostCallback, int32_t) {
  if (module_index != 0) return nullptr;
  std::memset(g_garbage, 0xA5, sizeof g_garbage);
  return g_garbage;
}
}
