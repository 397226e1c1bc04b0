/*
 * Opens a path, makes sure it is a regular file within the size cap, and judges from its first
 * bytes whether this build can load it. Check and Read both go through ReadChecked, so they refuse
 * the same paths. Check takes only the head of the file and hands it to ForeignKind, whose
 * non-empty answer RefuseForeign turns into an exception. Read returns the whole content and
 * leaves the format to its caller. ForeignKind touches no file and depends only on its arguments
 * and on the platform it was built for.
 */
#include "ModuleFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "HostError.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Reads a little-endian number of up to four bytes; the caller makes sure that at + width lies
// within bytes. The cast to unsigned char prevents sign extension: the bytes 64 86 give 0x64 |
// 0x86 << 8 = 0x8664, where a negative char would set the upper bits as well.
uint32_t Little(const std::string& bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int k = 0; k < width; ++k) {
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
  }
  return v;
}

// ELF e_machine and PE machine codes of the two targets.
constexpr uint32_t kElfI386 = 3, kElfX86_64 = 62;
constexpr uint32_t kPeI386 = 0x14C, kPeAmd64 = 0x8664;

#if defined(_WIN32)
constexpr bool kLoadsPe = true;
#else
constexpr bool kLoadsPe = false;
#endif
#if defined(__x86_64__) || defined(_M_X64)
// Matters only where kLoadsPe is false: otherwise ForeignKind has answered for any ELF file before
// it compares this.
constexpr uint32_t kOwnElf = kElfX86_64;
#else
constexpr uint32_t kOwnElf = kElfI386;
#endif

// Reads the file the path names, at most `limit` bytes, after checking that
// it is a regular file no larger than the cap.
std::string ReadChecked(const std::string& path, int64_t limit) {
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  // Without blocking: opening a FIFO for reading would wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) {
    // Saved at once, because the stat below may overwrite errno.
    const int error = errno;
    // Windows refuses to open a folder for reading; it is named for what it is.
    struct stat st;
    if (error != ENOENT && stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) != S_IFREG) {
      throw HostError(HostError::Kind::kLoad, path + ": not a regular file");
    }
    throw HostError(
        HostError::Kind::kLoad,
        path + (error == ENOENT ? ": no such file" : ": " + std::string(std::strerror(error))));
  }
  std::string bytes;
  std::string problem;
#if defined(_WIN32)
  struct _stati64 st;
  const bool known = _fstati64(fd, &st) == 0;
  const bool regular = known && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  const bool regular = known && S_ISREG(st.st_mode);
#endif
  // The kind and size come from the open descriptor, so they describe the very file that is read.
  // A problem is noted here and thrown only after the descriptor is closed.
  if (!regular) {
    problem = "not a regular file";
  } else if (st.st_size > ModuleFile::kMaxSize) {
    problem = "too large for a module library (" + std::to_string(st.st_size) +
              " bytes; at most 256 MiB)";
  } else {
    // The smaller of size and limit: with a limit of 4096, a 100-byte file gives 100 bytes and a 1
    // MiB file gives 4096.
    bytes.resize(static_cast<size_t>(std::min<int64_t>(st.st_size, limit)));
    size_t got = 0;
    while (got < bytes.size()) {
#if defined(_WIN32)
      const int n = _read(fd, &bytes[got], static_cast<unsigned>(bytes.size() - got));
#else
      const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
#endif
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Drops the zero bytes left by the first resize if the file delivered less than its size
    // promised.
    bytes.resize(got);
  }
#if defined(_WIN32)
  _close(fd);
#else
  close(fd);
#endif
  if (!problem.empty()) throw HostError(HostError::Kind::kLoad, path + ": " + problem);
  return bytes;
}

void RefuseForeign(const std::string& head, const std::string& path, const std::string& command) {
  const std::string kind = ModuleFile::ForeignKind(head, path, command);
  if (!kind.empty()) throw HostError(HostError::Kind::kLoad, path + ": " + kind);
}

}  // namespace

std::string ModuleFile::ForeignKind(const std::string& head, const std::string& path,
                                    const std::string& command) {
  const std::string args = (command.empty() ? "COMMAND" : command) + " " + path;
  // Twenty bytes, because the machine field takes bytes 18 and 19. The magic is split into two
  // literals since E is a hex digit and would otherwise be taken into the \x7f escape.
  if (head.size() >= 20 && head.compare(0, 4,
                                        "\x7f"
                                        "ELF") == 0) {
    const uint32_t machine = Little(head, 18, 2);
    if (kLoadsPe) {
      return "a Linux shared object (ELF), not a Windows DLL: run `build/" +
             std::string(machine == kElfI386 ? "linux32" : "linux64") + "/modhost " + args +
             "` instead";
    }
    if (machine == kOwnElf) return "";
    if (machine == kElfI386 || machine == kElfX86_64) {
      const bool i386 = machine == kElfI386;
      return std::string("an ELF shared object for ") + (i386 ? "i386" : "x86-64") +
             ", and this modhost is built for " + (i386 ? "x86-64" : "i386") + ": run `build/" +
             (i386 ? "linux32" : "linux64") + "/modhost " + args + "` instead";
    }
    return "an ELF shared object for another processor (machine " + std::to_string(machine) +
           "); no build of modhost loads it";
  }
  // The offset of the PE header is four bytes at 0x3C, so the head must reach 0x40.
  if (head.size() >= 0x40 && head.compare(0, 2, "MZ") == 0) {
    const uint32_t pe = Little(head, 0x3C, 4);
    // The signature's length is given explicitly, as a plain literal would end at its first zero
    // byte.
    const bool has_pe = pe + 6 <= head.size() && head.compare(pe, 4, std::string("PE\0\0", 4)) == 0;
    const uint32_t machine = has_pe ? Little(head, pe + 4, 2) : 0;
    if (machine == kPeAmd64) {
      return "a 64-bit Windows DLL (PE x86-64); the host application and modhost load only "
             "32-bit DLLs";
    }
    if (has_pe && machine != kPeI386) {
      return "a Windows DLL for another processor (machine " + std::to_string(machine) +
             "); no build of modhost loads it";
    }
    // Also reached, with machine 0, by an MZ file whose PE header is not found within head; a
    // Windows build leaves that one to the loader.
    if (kLoadsPe) return "";
    return "a Windows DLL (PE), not a Linux shared object: run `wine build/win32/modhost.exe " +
           args + "` instead";
  }
  return "";
}

void ModuleFile::Check(const std::string& path, const std::string& command) {
  RefuseForeign(ReadChecked(path, 4096), path, command);
}

std::string ModuleFile::Read(const std::string& path) {
  return ReadChecked(path, kMaxSize);
}
