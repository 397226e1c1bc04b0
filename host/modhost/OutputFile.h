// Where a command writes its output, chosen by what stands at the path:
// - nothing, or a regular file: written under a temporary name beside it and
//   renamed into place only when complete, so that a failed or interrupted
//   write never leaves a half file under that name; a replaced file keeps its
//   permissions (and, where allowed, its owner);
// - a regular file with other hard links: written under a temporary name too,
//   then copied into the file itself, so that every link shows the new data;
// - a symbolic link: followed to its final target, which is then treated as
//   above (the link stays a link);
// - "-" (standard output), a device, a FIFO: written straight through.
// A folder, or a file the user may not write, is refused before any work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
 public:
  // Opens the output; throws ModhostError kOutput naming the path.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& Path() const { return m_path; }
  bool IsStandardOutput() const { return m_path == "-"; }
  bool IsTerminal() const;
  // False for pipes, FIFOs, terminals and sockets: bytes can only be appended.
  bool Seekable() const { return m_seekable; }

  // Appends; throws ModhostError kOutput.
  void Write(const void* data, size_t bytes);
  // Moves the write position of a seekable output; returns it, or -1.
  int64_t Seek(int64_t offset, int whence);
  int64_t Length() const;  // of a seekable output

  // Puts the finished file in place (or closes a straight output and checks
  // that everything arrived); throws ModhostError kOutput.
  void Commit();
  // Writes the whole text and commits; throws ModhostError kOutput.
  static void WriteText(const std::string& path, const std::string& text);

 private:
  enum class Route { kStraight, kRename, kCopyInPlace };
  void Open();
  void Discard();
  [[noreturn]] void Fail(const std::string& reason) const;
  void OpenTemporary(const std::string& target);
  void CopyIntoTarget();

  std::string m_path;    // as given
  std::string m_target;  // the file finally written: m_path with links followed
  std::string m_temporary;
  Route m_route = Route::kStraight;
  int m_fd = -1;
  int m_cleanup_slot = -1;
  bool m_seekable = false;
  bool m_committed = false;
};
