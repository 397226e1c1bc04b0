// Which file a path names, as the file system knows it (device and inode, or
// on Windows volume and file index), so that two spellings of one file (a
// hard link, a symbolic link, "./x" and "x") compare equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FileIdentity {
 public:
  // The identity of the file the path names after links; none when nothing is there.
  static std::optional<FileIdentity> Of(const std::string& path);

  // Refuses, with ModhostError kUsage, an output that is the same regular
  // file as one of the inputs: {"the input", path}, {"the module", path}.
  // "-" and outputs that are no regular file (devices, FIFOs) are allowed.
  static void RefuseOverwrite(const std::string& output,
                              const std::vector<std::pair<std::string, std::string>>& inputs);

  bool operator==(const FileIdentity& other) const {
    return m_device == other.m_device && m_file == other.m_file;
  }
  bool IsRegular() const { return m_regular; }

 private:
  uint64_t m_device = 0;
  uint64_t m_file = 0;
  bool m_regular = false;
};
