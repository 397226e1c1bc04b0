#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "InterruptCleanup.h"
#include "ModhostError.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
int WriteSome(int fd, const char* data, size_t bytes) {
  // _write takes an unsigned count and returns an int, so a larger request is cut to 1 GiB; the
  // loop in Write sends the rest.
  return _write(fd, data, static_cast<unsigned>(std::min<size_t>(bytes, 1 << 30)));
}
int64_t SeekFd(int fd, int64_t offset, int whence) {
  return _lseeki64(fd, offset, whence);
}
int CloseFd(int fd) {
  return _close(fd);
}
int64_t SizeOf(int fd) {
  struct _stati64 st;
  return _fstati64(fd, &st) == 0 ? st.st_size : -1;
}
int ProcessId() {
  return _getpid();
}
#else
ssize_t WriteSome(int fd, const char* data, size_t bytes) {
  return write(fd, data, bytes);
}
int64_t SeekFd(int fd, int64_t offset, int whence) {
  return lseek(fd, static_cast<off_t>(offset), whence);
}
int CloseFd(int fd) {
  return close(fd);
}
int64_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}
int ProcessId() {
  return static_cast<int>(getpid());
}
#endif

// The folder part of a path with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

#if !defined(_WIN32)
// The file that a chain of symbolic links finally names (it need not exist);
// the path itself when it is no link. Empty after a loop of links.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> text(4096);
    const ssize_t n = readlink(current.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<size_t>(n) >= text.size()) return current;
    const std::string link(text.data(), static_cast<size_t>(n));
    current = link[0] == '/' ? link : FolderOf(current) + link;
  }
  return "";
}
#endif

}  // namespace

OutputFile::OutputFile(const std::string& path) : m_path(path), m_target(path) {
  try {
    Open();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the descriptor and
    // temporary file are released here.
    Discard();
    throw;
  }
}

OutputFile::~OutputFile() {
  Discard();
}

// Closes before removing, since Windows does not delete a file held open this way. Descriptor 1
// belongs to the process and stays open. After a Commit the temporary name is no longer this
// object's to remove.
void OutputFile::Discard() {
  InterruptCleanup::Hold hold;
  if (m_fd >= 0 && m_fd != 1) CloseFd(m_fd);
  m_fd = -1;
  if (!m_temporary.empty() && !m_committed) std::remove(m_temporary.c_str());
  InterruptCleanup::Remove(m_cleanup_slot);
  m_cleanup_slot = -1;
}

void OutputFile::Open() {
  const std::string& path = m_path;
  if (path.empty()) Fail("no file name given");
  if (path == "-") {
    // What went to std::cout so far goes first.
    std::cout.flush();
    // Descriptor 1 is written past both buffers; text still held in them would come out after the
    // data.
    std::fflush(stdout);
#if defined(_WIN32)
    // Text mode would turn each newline byte in the data into two bytes.
    _setmode(1, _O_BINARY);
#endif
    m_fd = 1;
    return;
  }
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Fail("is a folder");
  }
  // Opened without create or truncate flags, so this tests that the file is there and writable
  // without touching its content.
  const int existing = _open(path.c_str(), _O_WRONLY | _O_BINARY);
  if (existing >= 0) {
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(existing))) != FILE_TYPE_DISK) {
      m_fd = existing;  // NUL, CON, a named pipe
      return;
    }
    _close(existing);
  } else if (errno != ENOENT) {
    Fail(std::strerror(errno));
  }
  m_route = Route::kRename;
  OpenTemporary(path);
#else
  // Working on the file the link names keeps the link itself; a rename onto the link's path would
  // replace it.
  m_target = FollowLinks(path);
  if (m_target.empty()) Fail(std::strerror(ELOOP));
  struct stat st;
  if (stat(m_target.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail(std::strerror(errno));
    m_route = Route::kRename;
    OpenTemporary(m_target);
    return;
  }
  if (S_ISDIR(st.st_mode)) Fail("is a folder");
  if (!S_ISREG(st.st_mode)) {
    // A device, a FIFO, a socket: written as it is, never replaced.
    m_fd = open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fd < 0) Fail(std::strerror(errno));
    return;
  }
  // A file the user may not write is not replaced behind their back.
  if (access(m_target.c_str(), W_OK) != 0) Fail(std::strerror(errno));
  // A rename would change just one of several hard links and leave the others on the old content,
  // so such a file is overwritten in place.
  m_route = st.st_nlink > 1 ? Route::kCopyInPlace : Route::kRename;
  OpenTemporary(m_target);
  if (m_route == Route::kRename) {
    // Owner first: changing it may clear the set-id bits that the mode then restores.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      if (fchown(m_fd, st.st_uid, st.st_gid) != 0) {
        // Not allowed to give the file away: it keeps its new owner.
      }
    }
    // The mask drops the file type and keeps permissions, set-id and sticky bits: 0100644 becomes
    // 0644.
    if (fchmod(m_fd, st.st_mode & 07777) != 0) Fail(std::strerror(errno));
  }
#endif
}

// Does not return; the callers rely on that and have no code for carrying on after a failure.
void OutputFile::Fail(const std::string& reason) const {
  throw ModhostError(ModhostError::kOutput, (m_path.empty() ? "output" : m_path) + ": " + reason);
}

void OutputFile::OpenTemporary(const std::string& target) {
  // A short name of its own, whatever the target's length: every name the
  // file system takes for the target works.
  static int counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = FolderOf(target) + ".modhost-" + std::to_string(ProcessId()) + "-" +
                             std::to_string(counter++) + ".part";
    // Created and registered for removal as one step: a signal between the
    // two would leave the file behind.
    InterruptCleanup::Hold hold;
#if defined(_WIN32)
    const int fd =
        _open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd >= 0) {
      m_fd = fd;
      m_temporary = name;
      m_cleanup_slot = InterruptCleanup::Add(name);
      m_seekable = true;
      return;
    }
    if (errno != EEXIST) Fail(std::strerror(errno));
  }
  Fail("cannot make a temporary file beside it");
}

bool OutputFile::IsTerminal() const {
#if defined(_WIN32)
  return m_route == Route::kStraight && _isatty(m_fd) != 0;
#else
  return m_route == Route::kStraight && isatty(m_fd) != 0;
#endif
}

// Loops because one call may take fewer bytes than offered. An interrupted call is repeated, and a
// call that takes nothing is reported as a full disk so that the loop cannot spin.
void OutputFile::Write(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const auto n = WriteSome(m_fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("cannot write: ") + std::strerror(n < 0 ? errno : ENOSPC));
    p += n;
    bytes -= static_cast<size_t>(n);
  }
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
  return m_seekable ? SeekFd(m_fd, offset, whence) : -1;
}

int64_t OutputFile::Length() const {
  return m_seekable ? SizeOf(m_fd) : -1;
}

void OutputFile::CopyIntoTarget() {
#if !defined(_WIN32)
  const int64_t size = SizeOf(m_fd);
  const int target = open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
  if (size < 0 || target < 0 || SeekFd(m_fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    if (target >= 0) close(target);
    Fail(std::strerror(error));
  }
  std::vector<char> chunk(1 << 20);
  int64_t copied = 0;
  while (copied < size) {
    const ssize_t got = read(m_fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* p = chunk.data();
    for (ssize_t left = got; left > 0;) {
      const ssize_t put = write(target, p, static_cast<size_t>(left));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const int error = put < 0 ? errno : ENOSPC;
        close(target);
        Fail(std::string("cannot write: ") + std::strerror(error));
      }
      p += put;
      left -= put;
    }
    copied += got;
  }
  const bool whole = copied == size && ftruncate(target, static_cast<off_t>(size)) == 0;
  const int error = errno;
  if (close(target) != 0 || !whole) Fail(std::string("cannot write: ") + std::strerror(error));
#endif
}

void OutputFile::Commit() {
  // Put in place and unregistered as one step: a signal now neither leaves a
  // temporary file behind nor cuts the copy into a linked file short.
  InterruptCleanup::Hold hold;
  if (m_route == Route::kStraight) {
    const int fd = m_fd;
    // Cleared before closing, so that Discard does not close the same descriptor again when the
    // close fails.
    m_fd = -1;
    m_committed = true;
    if (fd != 1 && CloseFd(fd) != 0) Fail(std::string("cannot write: ") + std::strerror(errno));
    return;
  }
  if (m_route == Route::kCopyInPlace) {
    CopyIntoTarget();
  }
  const int fd = m_fd;
  m_fd = -1;
  // Closing can report a delayed write error; on the rename route this comes before the target is
  // touched, so its old content survives.
  if (CloseFd(fd) != 0) Fail(std::string("cannot write: ") + std::strerror(errno));
  if (m_route == Route::kCopyInPlace) {
    std::remove(m_temporary.c_str());
  } else {
#if defined(_WIN32)
    if (MoveFileExA(m_temporary.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
      Fail("cannot rename the finished file into place");
    }
#else
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) Fail(std::strerror(errno));
#endif
  }
  // Set after the last step that can fail: until then an exception leaves it false, and Discard
  // removes the temporary file.
  m_committed = true;
  InterruptCleanup::Remove(m_cleanup_slot);
  m_cleanup_slot = -1;
}

// If Write throws, unwinding destroys `file`, which discards the temporary file and leaves an
// existing regular target as it was.
void OutputFile::WriteText(const std::string& path, const std::string& text) {
  OutputFile file(path);
  file.Write(text.data(), text.size());
  file.Commit();
}
