// An error that ends a modhost command: one line naming the thing and the
// reason, and the exit code of its class.
#pragma once

#include <stdexcept>
#include <string>

class ModhostError : public std::runtime_error {
 public:
  // Exit codes; `modhost --help` lists them.
  enum Code {
    kOk = 0,
    kCheckFailed = 1,  // validate: at least one check failed
    kUsage = 2,        // unknown command or flag, missing or malformed argument
    kModule = 3,       // the module cannot be loaded, or the library is no module
    kPin = 4,          // unknown pin, or a value the pin cannot take
    kInput = 5,        // the input file cannot be read
    kOutput = 6,       // an output file cannot be written
    kOutOfMemory = 7,  // the machine gave modhost too little memory for the job
    kCrash = 8,        // the module crashed (signal or exception, and where)
  };
  ModhostError(Code code, const std::string& message) : std::runtime_error(message), m_code(code) {}
  Code code() const { return m_code; }

 private:
  Code m_code;
};
