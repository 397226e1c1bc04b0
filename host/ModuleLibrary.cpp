/*
 * Loads a module library, finds its two entry points and forwards calls to them. The path
 * constructor either ends with both entries resolved or throws with nothing left loaded. The other
 * constructor takes ready entries and leaves the handle null, which is how Symbol and the
 * destructor know there is nothing to search or unload. ModuleStage is set before the steps that
 * enter the library, so a crash there is reported under the right stage.
 */
#include "ModuleLibrary.h"

#include <cstring>

#include "HostError.h"
#include "ModuleFile.h"
#include "ModuleStage.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
// Takes the error code first, since later system calls may replace it. System messages end in a
// line break, which is trimmed; if no text is found, the zeroed buffer gives an empty string and
// the number is reported.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char text[256] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}
#endif

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& path) : m_path(path) {
  // Must come before loading, which can already run the library's initialisers: a refused file
  // gets none of its code run.
  ModuleFile::Check(path);
  ModuleStage::Set("load");
#if defined(_WIN32)
  // A bare name would be searched for along the DLL path; always open the named file.
  const std::string open_path =
      path.find_first_of("/\\:") == std::string::npos ? ".\\" + path : path;
  HMODULE handle = LoadLibraryA(open_path.c_str());
  if (handle == nullptr) {
    throw HostError(HostError::Kind::kLoad, path + ": cannot load: " + LastErrorText());
  }
  m_handle = handle;
  m_get_properties = reinterpret_cast<GetModulePropertiesFn>(
      reinterpret_cast<void*>(GetProcAddress(handle, "getModuleProperties")));
  m_make_module =
      reinterpret_cast<MakeModuleFn>(reinterpret_cast<void*>(GetProcAddress(handle, "makeModule")));
#else
  // A path without a slash would be searched for; always open the named file.
  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a later call.
  // RTLD_LOCAL keeps the library's symbols from serving others, as every module exports the same
  // two names.
  m_handle = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    // dlerror may return null, which must not be appended to a string.
    const char* reason = dlerror();
    throw HostError(HostError::Kind::kLoad,
                    path + ": cannot load: " + (reason != nullptr ? reason : "unknown reason"));
  }
  m_get_properties =
      reinterpret_cast<GetModulePropertiesFn>(dlsym(m_handle, "getModuleProperties"));
  m_make_module = reinterpret_cast<MakeModuleFn>(dlsym(m_handle, "makeModule"));
#endif
  // A destructor does not run for an object whose constructor throws, so the library is released
  // here. If both exports are missing, getModuleProperties is the one named.
  if (m_get_properties == nullptr || m_make_module == nullptr) {
    const char* missing = m_get_properties == nullptr ? "getModuleProperties" : "makeModule";
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(m_handle));
#else
    dlclose(m_handle);
#endif
    m_handle = nullptr;
    throw HostError(HostError::Kind::kNotModule,
                    path + ": not a module: it does not export " + missing);
  }
}

ModuleLibrary::ModuleLibrary(const std::string& name, GetModulePropertiesFn get_properties,
                             MakeModuleFn make_module)
    : m_path(name), m_get_properties(get_properties), m_make_module(make_module) {}

void* ModuleLibrary::Symbol(const char* name) const {
  if (m_handle == nullptr) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
  return dlsym(m_handle, name);
#endif
}

ModuleLibrary::~ModuleLibrary() {
  if (m_handle == nullptr) return;
  // Set before the release, because unloading runs the library's own cleanup code.
  ModuleStage::Set("unload");
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(m_handle));
#else
  dlclose(m_handle);
#endif
}

int32_t ModuleLibrary::GetModuleProperties(int32_t module_index,
                                           ModuleProperties* properties) const {
  return m_get_properties(module_index, properties);
}

void* ModuleLibrary::MakeModule(int32_t module_index, int32_t module_kind, HostCallback callback,
                                int32_t host_value) const {
  return m_make_module(module_index, module_kind, callback, host_value);
}

ModuleProperties ModuleLibrary::Describe() const {
  ModuleStage::Set("describe");
  ModuleProperties properties;
  // Zeroed so that a field the module leaves unwritten reads as null and is caught by the check
  // below.
  std::memset(&properties, 0, sizeof properties);
  if (GetModuleProperties(0, &properties) == 0) {
    throw HostError(HostError::Kind::kNotModule, m_path + ": not a module: it describes no module");
  }
  if (properties.id == nullptr || properties.name == nullptr) {
    throw HostError(HostError::Kind::kNotModule,
                    m_path + ": not a module: its description has no identifiers");
  }
  // The copy holds id and name as the pointers the module gave, not their text; if they point into
  // the library, they last only while it is loaded.
  return properties;
}
