// A module library loaded by path, with its two exports resolved.
#pragma once

#include <string>

#include "../sdk/SEHostRecords.h"

class ModuleLibrary {
 public:
  // Throws HostError (kLoad, kNotModule) naming the path and the reason.
  explicit ModuleLibrary(const std::string& path);
  // A module already linked into this process (tests), named for messages.
  ModuleLibrary(const std::string& name, GetModulePropertiesFn get_properties,
                MakeModuleFn make_module);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  const std::string& Path() const { return m_path; }

  // The exports, called as the host calls them.
  int32_t GetModuleProperties(int32_t module_index, ModuleProperties* properties) const;
  void* MakeModule(int32_t module_index, int32_t module_kind, HostCallback callback,
                   int32_t host_value) const;

  // The exports themselves, for a host that calls them its own way.
  GetModulePropertiesFn PropertiesEntry() const { return m_get_properties; }
  MakeModuleFn MakeEntry() const { return m_make_module; }

  // The description of module type 0; throws kNotModule if the library refuses it.
  ModuleProperties Describe() const;
  // Any other symbol of the library, or null (test modules export probes).
  void* Symbol(const char* name) const;

 private:
  std::string m_path;
  void* m_handle = nullptr;
  GetModulePropertiesFn m_get_properties = nullptr;
  MakeModuleFn m_make_module = nullptr;
};
