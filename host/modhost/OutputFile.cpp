#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ModhostError.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

OutputFile::OutputFile(const std::string& path) : m_path(path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  m_temporary = folder + "." + name + ".part" + std::to_string(getpid());
}

OutputFile::~OutputFile() {
  if (!m_committed) std::remove(m_temporary.c_str());
}

void OutputFile::Commit() {
#if defined(_WIN32)
  const bool ok = MoveFileExA(m_temporary.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  const std::string reason = ok ? "" : "cannot rename the finished file into place";
#else
  const bool ok = std::rename(m_temporary.c_str(), m_path.c_str()) == 0;
  const std::string reason = ok ? "" : std::strerror(errno);
#endif
  if (!ok) throw ModhostError(ModhostError::kOutput, m_path + ": " + reason);
  m_committed = true;
}

void OutputFile::WriteText(const std::string& path, const std::string& text) {
  OutputFile file(path);
  std::FILE* f = std::fopen(file.TemporaryPath().c_str(), "wb");
  if (f == nullptr) throw ModhostError(ModhostError::kOutput, path + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    throw ModhostError(ModhostError::kOutput, path + ": cannot write: " + std::strerror(errno));
  }
  file.Commit();
}
