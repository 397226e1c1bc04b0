// The file of a module library, looked at before anything loads it: a
// regular file of a sane size, opened without blocking (a FIFO or a device
// cannot hang or flood the reader), and a library of the kind this host can
// load. A Windows DLL on Linux, or an ELF object of another architecture, is
// named with the build of modhost that loads it.
#pragma once

#include <cstdint>
#include <string>

class ModuleFile {
 public:
  // Larger than any module library; a file beyond it is refused unread.
  static constexpr int64_t kMaxSize = int64_t{256} << 20;

  // Throws HostError kLoad naming the path: no such file, not a regular
  // file, too large, or a library for another system ("run `...` instead",
  // with `command` the modhost command to suggest, e.g. "validate").
  static void Check(const std::string& path, const std::string& command = "");
  // The whole file of any library format, after the checks of kind and size.
  static std::string Read(const std::string& path);

  // What the file's first bytes say it is: "" for a library this build
  // loads (or no library at all, left to the loader), else why not and what
  // to run instead.
  static std::string ForeignKind(const std::string& head, const std::string& path,
                                 const std::string& command);
};
