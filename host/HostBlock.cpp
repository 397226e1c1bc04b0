/*
 * Judges pointers handed over by a module by asking the system about the memory behind them.
 * ModuleFault and GuiFault copy the block through CopyReadable, judge the copy, and end with
 * EntryFault on the entry addresses. Address lookups go through Find, which uses VirtualQuery on
 * Windows and /proc/self/maps elsewhere. CallbackFault compares a live block with a saved copy and
 * reads its arguments directly, so they must have been checked before. The fault functions stop at
 * the first reason found and return it as text, empty for none.
 */
#include "HostBlock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../sdk/SEHostRecords.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// What the memory map says about the region around one address. The defaults stand for a failed
// lookup, which thus counts as neither readable nor executable.
struct Region {
  bool found = false;
  bool readable = false;
  bool executable = false;
  uintptr_t end = 0;  // first address past the region
};

#if !defined(_WIN32)
// Reads lower-case hex digits, the form the maps file uses, and leaves `at` on the first other
// character, so the caller can test for the '-' or blank that should follow. Without digits the
// result is 0.
uintptr_t HexAt(const char*& at) {
  uintptr_t v = 0;
  for (;; ++at) {
    const char c = *at;
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return v;
    v = v * 16 + static_cast<uintptr_t>(digit);
  }
}

// The line of /proc/self/maps ("start-end perms offset dev inode path") that
// holds the address. Read with plain system calls into a fixed buffer: the
// check runs while heap use around the module is being measured.
Region FindInMaps(uintptr_t address) {
  Region region;
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return region;
  char buffer[4096];
  size_t held = 0;
  bool done = false;
  while (!done && !region.found) {
    // One byte stays free for the terminator written below.
    const ssize_t n = read(fd, buffer + held, sizeof buffer - 1 - held);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the reading, but what the buffer already holds is
    // still searched.
    if (n <= 0) done = true;
    held += n > 0 ? static_cast<size_t>(n) : 0;
    buffer[held] = '\0';
    char* line = buffer;
    // A line is taken once its newline has arrived; after the last read, a final piece without a
    // newline counts as a line too.
    for (char* end; (end = static_cast<char*>(std::memchr(line, '\n', held - (line - buffer)))) ||
                    (done && line < buffer + held);) {
      if (end == nullptr) end = buffer + held;
      *end = '\0';
      const char* at = line;
      const uintptr_t start = HexAt(at);
      if (*at == '-') {
        ++at;
        const uintptr_t stop = HexAt(at);
        // `at` stands on the blank before the permissions, so for " r-xp" at[1] is 'r' and at[3]
        // is 'x'; the length test keeps at[3] inside the string.
        if (*at == ' ' && std::strlen(at) >= 4 && address >= start && address < stop) {
          region = {true, at[1] == 'r', at[3] == 'x', stop};
          break;
        }
      }
      line = end + 1;
      if (line > buffer + held) break;
    }
    if (region.found) break;
    // Keep the unfinished line; a line longer than the buffer is dropped.
    const size_t rest = line < buffer + held ? held - (line - buffer) : 0;
    // Keeping held below this size also means that read is not asked for zero bytes, whose result
    // 0 would pass for end of file.
    if (rest >= sizeof buffer - 1) {
      held = 0;
    } else {
      std::memmove(buffer, line, rest);
      held = rest;
    }
  }
  close(fd);
  return region;
}
#endif

Region Find(uintptr_t address) {
  Region region;
#if defined(_WIN32)
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0) {
    return region;
  }
  if (info.State != MEM_COMMIT) return region;
  // The low byte holds the basic protection; modifiers such as PAGE_GUARD lie above it and are
  // tested on the full value.
  const DWORD protect = info.Protect & 0xFF;
  region.found = true;
  // Touching a guard page raises an exception, so it counts as not readable, and PAGE_EXECUTE
  // grants execution without reading.
  region.readable =
      (info.Protect & PAGE_GUARD) == 0 && protect != PAGE_NOACCESS && protect != PAGE_EXECUTE;
  region.executable = protect == PAGE_EXECUTE || protect == PAGE_EXECUTE_READ ||
                      protect == PAGE_EXECUTE_READWRITE || protect == PAGE_EXECUTE_WRITECOPY;
  // RegionSize counts from BaseAddress, not from the address asked about.
  region.end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
#else
  region = FindInMaps(address);
#endif
  return region;
}

std::string Hex(uintptr_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

bool InCode(const void* address) {
  const Region region = Find(reinterpret_cast<uintptr_t>(address));
  return region.found && region.executable;
}

// Copies size bytes from address, or returns false, without touching memory
// that is not readable.
bool CopyReadable(const void* address, void* to, size_t size) {
#if defined(_WIN32)
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, to, size, &copied) && copied == size;
#else
  // Reading its own process through the kernel turns an unreadable address into an error or a
  // short count, where a plain memcpy would raise a signal.
  iovec local = {to, size};
  iovec remote = {const_cast<void*>(address), size};
  const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (copied == static_cast<ssize_t>(size)) return true;
  // Where the kernel lacks the call or forbids it, the memory map is asked first and the bytes are
  // then copied directly.
  if (copied < 0 && (errno == ENOSYS || errno == EPERM)) {
    if (!HostBlock::Readable(address, size)) return false;
    std::memcpy(to, address, size);
    return true;
  }
  return false;
#endif
}

std::string EntryFault(const char* name, const void* entry) {
  if (entry == nullptr) return std::string(name) + " is null";
  if (!InCode(entry)) {
    return std::string(name) + " " + Hex(reinterpret_cast<uintptr_t>(entry)) +
           " does not point into code";
  }
  return "";
}

// Leaves the bytes in copy for the caller to judge, which holds them only when the result is
// empty.
template <typename Block>
std::string CopyFault(const void* block, Block& copy) {
  if (block == nullptr) return "the block is null";
  if (!CopyReadable(block, &copy, sizeof copy)) {
    return "the block at " + Hex(reinterpret_cast<uintptr_t>(block)) + " is no readable memory";
  }
  return "";
}

// Makes entries of different function types comparable and fit for an address lookup.
template <typename Entry>
const void* Address(Entry entry) {
  return reinterpret_cast<const void*>(entry);
}

}  // namespace

// Walks region by region, since a range may span several: 8 bytes from 0x1FFC, in a region ending
// at 0x2000, need a second lookup at 0x2000. A size that wraps past the top of the address space
// gives false; size 0 gives true without a lookup. The answer describes the map at the time of the
// call.
bool HostBlock::Readable(const void* address, size_t size) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = at + size;
  if (end < at) return false;
  while (at < end) {
    const Region region = Find(at);
    // A region that ends at or before `at` would keep the loop from advancing.
    if (!region.found || !region.readable || region.end <= at) return false;
    at = region.end;
  }
  return true;
}

bool HostBlock::Executable(const void* address) {
  return InCode(address);
}

// The layout version is tested before the other fields, which mean something only in a known
// layout. module_object is just compared with null; what it points to is not examined.
std::string HostBlock::ModuleFault(const void* block) {
  SEModuleHostBlock copy;
  std::string fault = CopyFault(block, copy);
  if (!fault.empty()) return fault;
  if (copy.layout_version != 1) {
    return "layout_version " + std::to_string(copy.layout_version) + " (a module block has 1)";
  }
  if (copy.signature == 0) return "signature 0";
  if (copy.signature == SE_GUI_SIGNATURE) return "signature of a GUI block for a module object";
  if (copy.module_object == nullptr) return "module_object is null";
  for (const auto& entry : {std::make_pair("dispatch_entry", Address(copy.dispatch_entry)),
                            std::make_pair("process_entry", Address(copy.process_entry)),
                            std::make_pair("event_entry", Address(copy.event_entry))}) {
    fault = EntryFault(entry.first, entry.second);
    if (!fault.empty()) return fault;
  }
  return "";
}

std::string HostBlock::GuiFault(const void* block) {
  SEGUIHostBlock copy;
  std::string fault = CopyFault(block, copy);
  if (!fault.empty()) return fault;
  if (copy.layout_version != 1) {
    return "layout_version " + std::to_string(copy.layout_version) + " (a GUI block has 1)";
  }
  // Here the signature must match exactly, while ModuleFault takes any value except 0 and this
  // one.
  if (copy.signature != SE_GUI_SIGNATURE) {
    return "signature " + Hex(copy.signature) + " (a GUI block has " + Hex(SE_GUI_SIGNATURE) + ")";
  }
  return EntryFault("dispatch_entry", Address(copy.dispatch_entry));
}

std::string HostBlock::CallbackFault(const SEModuleHostBlock& now, const SEModuleHostBlock& made,
                                     const SEBoundRoutine* binding, const void* told,
                                     int32_t opcode) {
  const auto during = [opcode] { return " during host opcode " + std::to_string(opcode); };
  // Putting the original process_entry into a copy lets one memcmp cover the whole block while
  // that field may differ.
  SEModuleHostBlock fixed = now;
  fixed.process_entry = made.process_entry;
  if (std::memcmp(&fixed, &made, sizeof fixed) != 0) {
    return "a block field other than process_entry changed" + during();
  }
  const void* entry = Address(now.process_entry);
  // The record is read as it is now, so a module that changes its routine has to update both the
  // record and process_entry before it calls the host.
  if (binding != nullptr && Address(binding->routine) != entry) {
    return "process_entry " + Hex(reinterpret_cast<uintptr_t>(entry)) +
           " is not the bound routine " +
           Hex(reinterpret_cast<uintptr_t>(Address(binding->routine))) + during();
  }
  if (binding != nullptr && (binding->zero_4 != 0 || binding->zero_8 != 0)) {
    return "the bound routine's record has words 4 and 8 other than 0" + during();
  }
  // When the routine goes from A to B, told is still A and entry is B, which passes. The caller
  // therefore has to update told after this check, not before.
  if (opcode == HC_PROCESS_CHANGED && entry == told) {
    return "host opcode 22 while process_entry still holds the routine it held before: the "
           "host was told before the routine changed";
  }
  return "";
}
