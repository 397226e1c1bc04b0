// modhost validate: the conformance and stress battery, check by check.
#pragma once

#include <string>
#include <utility>

#include "CommandLine.h"

class ValidateCommand {
 public:
  static const CommandSyntax& Syntax();
  static int Run(const CommandLine& args);
  // The id and the name in the scan's payload "id\0name"; a payload cut
  // short leaves the name empty.
  static std::pair<std::string, std::string> ScanIdentity(const std::string& payload);
};
