// Each module DLL's version resource as Windows reads it from the built file
// (GetFileVersionInfo / VerQueryValue): the project version in both the fixed
// part and the strings, and the names a user sees in the file's properties.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ReleasedModules.h"

namespace {

// The version resource of one file, or an empty block if it has none.
class VersionResource {
 public:
  explicit VersionResource(const std::string& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return;
    m_data.resize(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, m_data.data())) m_data.clear();
  }
  bool Found() const { return !m_data.empty(); }

  const VS_FIXEDFILEINFO* Fixed() const {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(m_data.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
      return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // The first language and code page the resource lists, as "040904b0".
  std::string Translation() const {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(m_data.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4)
      return "";
    const WORD* pair = static_cast<const WORD*>(value);
    char text[9];
    snprintf(text, sizeof text, "%04x%04x", pair[0], pair[1]);
    return text;
  }

  // A string of the block the translation names; "(none)" when it is missing.
  std::string String(const std::string& name) const {
    const std::string key = "\\StringFileInfo\\" + Translation() + "\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(m_data.data(), key.c_str(), &value, &length) || length == 0)
      return "(none)";
    return static_cast<const char*>(value);
  }

 private:
  std::vector<char> m_data;
};

TEST(VersionResource, EachModuleDllCarriesTheProjectVersionAndItsNames) {
  ASSERT_GT(sizeof kReleasedModules / sizeof kReleasedModules[0], 0u);
  for (const ReleasedModule& module : kReleasedModules) {
    SCOPED_TRACE(module.file);
    const VersionResource resource(std::string("./") + module.file);
    ASSERT_TRUE(resource.Found()) << "no version resource";

    const VS_FIXEDFILEINFO* fixed = resource.Fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = MAKELONG(SE_PROJECT_VERSION_MINOR, SE_PROJECT_VERSION_MAJOR);
    const DWORD ls = MAKELONG(0, SE_PROJECT_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "debug or pre-release flags";

    EXPECT_EQ(resource.Translation(), "040904b0");  // US English, Unicode
    EXPECT_EQ(resource.String("FileVersion"), SE_PROJECT_VERSION);
    EXPECT_EQ(resource.String("ProductVersion"), SE_PROJECT_VERSION);
    EXPECT_EQ(resource.String("FileDescription"), module.description);
    EXPECT_EQ(resource.String("ProductName"), module.product);
    EXPECT_EQ(resource.String("OriginalFilename"), module.file);
  }
}

}  // namespace
