#include "LibraryImage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>

#include "HostError.h"
#include "ModuleFile.h"

namespace {

// Thrown inside the parsers; Parse turns it into a HostError naming the file.
struct Malformed {
  std::string reason;
};

// Bounds-checked little- or big-endian reads from the file's bytes.
class Bytes {
 public:
  Bytes(const std::string& bytes, bool little) : m_bytes(bytes), m_little(little) {}
  uint64_t Read(uint64_t at, int width) const {
    // Comparing at with the size first keeps the subtraction from wrapping; testing at + width
    // instead could overflow for a huge offset taken from the file. With 100 bytes, a 4-byte read
    // at 98 has only 2 left and throws.
    if (at > m_bytes.size() || m_bytes.size() - at < static_cast<uint64_t>(width)) {
      throw Malformed{"a table lies outside the file"};
    }
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) {
      const uint64_t byte = static_cast<unsigned char>(m_bytes[at + k]);
      // Shifting bytes into place makes the result independent of the host's own byte order. The
      // bytes 34 12 read with width 2 give 0x1234 when little-endian and 0x3412 when big-endian.
      v |= byte << (8 * (m_little ? k : width - 1 - k));
    }
    return v;
  }
  uint32_t U8(uint64_t at) const { return static_cast<uint32_t>(Read(at, 1)); }
  uint32_t U16(uint64_t at) const { return static_cast<uint32_t>(Read(at, 2)); }
  uint32_t U32(uint64_t at) const { return static_cast<uint32_t>(Read(at, 4)); }
  uint64_t U64(uint64_t at) const { return Read(at, 8); }
  // A zero-terminated string that must end inside the file.
  std::string Text(uint64_t at) const {
    if (at >= m_bytes.size()) throw Malformed{"a name lies outside the file"};
    const size_t end = m_bytes.find('\0', at);
    // A terminator more than 4096 bytes away counts as missing, so an offset into binary data
    // cannot yield a giant name.
    if (end == std::string::npos || end - at > 4096) throw Malformed{"a name is not terminated"};
    return m_bytes.substr(at, end - at);
  }
  uint64_t Size() const { return m_bytes.size(); }

 private:
  // A reference, not a copy: the string must outlive this reader.
  const std::string& m_bytes;
  bool m_little;
};

constexpr uint64_t kMaxEntries = 1 << 20;  // a table longer than this is garbage

std::string Lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 0x7F can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A PE file's headers: its section table, its data directories and the reads
// through them.
class PeFile {
 public:
  explicit PeFile(const std::string& data) : b(data, true) {
    const uint32_t pe = b.U32(0x3C);
    if (b.U32(pe) != 0x00004550u) throw Malformed{"no PE signature"};
    const uint32_t sections = b.U16(pe + 6);
    const uint32_t optional_size = b.U16(pe + 20);
    const uint64_t optional = pe + 24;
    const uint32_t magic = b.U16(optional);
    if (magic != 0x10B && magic != 0x20B) throw Malformed{"unknown PE optional header"};
    const bool is64 = magic == 0x20B;
    image_base = is64 ? b.U64(optional + 24) : b.U32(optional + 28);
    m_directories = b.U32(optional + (is64 ? 108 : 92));
    m_directory = optional + (is64 ? 112 : 96);
    thunk_width = is64 ? 8 : 4;
    ordinal_flag = is64 ? 0x8000000000000000ull : 0x80000000ull;
    for (uint32_t i = 0; i < sections; ++i) {
      const uint64_t at = optional + optional_size + 40ull * i;
      m_table.push_back({b.U32(at + 12), b.U32(at + 8), b.U32(at + 16), b.U32(at + 20)});
    }
  }

  // The file offset of a relative virtual address.
  uint64_t Offset(uint64_t rva) const {
    for (const Section& s : m_table) {
      const uint64_t span = std::max(s.size, s.raw_size);
      if (rva >= s.address && rva < s.address + span) {
        if (rva - s.address >= s.raw_size) break;  // in memory only, not in the file
        return s.raw_offset + (rva - s.address);
      }
    }
    throw Malformed{"an address lies in no section of the file"};
  }

  // The relative address of data directory `index`, 0 when it has none.
  uint32_t Directory(uint32_t index) const {
    if (index >= m_directories) return 0;
    const uint32_t rva = b.U32(m_directory + 8ull * index);
    b.U32(m_directory + 8ull * index + 4);  // its size, which must lie in the file too
    return rva;
  }

  // One name table: "DLL!name" or "DLL!#N" per entry.
  void ImportNames(const std::string& dll, uint64_t rva, std::vector<std::string>& imports) const {
    for (uint64_t i = 0;; ++i) {
      if (i > kMaxEntries) throw Malformed{"an import table too long"};
      const uint64_t thunk = b.Read(Offset(rva + i * thunk_width), static_cast<int>(thunk_width));
      if (thunk == 0) break;
      if (thunk & ordinal_flag) {
        imports.push_back(dll + "!#" + std::to_string(thunk & 0xFFFF));
      } else {
        imports.push_back(dll + "!" + b.Text(Offset((thunk & 0x7FFFFFFF) + 2)));
      }
    }
  }

  const Bytes b;
  uint64_t image_base = 0;
  uint64_t thunk_width = 4;
  uint64_t ordinal_flag = 0;

 private:
  struct Section {
    uint32_t address, size, raw_size, raw_offset;
  };
  std::vector<Section> m_table;
  uint32_t m_directories = 0;
  uint64_t m_directory = 0;
};

// The export directory: the names, then "#N" for each export without one.
void ReadPeExports(const PeFile& pe, std::vector<std::string>& exports) {
  const uint32_t rva = pe.Directory(0);
  if (rva == 0) return;
  const Bytes& b = pe.b;
  const uint64_t at = pe.Offset(rva);
  const uint32_t base = b.U32(at + 16);
  const uint32_t functions = b.U32(at + 20);
  const uint32_t named = b.U32(at + 24);
  if (functions > kMaxEntries || named > kMaxEntries) throw Malformed{"an export table too long"};
  std::vector<bool> has_name(functions, false);
  for (uint32_t i = 0; i < named; ++i) {
    exports.push_back(b.Text(pe.Offset(b.U32(pe.Offset(b.U32(at + 32) + 4ull * i)))));
    const uint32_t ordinal = b.U16(pe.Offset(b.U32(at + 36) + 2ull * i));
    if (ordinal < functions) has_name[ordinal] = true;
  }
  for (uint32_t i = 0; i < functions; ++i) {
    if (!has_name[i] && b.U32(pe.Offset(b.U32(at + 28) + 4ull * i)) != 0) {
      exports.push_back("#" + std::to_string(base + i));
    }
  }
}

void ReadPeImports(const PeFile& pe, std::vector<std::string>& libraries,
                   std::vector<std::string>& imports) {
  const uint32_t rva = pe.Directory(1);
  if (rva == 0) return;
  const Bytes& b = pe.b;
  for (uint64_t i = 0;; ++i) {
    if (i > kMaxEntries) throw Malformed{"an import directory too long"};
    const uint64_t at = pe.Offset(rva + 20 * i);
    const uint32_t name_rva = b.U32(at + 12);
    if (name_rva == 0) break;
    const std::string dll = b.Text(pe.Offset(name_rva));
    libraries.push_back(dll);
    const uint32_t lookup = b.U32(at) != 0 ? b.U32(at) : b.U32(at + 16);
    pe.ImportNames(dll, lookup, imports);
  }
}

void ReadPeDelayImports(const PeFile& pe, std::vector<std::string>& libraries,
                        std::vector<std::string>& imports) {
  const uint32_t rva = pe.Directory(13);
  if (rva == 0) return;
  const Bytes& b = pe.b;
  for (uint64_t i = 0;; ++i) {
    if (i > kMaxEntries) throw Malformed{"a delay-import directory too long"};
    const uint64_t at = pe.Offset(rva + 32 * i);
    const uint32_t attributes = b.U32(at);
    const uint64_t name = b.U32(at + 4);
    if (name == 0) break;
    // Old-style descriptors hold virtual addresses, not relative ones.
    const uint64_t shift = (attributes & 1) != 0 ? 0 : pe.image_base;
    if (name < shift) throw Malformed{"a delay-import descriptor is malformed"};
    const std::string dll = b.Text(pe.Offset(name - shift));
    libraries.push_back(dll);
    const uint64_t lookup = b.U32(at + 16);
    if (lookup >= shift && lookup != 0) pe.ImportNames(dll, lookup - shift, imports);
  }
}

}  // namespace

LibraryImage LibraryImage::Read(const std::string& path) {
  return Parse(ModuleFile::Read(path), path);
}

LibraryImage LibraryImage::Parse(const std::string& bytes, const std::string& name) {
  LibraryImage image;
  try {
    // The literal is split because a hex escape takes all the hex digits that follow it; written
    // in one piece, the E would become part of the escape.
    if (bytes.size() >= 4 && bytes.compare(0, 4,
                                           "\x7f"
                                           "ELF") == 0) {
      image.m_format = Format::kElf;
      image.ParseElf(bytes);
    } else if (bytes.size() >= 2 && bytes.compare(0, 2, "MZ") == 0) {
      image.m_format = Format::kPe;
      image.ParsePe(bytes);
    } else {
      throw Malformed{"neither an ELF nor a PE file"};
    }
  } catch (const Malformed& e) {
    throw HostError(HostError::Kind::kNotModule, name + ": not a library: " + e.reason);
  }
  return image;
}

void LibraryImage::ParseElf(const std::string& data) {
  // Guards the direct indexing of data[4] and data[5] below. 64 bytes is the length of the 64-bit
  // header; the 32-bit one is shorter.
  if (data.size() < 64) throw Malformed{"the ELF header is cut short"};
  const int elf_class = static_cast<unsigned char>(data[4]);
  const int encoding = static_cast<unsigned char>(data[5]);
  // Class 1 is 32-bit and 2 is 64-bit; encoding 1 is little-endian and 2 big-endian. Both choices
  // steer every read that follows.
  if ((elf_class != 1 && elf_class != 2) || (encoding != 1 && encoding != 2)) {
    throw Malformed{"unknown ELF class or byte order"};
  }
  const bool is64 = elf_class == 2;
  const Bytes b(data, encoding == 1);
  const uint64_t section_offset = is64 ? b.U64(0x28) : b.U32(0x20);
  const uint32_t section_size = b.U16(is64 ? 0x3A : 0x2E);
  const uint32_t sections = b.U16(is64 ? 0x3C : 0x30);
  // The tables are found by section type, not through the program headers, so a file without
  // section headers cannot be decoded here.
  if (sections == 0) throw Malformed{"no section headers"};
  // Larger headers are accepted because the loop steps by the file's own section_size; smaller
  // ones would make the fields read below run into the next header.
  if (section_size < (is64 ? 64u : 40u)) throw Malformed{"section headers too small"};
  struct Section {
    uint32_t type;
    uint64_t offset, size, entry_size;
    uint32_t link;
  };
  std::vector<Section> table;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint64_t at = section_offset + static_cast<uint64_t>(i) * section_size;
    Section s;
    s.type = b.U32(at + 4);
    s.offset = is64 ? b.U64(at + 24) : b.U32(at + 16);
    s.size = is64 ? b.U64(at + 32) : b.U32(at + 20);
    s.link = b.U32(at + (is64 ? 40 : 24));
    s.entry_size = is64 ? b.U64(at + 56) : b.U32(at + 36);
    table.push_back(s);
  }
  // The returned reference points into table, which is complete by now; adding to it later would
  // leave such references dangling.
  const auto strings = [&](uint32_t link) -> const Section& {
    if (link >= table.size()) throw Malformed{"a table names no string table"};
    return table[link];
  };
  const auto text = [&](const Section& strtab, uint64_t offset) {
    // Only the start of the name is held to the string table; Text then checks that it ends inside
    // the file.
    if (offset >= strtab.size) throw Malformed{"a name lies outside its string table"};
    return b.Text(strtab.offset + offset);
  };
  constexpr uint32_t kDynamic = 6, kDynSym = 11;
  for (const Section& s : table) {
    if (s.type == kDynSym) {
      // The two classes differ in record size and also in field order, hence the paired offsets
      // below: info is at byte 4 in the 64-bit record but at 12 in the 32-bit one.
      const uint64_t width = is64 ? 24 : 16;
      const Section& strtab = strings(s.link);
      const uint64_t count = s.size / width;
      if (count > kMaxEntries) throw Malformed{"a symbol table too long"};
      for (uint64_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
        const uint64_t at = s.offset + i * width;
        const uint32_t name = b.U32(at);
        const uint32_t info = b.U8(at + (is64 ? 4 : 12));
        const uint32_t other = b.U8(at + (is64 ? 5 : 13));
        const uint32_t section = b.U16(at + (is64 ? 6 : 14));
        // One byte packs two fields: info 0x12 is binding 1 (global) and type 2 (function).
        // Visibility is the low two bits of other.
        const uint32_t bind = info >> 4, type = info & 0xF, visibility = other & 3;
        if (name == 0 || (bind != 1 && bind != 2 && bind != 10)) continue;  // global, weak, unique
        if (type == 3 || type == 4) continue;                               // section, file
        const std::string symbol = text(strtab, name);
        // Section index 0 marks an undefined symbol that another library must supply. A defined
        // symbol with internal (1) or hidden (2) visibility goes into neither list.
        if (section == 0) {
          m_imports.push_back(symbol);
        } else if (visibility == 0 || visibility == 3) {  // default, protected
          m_exports.push_back(symbol);
        }
      }
    } else if (s.type == kDynamic) {
      const uint64_t width = is64 ? 16 : 8;
      const Section& strtab = strings(s.link);
      const uint64_t count = s.size / width;
      if (count > kMaxEntries) throw Malformed{"a dynamic table too long"};
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = s.offset + i * width;
        const uint64_t tag = is64 ? b.U64(at) : b.U32(at);
        // For a needed library the value is an offset into the linked string table, not an
        // address.
        const uint64_t value = is64 ? b.U64(at + 8) : b.U32(at + 4);
        if (tag == 0) break;                                       // DT_NULL
        if (tag == 1) m_libraries.push_back(text(strtab, value));  // DT_NEEDED
      }
    }
  }
}

void LibraryImage::ParsePe(const std::string& data) {
  const PeFile pe(data);
  ReadPeExports(pe, m_exports);
  ReadPeImports(pe, m_libraries, m_imports);
  ReadPeDelayImports(pe, m_libraries, m_imports);
}

std::vector<std::string> LibraryImage::ExtraExports() const {
  std::vector<std::string> extra;
  // The match is exact, so a decorated spelling such as _makeModule@16 counts as extra.
  std::copy_if(
      m_exports.begin(), m_exports.end(), std::back_inserter(extra),
      [](const std::string& s) { return s != "getModuleProperties" && s != "makeModule"; });
  return extra;
}

std::vector<std::string> LibraryImage::NonSystemLibraries() const {
  std::vector<std::string> foreign;
  if (m_format != Format::kPe) return foreign;
  for (const std::string& library : m_libraries) {
    // A DLL can be listed twice, for instance when it is both imported and delay-loaded; it is
    // reported once, in order of first appearance.
    if (!IsSystemLibrary(library) &&
        std::find(foreign.begin(), foreign.end(), library) == foreign.end()) {
      foreign.push_back(library);
    }
  }
  return foreign;
}

bool LibraryImage::IsSystemLibrary(const std::string& name) {
  // Entries must be lower case, because the name is lowered before the comparison.
  static const char* const kSystem[] = {
      "kernel32.dll", "user32.dll",   "gdi32.dll",    "advapi32.dll",  "shell32.dll",
      "ole32.dll",    "oleaut32.dll", "comdlg32.dll", "comctl32.dll",  "ws2_32.dll",
      "winmm.dll",    "version.dll",  "msvcrt.dll",   "ntdll.dll",     "ucrtbase.dll",
      "shlwapi.dll",  "imm32.dll",    "uxtheme.dll",  "dwmapi.dll",    "bcrypt.dll",
      "crypt32.dll",  "secur32.dll",  "setupapi.dll", "psapi.dll",     "dbghelp.dll",
      "opengl32.dll", "dsound.dll",   "winspool.drv", "kernelbase.dll"};
  const std::string lower = Lower(name);
  // These prefixes belong to API sets, a large family of names that Windows maps to real DLLs, so
  // they are matched by prefix and not listed.
  if (lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-win-", 0) == 0) return true;
  return std::find(std::begin(kSystem), std::end(kSystem), lower) != std::end(kSystem);
}
