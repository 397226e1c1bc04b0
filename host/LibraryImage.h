// The exports and imports of a module library, read from its file: the PE
// export and import tables of a DLL, or the dynamic symbol table and the
// needed libraries of an ELF shared object. No code of the library runs.
#pragma once

#include <string>
#include <vector>

class LibraryImage {
 public:
  enum class Format { kElf, kPe };

  // Throws HostError: kLoad when the file cannot be read, kNotModule when it
  // is no ELF or PE file or its tables lie outside it.
  static LibraryImage Read(const std::string& path);
  // The same from the file's bytes; name is used in messages.
  static LibraryImage Parse(const std::string& bytes, const std::string& name);

  Format format() const { return m_format; }
  // Defined, visible names (ELF: global or weak symbols of default or
  // protected visibility; PE: export names, "#N" for an export by ordinal only).
  const std::vector<std::string>& Exports() const { return m_exports; }
  // ELF: DT_NEEDED entries; PE: the DLLs imported, delay-loaded ones included.
  const std::vector<std::string>& Libraries() const { return m_libraries; }
  // ELF: undefined symbols; PE: "DLL!name" or "DLL!#N".
  const std::vector<std::string>& Imports() const { return m_imports; }

  // Exports other than getModuleProperties and makeModule.
  std::vector<std::string> ExtraExports() const;
  // Imported DLLs that are not part of Windows (PE only; empty for ELF).
  std::vector<std::string> NonSystemLibraries() const;
  // A DLL that every Windows installation has (case-blind).
  static bool IsSystemLibrary(const std::string& name);

 private:
  Format m_format = Format::kElf;
  std::vector<std::string> m_exports;
  std::vector<std::string> m_libraries;
  std::vector<std::string> m_imports;

  void ParseElf(const std::string& bytes);
  void ParsePe(const std::string& bytes);
};
