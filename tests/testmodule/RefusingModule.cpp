// A module library whose makeModule creates nothing.
#include "SEModuleEntry.h"

void DescribeModule(ModuleProperties* properties) {
  properties->id = "Refusing";
  properties->name = "Refusing";
  properties->help = "makes no objects";
  properties->interface_version = SE_INTERFACE_VERSION;
}
// Null is the whole answer here: neither factory looks at its arguments, so a caller gets a
// description but never an object.
SEModule_base* CreateModule(HostCallback, int32_t) {
  return nullptr;
}
SEGUI_base* CreateGuiModule(HostCallback, int32_t) {
  return nullptr;
}
