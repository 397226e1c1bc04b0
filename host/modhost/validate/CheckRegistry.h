// Every check of `modhost validate` by name: the groups' tables
// (ValidatorCheck.h) one after another, in the order they run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CheckResult.h"
#include "ValidatorCheck.h"

class CheckRegistry {
 public:
  static const std::vector<ValidatorCheck>& All();
  // The check of that name, or null.
  static const ValidatorCheck* Find(const std::string& name);
  static std::vector<std::string> Names();
  static std::string Summary(const std::string& name);
  // Checks that need no loaded library: they are given the file's path.
  static bool TakesLibraryFile(const std::string& name);
  // Of those, the ones that only read the file and run none of its code.
  static bool ReadsFileOnly(const std::string& name);

  // Runs one check of the library file.
  static CheckResult RunOnFile(const std::string& name, const std::string& path, uint64_t seed,
                               int level);
  // Runs one check of loaded objects with the validator; an exception
  // thrown by the host library fails it.
  static CheckResult Run(const std::string& name, ModuleValidator& validator);
};
