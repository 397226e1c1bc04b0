// The two exported functions, shared by every deliverable. Each deliverable
// defines the three functions below (its description and its two classes).
#pragma once

#include "SEHostRecords.h"

class SEModule_base;
class SEGUI_base;

// Writes id, name, help and interface_version, nothing else.
void DescribeModule(ModuleProperties* properties);
// A new signal-processing object (module kind 1), or null.
SEModule_base* CreateModule(HostCallback callback, int32_t host_value);
// A new GUI object (module kind 2), or null.
SEGUI_base* CreateGuiModule(HostCallback callback, int32_t host_value);

#if defined(_WIN32)
#define SE_EXPORT
#else
#define SE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
SE_EXPORT int32_t SE_CDECL getModuleProperties(int32_t module_index, ModuleProperties* properties);
SE_EXPORT void* SE_CDECL makeModule(int32_t module_index, int32_t module_kind,
                                    HostCallback callback, int32_t host_value);
}
