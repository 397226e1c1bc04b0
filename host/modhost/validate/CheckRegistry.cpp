/*
 * Joins the check groups into one table and answers questions about a check by looking its name up
 * there. The two run methods pass the check found to CheckResult::Timed, which adds the name and
 * the time and turns exceptions into failures. An unknown name gives null, an empty summary, false
 * or a failed result, depending on the method.
 */
#include "CheckRegistry.h"

const std::vector<ValidatorCheck>& CheckRegistry::All() {
  // Built once, on first use, and not changed afterwards, so the pointers that Find returns into
  // it stay valid.
  static const std::vector<ValidatorCheck> checks = [] {
    std::vector<ValidatorCheck> all;
    for (const CheckGroup* group : {&LibraryChecks(), &RecordChecks(), &LifecycleChecks(),
                                    &BufferChecks(), &ProtocolChecks(), &CostChecks()}) {
      all.insert(all.end(), group->begin(), group->end());
    }
    return all;
  }();
  return checks;
}

const ValidatorCheck* CheckRegistry::Find(const std::string& name) {
  for (const ValidatorCheck& c : All()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::vector<std::string> CheckRegistry::Names() {
  std::vector<std::string> names;
  for (const ValidatorCheck& c : All()) names.push_back(c.name);
  return names;
}

std::string CheckRegistry::Summary(const std::string& name) {
  const ValidatorCheck* check = Find(name);
  return check != nullptr ? check->summary : "";
}

bool CheckRegistry::TakesLibraryFile(const std::string& name) {
  const ValidatorCheck* check = Find(name);
  return check != nullptr && check->run_library != nullptr;
}

bool CheckRegistry::ReadsFileOnly(const std::string& name) {
  const ValidatorCheck* check = Find(name);
  return check != nullptr && check->run_library != nullptr && check->file_only;
}

CheckResult CheckRegistry::RunOnFile(const std::string& name, const std::string& path,
                                     uint64_t seed, int level) {
  const ValidatorCheck* check = Find(name);
  // The null tests sit inside the timed function, so that even an unknown name yields a failure
  // carrying its name.
  return CheckResult::Timed(name, [&] {
    if (check == nullptr || check->run_library == nullptr)
      return CheckResult::Fail("no check of the library file");
    LibraryCheckArgs args;
    args.path = path;
    args.seed = seed;
    args.level = level;
    return check->run_library(args);
  });
}

CheckResult CheckRegistry::Run(const std::string& name, ModuleValidator& validator) {
  const ValidatorCheck* check = Find(name);
  return CheckResult::Timed(name, [&] {
    if (check == nullptr || check->run == nullptr)
      return CheckResult::Fail("no check of loaded objects");
    return validator.Run(name, check->run);
  });
}
