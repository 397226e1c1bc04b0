// modhost demo: the built-in tour. A short musical phrase through shifter
// (+7 semitones) and a hot signal through the soft limiter (Limit at 2 V),
// written as WAVs with spectrograms.
#pragma once

#include "CommandLine.h"

class DemoCommand {
 public:
  static const CommandSyntax& Syntax();
  static int Run(const CommandLine& args);
};
