// modhost render: a file or a built-in signal through the module into a WAV.
#pragma once

#include "CommandLine.h"

class RenderCommand {
 public:
  static const CommandSyntax& Syntax();
  static int Run(const CommandLine& args);
};
