#include "HostBlock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "../sdk/SEHostRecords.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fstream>
#endif

namespace {

struct Region {
  bool found = false;
  bool readable = false;
  bool executable = false;
  uintptr_t end = 0;  // first address past the region
};

// The process's memory map, read once for a run of queries.
class MemoryMap {
 public:
  MemoryMap() {
#if !defined(_WIN32)
    // "start-end perms offset dev inode path", one mapping per line.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      unsigned long long start = 0, end = 0;
      char perms[8] = {0};
      if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, perms) != 3) continue;
      m_mappings.push_back({static_cast<uintptr_t>(start),
                            {true, perms[0] == 'r', perms[2] == 'x', static_cast<uintptr_t>(end)}});
    }
#endif
  }

  Region Find(uintptr_t address) const {
    Region region;
#if defined(_WIN32)
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0) {
      return region;
    }
    if (info.State != MEM_COMMIT) return region;
    const DWORD protect = info.Protect & 0xFF;
    region.found = true;
    region.readable =
        (info.Protect & PAGE_GUARD) == 0 && protect != PAGE_NOACCESS && protect != PAGE_EXECUTE;
    region.executable = protect == PAGE_EXECUTE || protect == PAGE_EXECUTE_READ ||
                        protect == PAGE_EXECUTE_READWRITE || protect == PAGE_EXECUTE_WRITECOPY;
    region.end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
#else
    for (const auto& mapping : m_mappings) {
      if (address >= mapping.first && address < mapping.second.end) return mapping.second;
    }
#endif
    return region;
  }

  bool Readable(const void* address, size_t size) const {
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = at + size;
    if (end < at) return false;
    while (at < end) {
      const Region region = Find(at);
      if (!region.found || !region.readable || region.end <= at) return false;
      at = region.end;
    }
    return true;
  }

  bool Executable(const void* address) const {
    const Region region = Find(reinterpret_cast<uintptr_t>(address));
    return region.found && region.executable;
  }

 private:
  std::vector<std::pair<uintptr_t, Region>> m_mappings;
};

std::string Hex(uintptr_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

std::string EntryFault(const MemoryMap& map, const char* name, const void* entry) {
  if (entry == nullptr) return std::string(name) + " is null";
  if (!map.Executable(entry)) {
    return std::string(name) + " " + Hex(reinterpret_cast<uintptr_t>(entry)) +
           " does not point into code";
  }
  return "";
}

std::string ReadableFault(const MemoryMap& map, const void* block, size_t size) {
  if (block == nullptr) return "the block is null";
  if (!map.Readable(block, size)) {
    return "the block at " + Hex(reinterpret_cast<uintptr_t>(block)) + " is no readable memory";
  }
  return "";
}

template <typename Entry>
const void* Address(Entry entry) {
  return reinterpret_cast<const void*>(entry);
}

}  // namespace

bool HostBlock::Readable(const void* address, size_t size) {
  return MemoryMap().Readable(address, size);
}

bool HostBlock::Executable(const void* address) {
  return MemoryMap().Executable(address);
}

std::string HostBlock::ModuleFault(const void* block) {
  const MemoryMap map;
  std::string fault = ReadableFault(map, block, sizeof(SEModuleHostBlock));
  if (!fault.empty()) return fault;
  SEModuleHostBlock copy;
  std::memcpy(&copy, block, sizeof copy);
  if (copy.layout_version != 1) {
    return "layout_version " + std::to_string(copy.layout_version) + " (a module block has 1)";
  }
  if (copy.signature == 0) return "signature 0";
  if (copy.signature == SE_GUI_SIGNATURE) return "signature of a GUI block for a module object";
  if (copy.module_object == nullptr) return "module_object is null";
  for (const auto& entry : {std::make_pair("dispatch_entry", Address(copy.dispatch_entry)),
                            std::make_pair("process_entry", Address(copy.process_entry)),
                            std::make_pair("event_entry", Address(copy.event_entry))}) {
    fault = EntryFault(map, entry.first, entry.second);
    if (!fault.empty()) return fault;
  }
  return "";
}

std::string HostBlock::GuiFault(const void* block) {
  const MemoryMap map;
  std::string fault = ReadableFault(map, block, sizeof(SEGUIHostBlock));
  if (!fault.empty()) return fault;
  SEGUIHostBlock copy;
  std::memcpy(&copy, block, sizeof copy);
  if (copy.layout_version != 1) {
    return "layout_version " + std::to_string(copy.layout_version) + " (a GUI block has 1)";
  }
  if (copy.signature != SE_GUI_SIGNATURE) {
    return "signature " + Hex(copy.signature) + " (a GUI block has " + Hex(SE_GUI_SIGNATURE) + ")";
  }
  return EntryFault(map, "dispatch_entry", Address(copy.dispatch_entry));
}
