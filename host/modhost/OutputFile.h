// A file written under a temporary name in its final folder and renamed to
// its requested name only when complete, so that a failed or interrupted write
// never leaves a half file under that name.
#pragma once

#include <string>

class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& Path() const { return m_path; }
  // Where to write; a hidden name beside the final one.
  const std::string& TemporaryPath() const { return m_temporary; }
  // Renames the temporary file to Path(); throws ModhostError kOutput.
  void Commit();
  // Writes the whole text and commits; throws ModhostError kOutput.
  static void WriteText(const std::string& path, const std::string& text);

 private:
  std::string m_path;
  std::string m_temporary;
  bool m_committed = false;
};
