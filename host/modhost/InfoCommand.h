// modhost info: the module description and its pin table; no audio runs.
#pragma once

#include "CommandLine.h"

class InfoCommand {
 public:
  static const CommandSyntax& Syntax();
  static int Run(const CommandLine& args);
};
