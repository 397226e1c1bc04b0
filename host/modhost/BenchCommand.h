// modhost bench: CPU per voice, ns/sample and realtime factor.
#pragma once

#include "CommandLine.h"

class BenchCommand {
 public:
  static const CommandSpec& Spec();
  static int Run(const CommandLine& args);
};
