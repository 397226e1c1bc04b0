// Errors of the stand-in host: one line naming the thing and the reason.
#pragma once

#include <stdexcept>
#include <string>

class HostError : public std::runtime_error {
 public:
  enum class Kind {
    kLoad,       // the library cannot be loaded
    kNotModule,  // loaded, but no module: exports missing, description or object refused
    kPin,        // unknown pin or value
    kProtocol,   // the module broke the host contract
  };
  HostError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};
