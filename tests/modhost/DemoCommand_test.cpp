// modhost demo: the README's first command.
#include <gtest/gtest.h>

#include <cmath>

#include "ModhostRun.h"
#include "ModuleFiles.h"
#include "WavFile.h"

namespace {

#if MODHOST_TEST_SHIFTER && MODHOST_TEST_MODULE
TEST(DemoCommand, WritesTheWavsAndSpectrogramsItNames) {
  TempDir dir;
  const std::string out = dir / "demo";
  const ModhostRun run("demo " + out);
  ASSERT_EQ(run.code, 0) << run.output;
  // Asked of the shell so that the pictures are required only on machines where sox runs; the WAV
  // files are required either way.
  const bool sox = std::system("sox --version >/dev/null 2>&1") == 0;
  for (const char* name : {"input", "shifter-up7", "hot-input", "limiter-2V"}) {
    const std::string wav = out + "/" + name + ".wav";
    EXPECT_TRUE(run.Says(wav)) << run.output;
    EXPECT_GT(WavFile::Read(wav).Frames(), 44100);
    if (sox) {
      EXPECT_TRUE(FileExists(out + "/" + name + ".png")) << name;
    }
  }
  // The limiter output stays under 2 V plus the curve's ceiling of 1 V.
  const AudioBuffer limited = WavFile::Read(out + "/limiter-2V.wav");
  // Samples are stored at a tenth of their voltage, so 2 V + 1 V = 3 V becomes 0.3. ASSERT stops
  // at the first sample over the limit instead of reporting thousands.
  for (float v : limited.channels[0]) ASSERT_LE(std::fabs(v), 0.3f);
}

TEST(DemoCommand, WritesTheWavsWithoutSoxAndSaysSo) {
  TempDir dir;
  // The PATH override hides an installed sox, so the fallback is tested on machines that have it
  // too.
  const ModhostRun run("demo " + (dir / "demo"), "PATH=/nonexistent");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.Says("sox is not installed: no spectrograms")) << run.output;
  EXPECT_TRUE(FileExists(dir / "demo/limiter-2V.wav"));
  EXPECT_FALSE(FileExists(dir / "demo/limiter-2V.png"));
}
#endif

TEST(DemoCommand, SaysWhereTheModulesAreMissing) {
  TempDir dir;
  // The fresh directory holds no modules, so this case can run in builds without them.
  const ModhostRun run("demo " + (dir / "out") + " --modules " + dir.Path());
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_TRUE(run.Says(std::string(kShifterFile) +
                       ": not found (build the modules, or give --modules DIR)"))
      << run.output;
}

}  // namespace
