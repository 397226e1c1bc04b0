/*
 * Resolves a path to the file system's own numbers for the file, and compares an output with each
 * input by those numbers in RefuseOverwrite.
 */
#include "FileIdentity.h"

#include "ModhostError.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

std::optional<FileIdentity> FileIdentity::Of(const std::string& path) {
  FileIdentity identity;
#if defined(_WIN32)
  // Zero access is enough to query metadata, full sharing avoids conflicts with other openers, and
  // the backup flag lets directories be opened too.
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  if (!known) return std::nullopt;
  identity.m_device = info.dwVolumeSerialNumber;
  // Joins the two halves of the index: high 1 and low 2 give 0x100000002.
  identity.m_file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.m_regular = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  identity.m_device = static_cast<uint64_t>(st.st_dev);
  identity.m_file = static_cast<uint64_t>(st.st_ino);
  identity.m_regular = S_ISREG(st.st_mode);
#endif
  return identity;
}

void FileIdentity::RefuseOverwrite(const std::string& output,
                                   const std::vector<std::pair<std::string, std::string>>& inputs) {
  if (output == "-") return;
  const std::optional<FileIdentity> written = Of(output);
  // An output that does not exist yet cannot overwrite anything.
  if (!written || !written->IsRegular()) return;
  for (const auto& [role, path] : inputs) {
    if (path.empty() || path == "-") continue;
    const std::optional<FileIdentity> read = Of(path);
    // An input that cannot be looked up is passed over here; reporting it is not this check's job.
    if (read && *read == *written) {
      throw ModhostError(ModhostError::kUsage, output + ": is the same file as " + role + " " +
                                                   path + "; writing it would destroy " + role);
    }
  }
}
