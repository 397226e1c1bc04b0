/*
 * Redirects entries in a loaded module's import table to counting functions and puts them back on
 * destruction. The constructor walks the PE import descriptors, TableFor picks a hook table by DLL
 * name, and an import whose name matches has its address saved and replaced. The module's calls
 * then land in a hook, which calls Note and forwards to the original through a static pointer.
 * Those pointers are shared by the whole process and are filled before an entry that needs them is
 * patched, so the hooks call them without a null check. Outside Windows the members do nothing.
 */
#include "DllAllocationCounter.h"

#include <cctype>
#include <cstring>

#include "HeapCounter.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#if defined(_WIN32)

namespace {

// No allocation, no lock: called from inside the module's allocations.
inline void Note() {
  HeapCounter::Note();
}

// One set of C runtime hooks per runtime DLL, since a block must go back to
// the runtime that made it: 0 msvcrt.dll, 1 the universal runtime.
template <int Runtime>
struct CrtHooks {
  // Null until the constructor meets the matching import. Static because a hook has the plain C
  // signature and gets no object through which to find its original.
  static inline void* (*malloc_)(size_t) = nullptr;
  static inline void* (*calloc_)(size_t, size_t) = nullptr;
  static inline void* (*realloc_)(void*, size_t) = nullptr;
  static inline void (*free_)(void*) = nullptr;
  static inline void* (*aligned_malloc_)(size_t, size_t) = nullptr;
  static inline void* (*aligned_realloc_)(void*, size_t, size_t) = nullptr;
  static inline void (*aligned_free_)(void*) = nullptr;
  static inline void* (*recalloc_)(void*, size_t, size_t) = nullptr;
  static inline void* (*expand_)(void*, size_t) = nullptr;
  static inline char* (*strdup_)(const char*) = nullptr;
  static inline wchar_t* (*wcsdup_)(const wchar_t*) = nullptr;

  // The count goes up before the call is forwarded, so a request that fails or asks for 0 bytes
  // counts too.
  static void* __cdecl Malloc(size_t n) {
    Note();
    return malloc_(n);
  }
  static void* __cdecl Calloc(size_t c, size_t n) {
    Note();
    return calloc_(c, n);
  }
  // One call counts once, even when the runtime allocates a new block, copies and frees the old
  // one inside.
  static void* __cdecl Realloc(void* p, size_t n) {
    Note();
    return realloc_(p, n);
  }
  static void __cdecl Free(void* p) {
    // Freeing null releases nothing and is not counted, but the call is still forwarded.
    if (p != nullptr) Note();
    free_(p);
  }
  static void* __cdecl AlignedMalloc(size_t n, size_t a) {
    Note();
    return aligned_malloc_(n, a);
  }
  static void* __cdecl AlignedRealloc(void* p, size_t n, size_t a) {
    Note();
    return aligned_realloc_(p, n, a);
  }
  static void __cdecl AlignedFree(void* p) {
    if (p != nullptr) Note();
    aligned_free_(p);
  }
  static void* __cdecl Recalloc(void* p, size_t c, size_t n) {
    Note();
    return recalloc_(p, c, n);
  }
  static void* __cdecl Expand(void* p, size_t n) {
    Note();
    return expand_(p, n);
  }
  static char* __cdecl Strdup(const char* s) {
    Note();
    return strdup_(s);
  }
  static wchar_t* __cdecl Wcsdup(const wchar_t* s) {
    Note();
    return wcsdup_(s);
  }
};

// One set serves kernel32, its api-ms-win-core names and ntdll, unlike the C runtime hooks, which
// are kept apart per runtime.
struct SystemHooks {
  // Taking the type from the declaration keeps the WINAPI calling convention; a mismatch would
  // corrupt the stack on 32-bit x86.
  static inline decltype(&HeapAlloc) heap_alloc = nullptr;
  static inline decltype(&HeapReAlloc) heap_realloc = nullptr;
  static inline decltype(&HeapFree) heap_free = nullptr;
  static inline decltype(&LocalAlloc) local_alloc = nullptr;
  static inline decltype(&LocalReAlloc) local_realloc = nullptr;
  static inline decltype(&LocalFree) local_free = nullptr;
  static inline decltype(&GlobalAlloc) global_alloc = nullptr;
  static inline decltype(&GlobalReAlloc) global_realloc = nullptr;
  static inline decltype(&GlobalFree) global_free = nullptr;
  static inline decltype(&VirtualAlloc) virtual_alloc = nullptr;
  static inline decltype(&VirtualFree) virtual_free = nullptr;
  using RtlAllocate = void*(WINAPI*)(void*, ULONG, SIZE_T);
  using RtlReAllocate = void*(WINAPI*)(void*, ULONG, void*, SIZE_T);
  using RtlFree = BOOLEAN(WINAPI*)(void*, ULONG, void*);
  // windows.h does not declare these three ntdll functions, so their types are spelled out by hand
  // above.
  static inline RtlAllocate rtl_alloc = nullptr;
  static inline RtlReAllocate rtl_realloc = nullptr;
  static inline RtlFree rtl_free = nullptr;

  static LPVOID WINAPI HeapAllocHook(HANDLE h, DWORD f, SIZE_T n) {
    Note();
    return heap_alloc(h, f, n);
  }
  static LPVOID WINAPI HeapReAllocHook(HANDLE h, DWORD f, LPVOID p, SIZE_T n) {
    Note();
    return heap_realloc(h, f, p, n);
  }
  static BOOL WINAPI HeapFreeHook(HANDLE h, DWORD f, LPVOID p) {
    if (p != nullptr) Note();
    return heap_free(h, f, p);
  }
  static HLOCAL WINAPI LocalAllocHook(UINT f, SIZE_T n) {
    Note();
    return local_alloc(f, n);
  }
  static HLOCAL WINAPI LocalReAllocHook(HLOCAL p, SIZE_T n, UINT f) {
    Note();
    return local_realloc(p, n, f);
  }
  static HLOCAL WINAPI LocalFreeHook(HLOCAL p) {
    if (p != nullptr) Note();
    return local_free(p);
  }
  static HGLOBAL WINAPI GlobalAllocHook(UINT f, SIZE_T n) {
    Note();
    return global_alloc(f, n);
  }
  static HGLOBAL WINAPI GlobalReAllocHook(HGLOBAL p, SIZE_T n, UINT f) {
    Note();
    return global_realloc(p, n, f);
  }
  static HGLOBAL WINAPI GlobalFreeHook(HGLOBAL p) {
    if (p != nullptr) Note();
    return global_free(p);
  }
  // Counts calls, not memory: reserving a range and then committing it in a second call counts as
  // two.
  static LPVOID WINAPI VirtualAllocHook(LPVOID p, SIZE_T n, DWORD t, DWORD protect) {
    Note();
    return virtual_alloc(p, n, t, protect);
  }
  // Counts without looking at the arguments, so decommitting pages counts just like releasing the
  // range.
  static BOOL WINAPI VirtualFreeHook(LPVOID p, SIZE_T n, DWORD t) {
    Note();
    return virtual_free(p, n, t);
  }
  static void* WINAPI RtlAllocateHook(void* h, ULONG f, SIZE_T n) {
    Note();
    return rtl_alloc(h, f, n);
  }
  static void* WINAPI RtlReAllocateHook(void* h, ULONG f, void* p, SIZE_T n) {
    Note();
    return rtl_realloc(h, f, p, n);
  }
  static BOOLEAN WINAPI RtlFreeHook(void* h, ULONG f, void* p) {
    if (p != nullptr) Note();
    return rtl_free(h, f, p);
  }
};

// One patchable import: its name, the hook, and where the original goes.
struct Hook {
  const char* name;
  void* hook;
  void** original;
};

// Turns hooks of differing signatures into one pointer type, so that a single table can hold them
// all.
template <typename F>
void* Fn(F f) {
  return reinterpret_cast<void*>(f);
}

// Lets the constructor store an address into a typed function pointer as a void*. This relies on
// code and data pointers having the same size, as they do on Windows.
template <typename F>
void** Slot(F* f) {
  return reinterpret_cast<void**>(f);
}

template <int R>
std::vector<Hook> CrtTable() {
  using H = CrtHooks<R>;
  // "_strdup" and "strdup" share one hook and one slot, so whichever import is met first supplies
  // the original for both.
  return {
      {"malloc", Fn(&H::Malloc), Slot(&H::malloc_)},
      {"calloc", Fn(&H::Calloc), Slot(&H::calloc_)},
      {"realloc", Fn(&H::Realloc), Slot(&H::realloc_)},
      {"free", Fn(&H::Free), Slot(&H::free_)},
      {"_aligned_malloc", Fn(&H::AlignedMalloc), Slot(&H::aligned_malloc_)},
      {"_aligned_realloc", Fn(&H::AlignedRealloc), Slot(&H::aligned_realloc_)},
      {"_aligned_free", Fn(&H::AlignedFree), Slot(&H::aligned_free_)},
      {"_recalloc", Fn(&H::Recalloc), Slot(&H::recalloc_)},
      {"_expand", Fn(&H::Expand), Slot(&H::expand_)},
      {"_strdup", Fn(&H::Strdup), Slot(&H::strdup_)},
      {"strdup", Fn(&H::Strdup), Slot(&H::strdup_)},
      {"_wcsdup", Fn(&H::Wcsdup), Slot(&H::wcsdup_)},
  };
}

const std::vector<Hook>& Kernel32Table() {
  using H = SystemHooks;
  static const std::vector<Hook> table = {
      {"HeapAlloc", Fn(&H::HeapAllocHook), Slot(&H::heap_alloc)},
      {"HeapReAlloc", Fn(&H::HeapReAllocHook), Slot(&H::heap_realloc)},
      {"HeapFree", Fn(&H::HeapFreeHook), Slot(&H::heap_free)},
      {"LocalAlloc", Fn(&H::LocalAllocHook), Slot(&H::local_alloc)},
      {"LocalReAlloc", Fn(&H::LocalReAllocHook), Slot(&H::local_realloc)},
      {"LocalFree", Fn(&H::LocalFreeHook), Slot(&H::local_free)},
      {"GlobalAlloc", Fn(&H::GlobalAllocHook), Slot(&H::global_alloc)},
      {"GlobalReAlloc", Fn(&H::GlobalReAllocHook), Slot(&H::global_realloc)},
      {"GlobalFree", Fn(&H::GlobalFreeHook), Slot(&H::global_free)},
      {"VirtualAlloc", Fn(&H::VirtualAllocHook), Slot(&H::virtual_alloc)},
      {"VirtualFree", Fn(&H::VirtualFreeHook), Slot(&H::virtual_free)},
  };
  return table;
}

const std::vector<Hook>& NtdllTable() {
  using H = SystemHooks;
  static const std::vector<Hook> table = {
      {"RtlAllocateHeap", Fn(&H::RtlAllocateHook), Slot(&H::rtl_alloc)},
      {"RtlReAllocateHeap", Fn(&H::RtlReAllocateHook), Slot(&H::rtl_realloc)},
      {"RtlFreeHeap", Fn(&H::RtlFreeHook), Slot(&H::rtl_free)},
  };
  return table;
}

// DLL names in import tables vary in case: "KERNEL32.dll" has to match "kernel32.dll". The cast to
// unsigned char is needed because std::tolower is undefined for negative values.
std::string Lower(const char* text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The hooks for the functions a DLL of this name exports, or null.
const std::vector<Hook>* TableFor(const std::string& dll) {
  // Built on the first call and kept until the program ends, so the returned pointers stay valid.
  static const std::vector<Hook> msvcrt = CrtTable<0>();
  static const std::vector<Hook> ucrt = CrtTable<1>();
  if (dll == "msvcrt.dll") return &msvcrt;
  // rfind with position 0 is a prefix test, so "api-ms-win-crt-heap-l1-1-0.dll" matches whatever
  // its version suffix.
  if (dll == "ucrtbase.dll" || dll.rfind("api-ms-win-crt-heap-", 0) == 0 ||
      dll.rfind("api-ms-win-crt-string-", 0) == 0) {
    return &ucrt;
  }
  if (dll == "kernel32.dll" || dll.rfind("api-ms-win-core-heap-", 0) == 0 ||
      dll.rfind("api-ms-win-core-memory-", 0) == 0) {
    return &Kernel32Table();
  }
  if (dll == "ntdll.dll") return &NtdllTable();
  return nullptr;
}

// The loader may leave the import table read-only, so the page is opened for the write and then
// given its former protection back. Returns false, with the entry unchanged, when the page cannot
// be made writable.
bool Write(void** entry, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(entry, sizeof(void*), PAGE_READWRITE, &old)) return false;
  *entry = value;
  // The last argument must be a valid pointer or VirtualProtect fails, hence the reuse of old.
  VirtualProtect(entry, sizeof(void*), old, &old);
  return true;
}

}  // namespace

DllAllocationCounter::DllAllocationCounter(void* module) {
  auto* base = static_cast<unsigned char*>(module);
  // On null, or when the headers do not match, nothing is patched: Patched() stays empty and the
  // destructor has no entries to restore.
  if (base == nullptr) return;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  // Addresses in the headers are offsets from the module's base. The descriptor array carries no
  // count; an entry with a zero Name ends it.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       d->Name != 0; ++d) {
    const std::string dll = Lower(reinterpret_cast<const char*>(base + d->Name));
    const std::vector<Hook>* table = TableFor(dll);
    // Without the name table the entries cannot be told apart.
    if (table == nullptr || d->OriginalFirstThunk == 0) continue;
    // Two parallel arrays: names[i] tells which function entries[i] points to. Loading overwrites
    // the second with real addresses, so the names have to come from the first.
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++entries) {
      // An import by ordinal has only a number and no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(by_name->Name);
      for (const Hook& hook : *table) {
        if (std::strcmp(hook.name, name) != 0) continue;
        void** entry = reinterpret_cast<void**>(&entries->u1.Function);
        void* original = *entry;
        // A second counter on the same module records no slot here, so the entry is restored by
        // the counter that patched it first.
        if (original == hook.hook) break;  // patched already by another counter
        // Has to come before Write: another thread may call the hook as soon as the entry changes.
        // A value already set by an earlier module is kept.
        if (*hook.original == nullptr) *hook.original = original;
        if (Write(entry, hook.hook)) {
          // Recorded only after a successful write, so the destructor restores just what was
          // changed.
          m_slots.push_back({entry, original});
          m_names.push_back(dll + "!" + name);
          HeapCounter::MarkHooked();
        }
        break;
      }
    }
  }
}

// Writes back each entry's own saved address, not the shared pointer. The shared pointers stay
// set, so a hook call still running on another thread can finish. The module must still be loaded,
// since the entries lie inside it.
DllAllocationCounter::~DllAllocationCounter() {
  for (const Slot& slot : m_slots) Write(slot.entry, slot.original);
}

// The first flag makes the call read its string argument as an address. The second takes no
// reference, so the result needs no FreeLibrary and does not keep the module loaded.
void* DllAllocationCounter::ModuleOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

#else

DllAllocationCounter::DllAllocationCounter(void*) {}
DllAllocationCounter::~DllAllocationCounter() {}

void* DllAllocationCounter::ModuleOf(const void*) {
  return nullptr;
}

#endif
