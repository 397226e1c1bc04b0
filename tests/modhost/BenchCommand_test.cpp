// modhost bench on the deliverables.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ModhostRun.h"
#include "ModuleFiles.h"

namespace {

TEST(BenchCommand, TimesOneVoiceOfEachDeliverable) {
  for (const Deliverable& d : Deliverables()) {
    // The loop gives each deliverable the same short run, so the block size and run count in the
    // report must be those on the command line.
    const ModhostRun run("bench " + d.path + ParamArgs(d.params) + " -t 0.05 -n 3 -b 256");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.Says("  module: ")) << run.output;
    EXPECT_TRUE(run.Says("ns/sample median")) << run.output;
    EXPECT_TRUE(run.Says("x realtime per voice")) << run.output;
    EXPECT_TRUE(run.Says("block 256, 3 runs")) << run.output;
  }
}

TEST(BenchCommand, SaysWhenTheModuleSleptThroughTheRun) {
  // The two modules cover both sides: the gain module has to work through the run without the
  // note, while the shifter, left at its default System=Bypass, must get the note and the setting
  // behind it.
  const ModhostRun awake("bench ./gainmodule.so -t 0.05 -n 1");
  EXPECT_EQ(awake.code, 0) << awake.output;
  EXPECT_FALSE(awake.Says("slept")) << awake.output;
#if MODHOST_TEST_SHIFTER
  const ModhostRun idle("bench ./" + std::string(kShifterFile) + " -t 0.05 -n 1 -b 256");
  EXPECT_EQ(idle.code, 0) << idle.output;
  EXPECT_TRUE(idle.Says("note: the module slept through ")) << idle.output;
  EXPECT_TRUE(idle.Says("left at defaults: System=Bypass")) << idle.output;
#endif
}

TEST(BenchCommand, WritesTheTimesAsJson) {
  TempDir dir;
  const ModhostRun run("bench ./gainmodule.so -t 0.05 -n 3 -b 441 -p Gain=2 --json " +
                       (dir / "b.json"));
  ASSERT_EQ(run.code, 0) << run.output;
  std::ifstream file(dir / "b.json");
  const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Both block counts cover all three runs: 0.05 s at 44100 Hz is 2205 samples, 2205 / 441 = 5
  // blocks, and 3 x 5 = 15. The last part includes the closing brace, so blocks_called must stay
  // the final field.
  for (const char* part :
       {"\"module\": \"./gainmodule.so\"", "\"name\": \"Gain\"", "\"settings\": \"Gain=2\"",
        "\"rate\": 44100,", "\"block\": 441,", "\"runs\": 3,",
        "\"module_ns_per_sample\": {\"median\": ", "\"with_host_realtime\": ", "\"blocks\": 15,",
        "\"blocks_called\": 15\n}"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

}  // namespace
