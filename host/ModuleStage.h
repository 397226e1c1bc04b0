// Where the host is in its calls into the module ("load", "describe",
// "create", "open", "process", "close", "unload"), so that a crash or a hang
// can be reported with the place it happened. Readable from a signal handler.
#pragma once

class ModuleStage {
 public:
  // stage: a string constant; it stays current until the next Set.
  static void Set(const char* stage);
  // The current stage; "start" before the first Set.
  static const char* Current();
  // Called with every new stage (the child-process runner forwards stages to
  // its parent); null: none.
  using Listener = void (*)(const char* stage);
  static void SetListener(Listener listener);
};
