// What the library tells the host about its one module type, and the two
// objects it makes.
#include <new>

#include "GuiModule.h"
#include "Module.h"
#include "SEModuleEntry.h"

namespace {

constexpr char kId[] = "QZ_Softclamp";
constexpr char kName[] = "Softclamp_QZ2006";
constexpr char kHelp[] =
    "Soft Limiter\n"
    "Version 2.0 (c) 2006 the Softclamp authors\n"
    "\n"
    "Features:\n"
    "Modes: Off, Bypass, On\n"
    "\n"
    "Free to use in any patch, commercial or not. Provided as is, without warranty of any kind.";

}  // namespace

void DescribeModule(ModuleProperties* properties) {
  properties->id = kId;
  properties->name = kName;
  properties->help = kHelp;
  properties->interface_version = SE_INTERFACE_VERSION;
}

SEModule_base* CreateModule(HostCallback callback, int32_t host_value) {
  return new (std::nothrow) Module(callback, host_value);
}

SEGUI_base* CreateGuiModule(HostCallback callback, int32_t host_value) {
  return new (std::nothrow) GuiModule(callback, host_value);
}
