// modhost validate: the conformance and stress battery, check by check.
#pragma once

#include "CommandLine.h"

class ValidateCommand {
 public:
  static const CommandSyntax& Syntax();
  static int Run(const CommandLine& args);
};
