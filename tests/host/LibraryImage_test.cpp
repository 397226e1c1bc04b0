// LibraryImage: the exports and imports of a library, read from its file;
// a cut or garbled file is refused with a reason, never read past its end.
#include "LibraryImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostError.h"

namespace {

#if defined(_WIN32)
const char* const kSuffix = ".dll";
#else
const char* const kSuffix = ".so";
#endif

// The path is relative, so the tests must run in the directory that holds the built libraries;
// garbage_block with the .so suffix gives ./garbage_block.so.
std::string Library(const std::string& name) {
  return "./" + name + kSuffix;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A small PE32 DLL image: one section at RVA 0x1000 (file offset 0x200) that
// holds an export table (getModuleProperties, makeModule and one export by
// ordinal only, #3) and an import of libstdc++-6.dll (_Znwj and ordinal 7).
class PeFile {
 public:
  // The image is 0x400 zero bytes: 0x200 for the headers and 0x200 for the section. The zero fill
  // also supplies string terminators, table ends and the fields not written here.
  PeFile() : m_bytes(0x400, '\0') {
    Text(0, "MZ");
    // The word at 0x3C holds the offset of the PE signature, which is why the test that spoils the
    // signature writes at 0x40.
    Word(0x3C, 0x40);
    Text(0x40, "PE");
    Half(0x44, 0x14C);  // i386
    Half(0x46, 1);      // one section
    // This size places the section table: 0x58 + 0xE0 = 0x138, the offset computed for section
    // below.
    Half(0x54, 0xE0);   // optional header size
    const uint32_t opt = 0x58;
    Half(opt, 0x10B);
    Word(opt + 28, 0x10000000);  // image base
    Word(opt + 92, 16);          // data directories
    Word(opt + 96, 0x1000);      // exports
    Word(opt + 100, 40);
    Word(opt + 104, 0x10C0);  // imports
    Word(opt + 108, 40);
    const uint32_t section = opt + 0xE0;
    Text(section, ".data");
    Word(section + 8, 0x200);
    Word(section + 12, 0x1000);
    Word(section + 16, 0x200);
    Word(section + 20, 0x200);
    // Export directory.
    Word(At(0x1000) + 16, 1);  // ordinal base
    // Three functions but two names leave index 2 unnamed; with the ordinal base 1 it is exported
    // as 2 + 1 = #3.
    Word(At(0x1000) + 20, 3);  // functions
    Word(At(0x1000) + 24, 2);  // names
    Word(At(0x1000) + 28, 0x1040);
    Word(At(0x1000) + 32, 0x1050);
    Word(At(0x1000) + 36, 0x1060);
    for (uint32_t k = 0; k < 3; ++k) Word(At(0x1040) + 4 * k, 0x1100 + 4 * k);
    Word(At(0x1050), 0x1070);
    Word(At(0x1054), 0x1090);
    // These entries are indices into the function table, without the ordinal base added:
    // makeModule has index 1 and so ordinal 2.
    Half(At(0x1060), 0);
    Half(At(0x1062), 1);
    Text(At(0x1070), "getModuleProperties");
    Text(At(0x1090), "makeModule");
    // Import directory: one DLL, then the terminating zero descriptor.
    Word(At(0x10C0), 0x1100);
    Word(At(0x10C0) + 12, 0x1120);
    // The lookup table and the address table are the same one at 0x1100; its third word, at
    // 0x1108, stays zero and ends it.
    Word(At(0x10C0) + 16, 0x1100);
    Word(At(0x1100), 0x1140);
    // The top bit marks an import by ordinal, here 7; the entry before it is the RVA of a name
    // record.
    Word(At(0x1104), 0x80000007u);
    Text(At(0x1120), "libstdc++-6.dll");
    // The name record starts at 0x1140 with a two-byte hint, left zero, so the name itself goes to
    // 0x1142.
    Text(At(0x1142), "_Znwj");
  }
  // Holds only for RVAs inside the section, 0x1000 to 0x11FF: 0x1070 becomes 0x270.
  static uint32_t At(uint32_t rva) { return rva - 0x1000 + 0x200; }
  void Word(uint32_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) m_bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  void Half(uint32_t at, uint32_t v) {
    m_bytes[at] = static_cast<char>(v & 0xFF);
    m_bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  // Replaces as many bytes as it writes, so the size stays the same as long as the text fits; no
  // terminator is added.
  void Text(uint32_t at, const std::string& s) { m_bytes.replace(at, s.size(), s); }
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// A file that cannot be opened gives an empty string, which the ELF check in the caller then
// skips.
std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(LibraryImage, ReadsAPeExportAndImportTable) {
  const LibraryImage image = LibraryImage::Parse(PeFile().Bytes(), "made.dll");
  EXPECT_EQ(image.format(), LibraryImage::Format::kPe);
  EXPECT_EQ(image.Exports(), (std::vector<std::string>{"getModuleProperties", "makeModule", "#3"}));
  EXPECT_EQ(image.ExtraExports(), std::vector<std::string>{"#3"});
  EXPECT_EQ(image.Libraries(), std::vector<std::string>{"libstdc++-6.dll"});
  EXPECT_EQ(image.Imports(),
            (std::vector<std::string>{"libstdc++-6.dll!_Znwj", "libstdc++-6.dll!#7"}));
  EXPECT_EQ(image.NonSystemLibraries(), std::vector<std::string>{"libstdc++-6.dll"});
}

TEST(LibraryImage, TellsSystemLibrariesFromOthers) {
  const struct {
    const char* name;
    bool system;
  } cases[] = {{"KERNEL32.dll", true},
               {"msvcrt.dll", true},
               {"api-ms-win-crt-heap-l1-1-0.dll", true},
               {"USER32.DLL", true},
               {"libstdc++-6.dll", false},
               {"libgcc_s_dw2-1.dll", false},
               {"libwinpthread-1.dll", false},
               {"kernel32.dll.evil", false}};
  for (const auto& c : cases) EXPECT_EQ(LibraryImage::IsSystemLibrary(c.name), c.system) << c.name;
}

TEST(LibraryImage, RefusesACutOrGarbledFileWithAReason) {
  const std::string good = PeFile().Bytes();
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""}, {"text", "not a library at all"}, {"MZ only", "MZ"}};
  // The cuts fall inside the word at 0x3C, the optional header, the section header and the export
  // directory, then between the export names and the import directory, and last inside _Znwj,
  // which starts at 0x342.
  for (size_t cut : {0x3Eu, 0x60u, 0x150u, 0x220u, 0x2A0u, 0x345u}) {
    cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  }
  PeFile names_far;
  names_far.Word(PeFile::At(0x1000) + 32, 0x9000);
  cases.push_back({"names outside every section", names_far.Bytes()});
  PeFile no_signature;
  no_signature.Text(0x40, "XX");
  cases.push_back({"no PE signature", no_signature.Bytes()});
  PeFile unterminated;
  // Fills the section from 0x320 to its last byte, 0xE0 characters, so no zero is left to end the
  // DLL name.
  unterminated.Text(PeFile::At(0x1120), std::string(0x400 - PeFile::At(0x1120), 'x'));
  cases.push_back({"a name without its end", unterminated.Bytes()});
  const std::string elf = FileBytes(Library("refusingmodule"));
  // The literal is split because a hex escape takes every hex digit after it and would swallow the
  // E.
  if (elf.compare(0, 4,
                  "\x7f"
                  "ELF") == 0) {
    cases.push_back({"ELF header only", elf.substr(0, 64)});
    cases.push_back({"ELF cut in half", elf.substr(0, elf.size() / 2)});
  }
  for (const auto& c : cases) {
    try {
      LibraryImage::Parse(c.second, "x");
      ADD_FAILURE() << c.first << " was read";
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind(), HostError::Kind::kNotModule) << c.first;
      EXPECT_EQ(std::string(e.what()).rfind("x: not a library: ", 0), 0u) << e.what();
    }
  }
}

TEST(LibraryImage, ReadsTheLibrariesOfThisBuild) {
  for (const char* name : {"refusingmodule", "garbage_block"}) {
    const LibraryImage image = LibraryImage::Read(Library(name));
    std::vector<std::string> exports = image.Exports();
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, (std::vector<std::string>{"getModuleProperties", "makeModule"})) << name;
    EXPECT_TRUE(image.NonSystemLibraries().empty()) << name;
  }
  const LibraryImage refusing = LibraryImage::Read(Library("refusingmodule"));
#if defined(_WIN32)
  EXPECT_EQ(refusing.format(), LibraryImage::Format::kPe);
  EXPECT_TRUE(Has(refusing.Libraries(), "KERNEL32.dll"));
  EXPECT_TRUE(Has(refusing.Imports(), "msvcrt.dll!malloc"));
#else
  EXPECT_EQ(refusing.format(), LibraryImage::Format::kElf);
  EXPECT_TRUE(std::any_of(refusing.Libraries().begin(), refusing.Libraries().end(),
                          [](const std::string& s) { return s.rfind("libc.so", 0) == 0; }));
  EXPECT_FALSE(refusing.Imports().empty());
#endif
  const LibraryImage other = LibraryImage::Read(Library("notamodule"));
  EXPECT_TRUE(Has(other.Exports(), "notAModule"));
  EXPECT_FALSE(Has(other.Exports(), "makeModule"));
  EXPECT_TRUE(Has(other.ExtraExports(), "notAModule"));
  EXPECT_THROW(LibraryImage::Read("./no-such-library.so"), HostError);
}

}  // namespace
