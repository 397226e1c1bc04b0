// A module that crashes under info, render or bench: one error line naming the
// signal and where, exit code 8, nothing else; a garbage block is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "ModhostError.h"
#include "ModhostRun.h"

namespace {

struct Case {
  const char* arguments;
  int code;
  const char* says;
};

// Each row expects the stage reached as well as the signal: a crash while the library loads says
// load, one in the make step says create. The garbage block does not crash, so it ends with
// kModule instead of kCrash.
TEST(CrashGuard, AModuleThatCrashesIsNamedWithTheSignalAndWhere) {
  const Case cases[] = {
    {"info ./faulty_crash_in_describe.so", ModhostError::kCrash,
     "modhost: info: ./faulty_crash_in_describe.so: the module crashed in describe: SIGSEGV"},
    {"info ./faulty_crash_at_load.so", ModhostError::kCrash,
     "modhost: info: ./faulty_crash_at_load.so: the module crashed in load: SIGSEGV"},
    {"info ./garbage_block.so", ModhostError::kModule,
     "modhost: info: ./garbage_block.so: not a module: makeModule returned a bad block: "
     "layout_version"},
    {"bench ./faulty_crash_in_process.so -t 0.01 -n 1", ModhostError::kCrash,
     "modhost: bench: ./faulty_crash_in_process.so: the module crashed in process: SIGSEGV"},
    {"bench ./faulty_crash_in_make.so -t 0.01 -n 1", ModhostError::kCrash,
     "modhost: bench: ./faulty_crash_in_make.so: the module crashed in create: SIGSEGV"},
    {"bench ./faulty_crash_at_load.so -t 0.01 -n 1", ModhostError::kCrash,
     "modhost: bench: ./faulty_crash_at_load.so: the module crashed in load: SIGSEGV"},
#if MODHOST_HAVE_SNDFILE
    {"render ./faulty_crash_in_process.so -o crash.wav -t 0.1", ModhostError::kCrash,
     "modhost: render: ./faulty_crash_in_process.so: the module crashed in process: SIGSEGV"},
    {"render ./faulty_aborts_in_process.so -o crash.wav -t 0.1", ModhostError::kCrash,
     "the module crashed in process: SIGABRT"},
    {"render ./faulty_crash_in_describe.so -o crash.wav -t 0.1", ModhostError::kCrash,
     "the module crashed in describe: SIGSEGV"},
    {"render ./garbage_block.so -o crash.wav -t 0.1", ModhostError::kModule,
     "makeModule returned a bad block"},
#endif
  };
  for (const Case& c : cases) {
    // The exit code and the output are both ready once the object is built.
    const ModhostRun run(c.arguments);
    EXPECT_EQ(run.code, c.code) << c.arguments << "\n" << run.output;
    EXPECT_TRUE(run.Says(c.says)) << c.arguments << "\n" << run.output;
    // Checked after info and bench rows too, so a crash.wav already lying in the working directory
    // fails every row.
    EXPECT_FALSE(FileExists("crash.wav")) << c.arguments;
    // Nor its temporary file: the guard removes it before the process ends.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      // rfind with position 0 looks only at the start of the name and gives 0 exactly when it
      // begins with ".modhost-". The whole working directory is scanned, so such a file left by
      // another run fails the row as well.
      EXPECT_NE(entry.path().filename().string().rfind(".modhost-", 0), 0u)
          << c.arguments << " left " << entry.path();
    }
  }
}

// The counterpart to the table above: it shows that the crashes there come from the stage reached
// and not from modules that cannot be loaded or described.
TEST(CrashGuard, TheSameModulesRunCleanWhereTheyDoNotFail) {
  // The faults sit in process: info never gets there.
  for (const char* module : {"./faulty_crash_in_process.so", "./faulty_aborts_in_process.so"}) {
    const ModhostRun run(std::string("info ") + module);
    EXPECT_EQ(run.code, 0) << module << "\n" << run.output;
    // Exit code 0 alone would not show that the description was printed; the spaces are part of
    // the text looked for, so a change to the column width of info breaks this.
    EXPECT_TRUE(run.Says("name       Faulty")) << run.output;
  }
}

}  // namespace
