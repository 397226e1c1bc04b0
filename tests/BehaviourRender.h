// A module's render under host behaviours, for the tests that run a module
// under every host the host contract allows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallProbe.h"
#include "HostBehaviour.h"
#include "HostedModule.h"

struct BehaviourRender {
  std::vector<float> out;
  HostRecord record;
  std::string fault;  // the probe's first, or ""

  // What a probed host made of its run.
  static BehaviourRender Of(const HostedModule& host, const CallProbe& probe,
                            std::vector<float> out) {
    return {std::move(out), host.Record(), probe.FirstFault()};
  }
};

// render(options, args...) under the named behaviours; every call must be sound.
template <typename Render, typename... Args>
BehaviourRender RenderSound(const std::string& names, Render render, Args... args) {
  HostOptions options;
  EXPECT_TRUE(HostBehaviour::Apply(names, options)) << names;
  BehaviourRender r = render(options, args...);
  EXPECT_EQ(r.fault, "");
  EXPECT_TRUE(r.record.violations.empty()) << r.record.violations[0];
  return r;
}
