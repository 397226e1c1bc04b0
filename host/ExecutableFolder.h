// The folder that holds the running program, where the build puts the module
// libraries beside the tools and tests.
#pragma once

#include <string>

// Without a trailing separator; "." when the system does not say.
std::string ExecutableFolder();
