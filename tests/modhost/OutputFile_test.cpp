// What stands at an output path is respected: a link is followed and stays a
// link, a replaced file keeps its permissions, a file's other hard links see
// the new data, devices and FIFOs are written straight through, standard
// output carries the output alone, and an interrupted render leaves no
// temporary file. Each case is written both ways modhost writes: a text (the
// JSON of validate) and a rendered WAV.
#include "OutputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <thread>

#include "ModhostError.h"
#include "ModhostRun.h"
#if MODHOST_HAVE_SNDFILE
#include "WavFile.h"
#endif

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkText(const std::string& path) {
  char text[4096];
  const ssize_t n = readlink(path.c_str(), text, sizeof text);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

bool HasTemporaryFile(const TempDir& dir, const std::string& sub = "") {
  for (const std::string& name : sub.empty() ? dir.Names() : TempDir::NamesIn(dir / sub)) {
    if (name.find(".part") != std::string::npos) return true;
  }
  return false;
}

// One way of writing an output: its name and what it writes to a path.
struct Writer {
  std::string name;
  std::function<void(const std::string& path)> write;
  std::string expected;  // the bytes a fresh file gets
};

std::vector<Writer> Writers(const TempDir& dir) {
  std::vector<Writer> writers;
  writers.push_back(
      {"text", [](const std::string& path) { OutputFile::WriteText(path, "{\"new\": true}\n"); },
       "{\"new\": true}\n"});
#if MODHOST_HAVE_SNDFILE
  const std::string render = "render ./gainmodule.so -q --signal noise -c 2 -t 0.05 -o ";
  const ModhostRun fresh(render + (dir / "fresh.wav"));
  EXPECT_EQ(fresh.code, 0) << fresh.output;
  writers.push_back({"render",
                     [render](const std::string& path) {
                       const ModhostRun run(render + "'" + path + "'");
                       EXPECT_EQ(run.code, 0) << run.output;
                     },
                     Slurp(dir / "fresh.wav")});
  std::remove((dir / "fresh.wav").c_str());
#else
  (void)dir;
#endif
  return writers;
}

// What stands at the output path before the write, and what must hold after.
struct Standing {
  std::string what;
  // Prepares the folder; returns the output path to give.
  std::function<std::string(const TempDir& dir)> prepare;
  std::function<void(const TempDir& dir, const std::string& expected)> check;
};

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A file of this mode, replaced: the mode stays.
Standing KeepsMode(mode_t mode) {
  char what[64];
  std::snprintf(what, sizeof what, "a file of mode %o: stays %o", mode, mode);
  return {what,
          [mode](const TempDir& dir) {
            WriteFile(dir / "file", "old", mode);
            return dir / "file";
          },
          [mode](const TempDir& dir, const std::string& expected) {
            EXPECT_EQ(Stat(dir / "file").st_mode & 07777, mode);
            EXPECT_EQ(Slurp(dir / "file"), expected);
          }};
}

const std::vector<Standing>& Standings() {
  static const std::vector<Standing> standings = {
      {"a symbolic link: the target gets the data, the link stays",
       [](const TempDir& dir) {
         WriteFile(dir / "target", "old", 0644);
         EXPECT_EQ(symlink("target", (dir / "link").c_str()), 0);
         return dir / "link";
       },
       [](const TempDir& dir, const std::string& expected) {
         EXPECT_TRUE(IsLink(dir / "link"));
         EXPECT_EQ(LinkText(dir / "link"), "target");
         EXPECT_EQ(Slurp(dir / "target"), expected);
       }},
      {"a chain of links into another folder: followed to its end",
       [](const TempDir& dir) {
         EXPECT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
         WriteFile(dir / "sub/file", "old", 0644);
         EXPECT_EQ(symlink("sub/file", (dir / "second").c_str()), 0);
         EXPECT_EQ(symlink("second", (dir / "first").c_str()), 0);
         return dir / "first";
       },
       [](const TempDir& dir, const std::string& expected) {
         EXPECT_TRUE(IsLink(dir / "first"));
         EXPECT_TRUE(IsLink(dir / "second"));
         EXPECT_EQ(Slurp(dir / "sub/file"), expected);
         EXPECT_FALSE(HasTemporaryFile(dir, "sub"));
       }},
      {"a link to a file not yet there: the file is made",
       [](const TempDir& dir) {
         EXPECT_EQ(symlink("made", (dir / "link").c_str()), 0);
         return dir / "link";
       },
       [](const TempDir& dir, const std::string& expected) {
         EXPECT_TRUE(IsLink(dir / "link"));
         EXPECT_EQ(Slurp(dir / "made"), expected);
       }},
      KeepsMode(0600),
      KeepsMode(0755),
      {"a file with a second hard link: both names show the new data",
       [](const TempDir& dir) {
         WriteFile(dir / "one", "old", 0640);
         EXPECT_EQ(link((dir / "one").c_str(), (dir / "two").c_str()), 0);
         return dir / "one";
       },
       [](const TempDir& dir, const std::string& expected) {
         EXPECT_EQ(Slurp(dir / "two"), expected);
         EXPECT_EQ(Stat(dir / "one").st_ino, Stat(dir / "two").st_ino);
         EXPECT_EQ(Stat(dir / "one").st_nlink, 2u);
         EXPECT_EQ(Stat(dir / "one").st_mode & 07777, 0640u);
       }},
  };
  return standings;
}

TEST(OutputFile, KeepsWhatStandsAtThePathAndPutsTheDataWhereItPoints) {
  for (const Standing& standing : Standings()) {
    TempDir dir;
    for (const Writer& writer : Writers(dir)) {
      SCOPED_TRACE(standing.what + ", written as " + writer.name);
      const std::string path = standing.prepare(dir);
      writer.write(path);
      standing.check(dir, writer.expected);
      EXPECT_FALSE(HasTemporaryFile(dir));
      ASSERT_EQ(std::system(("rm -rf '" + dir.Path() + "'/*").c_str()), 0);
    }
  }
}

TEST(OutputFile, ANameAsLongAsTheFileSystemTakesIsWritten) {
  TempDir dir;
  for (const size_t length : {200u, 249u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".wav";
    for (const Writer& writer : Writers(dir)) {
      SCOPED_TRACE(std::to_string(length) + " bytes, written as " + writer.name);
      writer.write(dir / name);
      EXPECT_EQ(Slurp(dir / name), writer.expected);
      EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
    }
    ASSERT_EQ(std::remove((dir / name).c_str()), 0);
  }
}

TEST(OutputFile, RefusesAFolderBeforeAnyWork) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  try {
    OutputFile::WriteText(dir / "folder", "text");
    ADD_FAILURE() << "a folder was taken as output";
  } catch (const ModhostError& e) {
    EXPECT_EQ(e.code(), ModhostError::kOutput);
    EXPECT_EQ(std::string(e.what()), (dir / "folder") + ": is a folder");
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"folder"});
}

// A read-only file in the folder, then a write over it: what went wrong, or "".
std::string LockedFileOutcome(const std::string& folder) {
  const std::string locked = folder + "/locked";
  std::ofstream(locked) << "old";
  if (chmod(locked.c_str(), 0444) != 0) return "cannot make the file read-only";
  try {
    OutputFile::WriteText(locked, "new");
    return "a file the user may not write was replaced";
  } catch (const ModhostError&) {
  }
  if (Slurp(locked) != "old") return "the file's data changed";
  const std::vector<std::string> names = TempDir::NamesIn(folder);
  if (names != std::vector<std::string>{"locked"}) {
    return "the folder holds " + std::to_string(names.size()) + " names, not the file alone";
  }
  return "";
}

// Root may write any file: there the outcome is that of an ordinary user
// (nobody), in a child process that gives up root, in a folder of its own.
std::string LockedFileOutcomeAsNobody() {
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  char folder[] = "/tmp/modhost-test-XXXXXX";
  if (mkdtemp(folder) == nullptr || chown(folder, uid, gid) != 0) return "no folder for nobody";
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string outcome = setgid(gid) == 0 && setuid(uid) == 0 && getuid() == uid
                                    ? LockedFileOutcome(folder)
                                    : "cannot become nobody";
    const ssize_t written = write(fds[1], outcome.data(), outcome.size());
    _exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string outcome;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) outcome.append(chunk, n);
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    outcome += " (the child did not end well)";
  }
  if (std::system(("rm -rf '" + std::string(folder) + "'").c_str()) != 0) outcome += " (rm)";
  return outcome;
}

TEST(OutputFile, ReplacesNoFileTheUserMayNotWrite) {
  if (geteuid() == 0) {
    EXPECT_EQ(LockedFileOutcomeAsNobody(), "");
  } else {
    TempDir dir;
    EXPECT_EQ(LockedFileOutcome(dir.Path()), "");
  }
}

TEST(OutputFile, WritesStraightThroughTheNullDevice) {
  // Opened, never committed: should the device be taken for a file to
  // replace, the test stops here and the temporary file beside it goes.
  ASSERT_FALSE(OutputFile("/dev/null").Seekable()) << "/dev/null would be replaced";
  TempDir dir;
  for (const Writer& writer : Writers(dir)) {
    SCOPED_TRACE(writer.name);
    writer.write("/dev/null");
    EXPECT_TRUE(S_ISCHR(Stat("/dev/null").st_mode));
  }
}

TEST(OutputFile, AFifoDeliversTheWholeOutputToItsReader) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A second name for the FIFO, to reach the reader even if a writer
  // replaced the first.
  const std::string kept = dir / "kept";
  ASSERT_EQ(link(fifo.c_str(), kept.c_str()), 0);
  for (const Writer& writer : Writers(dir)) {
    SCOPED_TRACE(writer.name);
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      got = Slurp(fifo);
      done = true;
    });
    writer.write(fifo);
    // A writer that never opened the FIFO leaves the reader waiting: a
    // writer's open and close give it an end.
    while (!done) {
      const int fd = open(kept.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      usleep(1000);
    }
    reader.join();
    EXPECT_EQ(got, writer.expected);
    EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo", "kept"}));
}

TEST(OutputFile, DashIsStandardOutputAndNothingElseGoesThere) {
  TempDir dir;
  const ModhostRun json("validate ./gainmodule.so --seed 1 --check description --json -", "", true);
  EXPECT_EQ(json.code, 0) << json.errors;
  EXPECT_EQ(json.output.rfind("{\n  \"module\": \"./gainmodule.so\",", 0), 0u) << json.output;
  EXPECT_EQ(json.output.substr(json.output.size() - 4), "]\n}\n") << json.output;
  EXPECT_NE(json.errors.find("1 passed, 0 failed"), std::string::npos) << json.errors;
#if MODHOST_HAVE_SNDFILE
  for (const std::string bits : {"32", "16"}) {
    const std::string render = "render ./gainmodule.so --signal noise -c 2 -t 0.3 --bits " + bits;
    ASSERT_EQ(ModhostRun(render + " -o " + (dir / "file.wav")).code, 0);
    const ModhostRun piped(render + " -o -", "", true);
    EXPECT_EQ(piped.code, 0) << piped.errors;
    // The same bytes as the file, the header complete before the samples;
    // the summary on stderr.
    EXPECT_EQ(piped.output, Slurp(dir / "file.wav")) << bits;
    EXPECT_NE(piped.errors.find("into -; peak in"), std::string::npos) << piped.errors;
    std::ofstream(dir / "piped.wav", std::ios::binary) << piped.output;
    EXPECT_EQ(WavFile::Read(dir / "piped.wav").Frames(), 13230);
  }
#endif
}

#if MODHOST_HAVE_SNDFILE
// Starts ./modhost with the arguments, its output thrown away and the stop
// signals at their defaults; returns its process id.
pid_t StartModhost(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("modhost"));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv("./modhost", argv.data());
    _exit(127);
  }
  return pid;
}

TEST(OutputFile, AStoppedRenderLeavesNoTemporaryFile) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    // An hour of audio: far longer than the wait for its temporary file.
    const pid_t pid = StartModhost(
        {"render", "./gainmodule.so", "--signal", "silence", "-t", "3600", "-o", dir / "out.wav"});
    ASSERT_GT(pid, 0);
    bool started = false;
    for (int tries = 0; tries < 3000 && !started; ++tries) {
      started = HasTemporaryFile(dir);
      if (!started) usleep(10000);
    }
    EXPECT_TRUE(started) << "no temporary file appeared";
    kill(pid, started ? signal_number : SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Ended by the signal itself, as a caller expects, and nothing left.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  }
}

TEST(OutputFile, ALongRenderHoldsOnlyASliceInMemory) {
  // Ten minutes of mono floats are 106 MB: held whole, input, output and the
  // file's interleaved copy would take three times that. The WAV goes to
  // standard output, which StartModhost throws away.
  const pid_t pid =
      StartModhost({"render", "./gainmodule.so", "--signal", "silence", "-t", "600", "-o", "-"});
  ASSERT_GT(pid, 0);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak resident kB";
}
#endif

}  // namespace
