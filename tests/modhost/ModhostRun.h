// Runs the modhost executable of the build directory (the tests' working
// directory) and captures what it printed and its exit code.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "ModuleFiles.h"

// What a command prints on the pipe until it ends, and its exit code (128 +
// the signal's number when a signal ended it; -1 when it did not start).
inline std::pair<int, std::string> RunPiped(const std::string& command) {
  std::pair<int, std::string> run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.second.append(chunk, n);
  const int status = pclose(pipe);
  run.first = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

struct ModhostRun {
  int code = -1;
  std::string output;  // stdout and stderr together, or stdout alone (see below)
  std::string errors;  // stderr, when kept apart from stdout

  // environment: "NAME=value ..." set for this run only. With
  // `errors_apart`, `output` holds only what went to stdout.
  explicit ModhostRun(const std::string& arguments, const std::string& environment = "",
                      bool errors_apart = false) {
    char errors_file[] = "modhost-stderr-XXXXXX";
    const int fd = errors_apart ? mkstemp(errors_file) : -1;
    if (fd >= 0) close(fd);
    const std::string command = (environment.empty() ? "" : "env " + environment + " ") +
                                "./modhost " + arguments +
                                (fd >= 0 ? std::string(" 2>") + errors_file : " 2>&1");
    std::tie(code, output) = RunPiped(command);
    if (fd >= 0) {
      std::ifstream file(errors_file);
      errors.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      std::remove(errors_file);
    }
  }
  bool Says(const std::string& text) const { return output.find(text) != std::string::npos; }
};

// Runs a shell command line; its exit code and what it printed (stdout and stderr).
inline std::pair<int, std::string> Shell(const std::string& command) {
  return RunPiped("{ " + command + "; } 2>&1");
}

inline bool FileExists(const std::string& path) {
  return std::ifstream(path).good();
}

#include <stdlib.h>
#include <unistd.h>

#include <vector>

// A fresh folder under the build directory, removed with its files afterwards.
class TempDir {
 public:
  TempDir() {
    char name[] = "modhost-test-XXXXXX";
    m_path = mkdtemp(name) != nullptr ? name : "modhost-test";
  }
  ~TempDir() {
    const std::string command = "rm -rf '" + m_path + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // The names in the folder, hidden ones included.
  std::vector<std::string> Names() const { return NamesIn(m_path); }
  static std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    FILE* pipe = popen(("ls -A '" + folder + "'").c_str(), "r");
    char line[1024];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string name(line);
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    if (pipe != nullptr) pclose(pipe);
    return names;
  }

 private:
  std::string m_path;
};

// The deliverables this build has, with settings that make them work audibly.
struct Deliverable {
  std::string path;
  std::vector<std::string> params;  // PIN=VALUE
};

inline std::vector<Deliverable> Deliverables() {
  std::vector<Deliverable> list;
#if MODHOST_TEST_SHIFTER
  list.push_back({"./shifter.so", {"Pitch Shift=7", "System=A", "Active=ON"}});
#endif
#if MODHOST_TEST_MODULE
  list.push_back({"./Module.so", {"Mode=Limit", "Limit=2"}});
#endif
  return list;
}

inline std::string ParamArgs(const std::vector<std::string>& params) {
  std::string args;
  for (const std::string& p : params) args += " -p '" + p + "'";
  return args;
}
