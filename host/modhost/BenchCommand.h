// modhost bench: CPU per voice, ns/sample and realtime factor.
#pragma once

#include "CommandLine.h"

class BenchCommand {
 public:
  static const CommandSyntax& Syntax();
  static int Run(const CommandLine& args);
};
