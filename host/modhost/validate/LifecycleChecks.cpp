#include <memory>

#include "validate/ValidatorCheck.h"

namespace {

CheckResult OpenClose(ModuleValidator& v) {
  const int cycles = v.ByLevel(50, 200, 1000);
  for (int i = 0; i < cycles; ++i) {
    HostOptions options;
    options.block_size = 1 + static_cast<int32_t>(v.NextRandom() % 2048);
    HostedModule module(v.Library(), v.Host(options));
    const Config& config = v.Configs()[i % v.Configs().size()];
    for (const auto& [pin, item] : config.items) module.SetList(pin, item);
    if (i % 5 == 4) continue;  // closed without ever being opened
    module.Open();
    module.Run(1 + v.NextRandom() % 3000);
    if (!module.Record().violations.empty()) {
      return CheckResult::Fail("cycle " + std::to_string(i) + " (" + config.text +
                               "): " + module.Record().violations[0]);
    }
    if (!module.GuardsIntact())
      return CheckResult::Fail("cycle " + std::to_string(i) + ": a buffer guard was written");
  }
  return CheckResult::Pass(std::to_string(cycles) + " cycles");
}

CheckResult ManyObjects(ModuleValidator& v) {
  const size_t count = v.ByLevel<size_t>(16, 64, 256);
  HostOptions options;
  options.block_size = 256;
  std::vector<std::unique_ptr<HostedModule>> objects;
  for (size_t i = 0; i < count; ++i) {
    objects.push_back(std::make_unique<HostedModule>(v.Library(), v.Host(options)));
    for (const auto& [pin, item] : v.Configs()[i % v.Configs().size()].items)
      objects.back()->SetList(pin, item);
    if (v.InputPin() >= 0) {
      objects.back()->SetSignal(v.InputPin(), ModuleValidator::Noise(v.Seed() + i, 0.5f));
    }
    objects.back()->Open();
  }
  for (int round = 0; round < 8; ++round) {
    for (auto& object : objects) object->Run(100 + v.NextRandom() % 400);
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]->Record().violations.empty()) {
      return CheckResult::Fail("object " + std::to_string(i) + ": " +
                               objects[i]->Record().violations[0]);
    }
    if (!objects[i]->GuardsIntact())
      return CheckResult::Fail("object " + std::to_string(i) + ": a buffer guard was written");
  }
  for (size_t i = objects.size(); i > 1; --i)
    std::swap(objects[i - 1], objects[v.NextRandom() % i]);
  objects.clear();
  return CheckResult::Pass(std::to_string(count) + " objects");
}

}  // namespace

const CheckGroup& LifecycleChecks() {
  static const CheckGroup group = {
      {"open-close", "repeated create, open, run and close; objects closed unopened", &OpenClose},
      {"many-objects", "many objects open at once, run interleaved, closed in random order",
       &ManyObjects},
  };
  return group;
}
