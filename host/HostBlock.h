// Checks a block that makeModule returned before the host calls through it:
// a library that hands back garbage is refused with a reason instead of
// crashing the host at its first dispatch call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SEModuleHostBlock;
struct SEBoundRoutine;

class HostBlock {
 public:
  // Why `block` cannot be a module object's SEModuleHostBlock (module kind 1),
  // or empty when it can: 48 readable bytes, layout_version 1, a signature
  // that is neither 0 nor the GUI block's, a module object, and dispatch,
  // process and event entries that point into code.
  static std::string ModuleFault(const void* block);
  // The same for a GUI object's SEGUIHostBlock (module kind 2).
  static std::string GuiFault(const void* block);

  // What a module's state must be whenever it calls the host (`opcode`), or
  // empty when it is: `now` equal to `made` (the block as makeModule left it)
  // but for process_entry; process_entry the routine of the bound record
  // (`binding`, from opcode 13; null: not compared), whose other words are 0;
  // and at HC_PROCESS_CHANGED a routine other than `told`, the one the host
  // last heard of: a module tells the host after the exchange, never before.
  static std::string CallbackFault(const SEModuleHostBlock& now, const SEModuleHostBlock& made,
                                   const SEBoundRoutine* binding, const void* told, int32_t opcode);

  // Whether `size` bytes from `address` can be read, and whether `address`
  // lies in executable memory, as the process's memory map says.
  static bool Readable(const void* address, size_t size);
  static bool Executable(const void* address);
};
