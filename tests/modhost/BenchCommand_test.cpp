// modhost bench on the deliverables.
#include <gtest/gtest.h>

#include "ModhostRun.h"

namespace {

TEST(BenchCommand, TimesOneVoiceOfEachDeliverable) {
  for (const Deliverable& d : Deliverables()) {
    const ModhostRun run("bench " + d.path + ParamArgs(d.params) + " -t 0.05 -n 3 -b 256");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.Says("  module: ")) << run.output;
    EXPECT_TRUE(run.Says("ns/sample median")) << run.output;
    EXPECT_TRUE(run.Says("x realtime per voice")) << run.output;
    EXPECT_TRUE(run.Says("block 256, 3 runs")) << run.output;
  }
}

}  // namespace
