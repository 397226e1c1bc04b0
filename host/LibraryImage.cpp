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
    if (at > m_bytes.size() || m_bytes.size() - at < static_cast<uint64_t>(width)) {
      throw Malformed{"a table lies outside the file"};
    }
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) {
      const uint64_t byte = static_cast<unsigned char>(m_bytes[at + k]);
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
    if (end == std::string::npos || end - at > 4096) throw Malformed{"a name is not terminated"};
    return m_bytes.substr(at, end - at);
  }
  uint64_t Size() const { return m_bytes.size(); }

 private:
  const std::string& m_bytes;
  bool m_little;
};

constexpr uint64_t kMaxEntries = 1 << 20;  // a table longer than this is garbage

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

LibraryImage LibraryImage::Read(const std::string& path) {
  return Parse(ModuleFile::Read(path), path);
}

LibraryImage LibraryImage::Parse(const std::string& bytes, const std::string& name) {
  LibraryImage image;
  try {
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
  if (data.size() < 64) throw Malformed{"the ELF header is cut short"};
  const int elf_class = static_cast<unsigned char>(data[4]);
  const int encoding = static_cast<unsigned char>(data[5]);
  if ((elf_class != 1 && elf_class != 2) || (encoding != 1 && encoding != 2)) {
    throw Malformed{"unknown ELF class or byte order"};
  }
  const bool is64 = elf_class == 2;
  const Bytes b(data, encoding == 1);
  const uint64_t section_offset = is64 ? b.U64(0x28) : b.U32(0x20);
  const uint32_t section_size = b.U16(is64 ? 0x3A : 0x2E);
  const uint32_t sections = b.U16(is64 ? 0x3C : 0x30);
  if (sections == 0) throw Malformed{"no section headers"};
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
  const auto strings = [&](uint32_t link) -> const Section& {
    if (link >= table.size()) throw Malformed{"a table names no string table"};
    return table[link];
  };
  const auto text = [&](const Section& strtab, uint64_t offset) {
    if (offset >= strtab.size) throw Malformed{"a name lies outside its string table"};
    return b.Text(strtab.offset + offset);
  };
  constexpr uint32_t kDynamic = 6, kDynSym = 11;
  for (const Section& s : table) {
    if (s.type == kDynSym) {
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
        const uint32_t bind = info >> 4, type = info & 0xF, visibility = other & 3;
        if (name == 0 || (bind != 1 && bind != 2 && bind != 10)) continue;  // global, weak, unique
        if (type == 3 || type == 4) continue;                               // section, file
        const std::string symbol = text(strtab, name);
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
        const uint64_t value = is64 ? b.U64(at + 8) : b.U32(at + 4);
        if (tag == 0) break;                                       // DT_NULL
        if (tag == 1) m_libraries.push_back(text(strtab, value));  // DT_NEEDED
      }
    }
  }
}

void LibraryImage::ParsePe(const std::string& data) {
  const Bytes b(data, true);
  const uint32_t pe = b.U32(0x3C);
  if (b.U32(pe) != 0x00004550u) throw Malformed{"no PE signature"};
  const uint32_t sections = b.U16(pe + 6);
  const uint32_t optional_size = b.U16(pe + 20);
  const uint64_t optional = pe + 24;
  const uint32_t magic = b.U16(optional);
  if (magic != 0x10B && magic != 0x20B) throw Malformed{"unknown PE optional header"};
  const bool is64 = magic == 0x20B;
  const uint64_t image_base = is64 ? b.U64(optional + 24) : b.U32(optional + 28);
  const uint32_t directories = b.U32(optional + (is64 ? 108 : 92));
  const uint64_t directory = optional + (is64 ? 112 : 96);
  struct Section {
    uint32_t address, size, raw_size, raw_offset;
  };
  std::vector<Section> table;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint64_t at = optional + optional_size + 40ull * i;
    table.push_back({b.U32(at + 12), b.U32(at + 8), b.U32(at + 16), b.U32(at + 20)});
  }
  // The file offset of a relative virtual address.
  const auto offset = [&](uint64_t rva) -> uint64_t {
    for (const Section& s : table) {
      const uint64_t span = std::max(s.size, s.raw_size);
      if (rva >= s.address && rva < s.address + span) {
        if (rva - s.address >= s.raw_size) break;  // in memory only, not in the file
        return s.raw_offset + (rva - s.address);
      }
    }
    throw Malformed{"an address lies in no section of the file"};
  };
  const auto dir = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
    rva = size = 0;
    if (index >= directories) return;
    rva = b.U32(directory + 8ull * index);
    size = b.U32(directory + 8ull * index + 4);
  };
  const uint64_t thunk_width = is64 ? 8 : 4;
  const uint64_t ordinal_flag = is64 ? 0x8000000000000000ull : 0x80000000ull;
  // One name table: "DLL!name" or "DLL!#N" per entry.
  const auto names = [&](const std::string& dll, uint64_t rva) {
    for (uint64_t i = 0;; ++i) {
      if (i > kMaxEntries) throw Malformed{"an import table too long"};
      const uint64_t thunk = b.Read(offset(rva + i * thunk_width), static_cast<int>(thunk_width));
      if (thunk == 0) break;
      if (thunk & ordinal_flag) {
        m_imports.push_back(dll + "!#" + std::to_string(thunk & 0xFFFF));
      } else {
        m_imports.push_back(dll + "!" + b.Text(offset((thunk & 0x7FFFFFFF) + 2)));
      }
    }
  };

  uint32_t rva = 0, size = 0;
  dir(0, rva, size);  // exports
  if (rva != 0) {
    const uint64_t at = offset(rva);
    const uint32_t base = b.U32(at + 16);
    const uint32_t functions = b.U32(at + 20);
    const uint32_t named = b.U32(at + 24);
    if (functions > kMaxEntries || named > kMaxEntries) throw Malformed{"an export table too long"};
    std::vector<bool> has_name(functions, false);
    for (uint32_t i = 0; i < named; ++i) {
      m_exports.push_back(b.Text(offset(b.U32(offset(b.U32(at + 32) + 4ull * i)))));
      const uint32_t ordinal = b.U16(offset(b.U32(at + 36) + 2ull * i));
      if (ordinal < functions) has_name[ordinal] = true;
    }
    for (uint32_t i = 0; i < functions; ++i) {
      if (!has_name[i] && b.U32(offset(b.U32(at + 28) + 4ull * i)) != 0) {
        m_exports.push_back("#" + std::to_string(base + i));
      }
    }
  }
  dir(1, rva, size);  // imports
  if (rva != 0) {
    for (uint64_t i = 0;; ++i) {
      if (i > kMaxEntries) throw Malformed{"an import directory too long"};
      const uint64_t at = offset(rva + 20 * i);
      const uint32_t name_rva = b.U32(at + 12);
      if (name_rva == 0) break;
      const std::string dll = b.Text(offset(name_rva));
      m_libraries.push_back(dll);
      const uint32_t lookup = b.U32(at) != 0 ? b.U32(at) : b.U32(at + 16);
      names(dll, lookup);
    }
  }
  dir(13, rva, size);  // delay-loaded imports
  if (rva != 0) {
    for (uint64_t i = 0;; ++i) {
      if (i > kMaxEntries) throw Malformed{"a delay-import directory too long"};
      const uint64_t at = offset(rva + 32 * i);
      const uint32_t attributes = b.U32(at);
      const uint64_t name = b.U32(at + 4);
      if (name == 0) break;
      // Old-style descriptors hold virtual addresses, not relative ones.
      const uint64_t shift = (attributes & 1) != 0 ? 0 : image_base;
      if (name < shift) throw Malformed{"a delay-import descriptor is malformed"};
      const std::string dll = b.Text(offset(name - shift));
      m_libraries.push_back(dll);
      const uint64_t lookup = b.U32(at + 16);
      if (lookup >= shift && lookup != 0) names(dll, lookup - shift);
    }
  }
}

std::vector<std::string> LibraryImage::ExtraExports() const {
  std::vector<std::string> extra;
  std::copy_if(
      m_exports.begin(), m_exports.end(), std::back_inserter(extra),
      [](const std::string& s) { return s != "getModuleProperties" && s != "makeModule"; });
  return extra;
}

std::vector<std::string> LibraryImage::NonSystemLibraries() const {
  std::vector<std::string> foreign;
  if (m_format != Format::kPe) return foreign;
  for (const std::string& library : m_libraries) {
    if (!IsSystemLibrary(library) &&
        std::find(foreign.begin(), foreign.end(), library) == foreign.end()) {
      foreign.push_back(library);
    }
  }
  return foreign;
}

bool LibraryImage::IsSystemLibrary(const std::string& name) {
  static const char* const kSystem[] = {
      "kernel32.dll", "user32.dll",   "gdi32.dll",    "advapi32.dll",  "shell32.dll",
      "ole32.dll",    "oleaut32.dll", "comdlg32.dll", "comctl32.dll",  "ws2_32.dll",
      "winmm.dll",    "version.dll",  "msvcrt.dll",   "ntdll.dll",     "ucrtbase.dll",
      "shlwapi.dll",  "imm32.dll",    "uxtheme.dll",  "dwmapi.dll",    "bcrypt.dll",
      "crypt32.dll",  "secur32.dll",  "setupapi.dll", "psapi.dll",     "dbghelp.dll",
      "opengl32.dll", "dsound.dll",   "winspool.drv", "kernelbase.dll"};
  const std::string lower = Lower(name);
  if (lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-win-", 0) == 0) return true;
  return std::find(std::begin(kSystem), std::end(kSystem), lower) != std::end(kSystem);
}
