#include "SEModuleEntry.h"

#include "SEGUI_base.h"
#include "SEModule_base.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Load and unload need no work.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
#endif

int32_t SE_CDECL getModuleProperties(int32_t module_index, ModuleProperties* properties) {
  if (module_index != 0) return 0;
  DescribeModule(properties);
  return 1;
}

void* SE_CDECL makeModule(int32_t module_index, int32_t module_kind, HostCallback callback,
                          int32_t host_value) {
  if (module_index != 0) return nullptr;
  // Nothing may be thrown across the boundary: a failure is a null block.
  try {
    if (module_kind == MK_SIGNAL) {
      SEModule_base* module = CreateModule(callback, host_value);
      return module != nullptr ? module->HostBlock() : nullptr;
    }
    if (module_kind == MK_GUI) {
      SEGUI_base* gui = CreateGuiModule(callback, host_value);
      return gui != nullptr ? gui->HostBlock() : nullptr;
    }
  } catch (...) {
  }
  return nullptr;
}
