// main of the test executables whose tests run tasks in child processes: on
// win32 the child is this executable started again with the hidden flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ChildProcess::IsChildInvocation(args)) return ChildProcess::Serve(args);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
