// Counts the allocations a module DLL makes, on win32, where every DLL links
// its own C++ runtime and no process-wide allocator hook reaches it: the
// DLL's import address table entries for the C runtime's allocation functions
// (msvcrt or ucrt: malloc, calloc, realloc, free, _aligned_*, _strdup, ...;
// operator new of a statically linked libstdc++ calls malloc through them)
// and the system's heap functions (KERNEL32 HeapAlloc, LocalAlloc,
// GlobalAlloc, VirtualAlloc and their frees; ntdll RtlAllocateHeap) are
// pointed at counting hooks, which call the original.
//
// The hooks count into HeapCounter (StartCounting, StopCounting), as the
// executable's own allocation hook does. Only calls made by the patched DLL's
// own code are seen. On other builds the class does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DllAllocationCounter {
 public:
  // Patches the import table of `module` (an HMODULE); the destructor puts
  // every entry back. The object must outlive no DLL it patched.
  explicit DllAllocationCounter(void* module);
  ~DllAllocationCounter();
  DllAllocationCounter(const DllAllocationCounter&) = delete;
  DllAllocationCounter& operator=(const DllAllocationCounter&) = delete;

  // The imports patched, as "msvcrt.dll!malloc"; empty when the DLL imports
  // none of the functions (or on a build without the counter).
  const std::vector<std::string>& Patched() const { return m_names; }

  // The module (HMODULE) that holds `address`, such as one of its exports; null if none.
  static void* ModuleOf(const void* address);

 private:
  struct Slot {
    void** entry;
    void* original;
  };
  std::vector<Slot> m_slots;
  std::vector<std::string> m_names;
};
