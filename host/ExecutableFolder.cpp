/*
 * Takes the running program's path from the system and cuts it at the last separator, giving "."
 * when the call fails or no separator is found.
 */
#include "ExecutableFolder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

std::string ExecutableFolder() {
  char path[4096];
#if defined(_WIN32)
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return ".";
  const std::string file(path, n);
  const size_t slash = file.find_last_of("/\\");
#else
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string file(path, static_cast<size_t>(n));
  const size_t slash = file.rfind('/');
#endif
  return slash == std::string::npos ? "." : file.substr(0, slash);
}
