// ChildResult::Settle: each way a child can end, on either platform, gives
// one outcome; ChildFrames: what the child sends reads back the same however
// the pipe cuts it.
#include "ChildResult.h"

#include <gtest/gtest.h>

#include <csignal>

#include "ChildFrames.h"

namespace {

using How = ChildEnd::How;
using End = ChildResult::End;

// A record counts only together with exit code 0: code 3 with a record present still settles to
// kFailed with the words "no result".
TEST(ChildResult, EachEndOfAChildSettlesToOneOutcome) {
  struct Case {
    ChildEnd child;
    bool have_record;
    End end;
    const char* cause;
  };
  // How::kExited alone does not mean a normal end: 0xC0000005 and 0x40000015 settle to kCrashed,
  // and so does 0xC0001234, which has no name and is given in hex only. How::kUnknown is reported
  // as exit code -1, although the code beside it is 0, so it cannot pass for a plain exit.
  const Case cases[] = {
    {{How::kExited, 0}, true, End::kFinished, ""},
    {{How::kExited, 0},
     false,
     End::kFailed,
     "the child process ended with exit code 0 and no result"},
    {{How::kExited, 3},
     true,
     End::kFailed,
     "the child process ended with exit code 3 and no result"},
    {{How::kUnknown, 0},
     false,
     End::kFailed,
     "the child process ended with exit code -1 and no result"},
    {{How::kExited, 0xC0000005u}, false, End::kCrashed, "access violation (0xC0000005)"},
    {{How::kExited, 0xC0001234u}, true, End::kCrashed, "exception 0xC0001234"},
    {{How::kExited, 0x40000015u}, false, End::kCrashed, "abort, a failed assertion? (0x40000015)"},
    {{How::kTimedOut, 0}, true, End::kTimedOut, ""},
    {{How::kStopped, 0}, false, End::kStopped, ""},
#if !defined(_WIN32)
    {{How::kSignalled, SIGSEGV}, false, End::kCrashed, "SIGSEGV (invalid memory access)"},
#endif
    {{How::kSignalled, 77}, false, End::kCrashed, "signal 77"},
  };
  for (const Case& c : cases) {
    ChildResult result;
    result.Settle(c.child, c.have_record);
    EXPECT_EQ(result.end, c.end) << c.cause;
    EXPECT_EQ(result.cause, c.cause);
  }
}

TEST(ChildResult, TheTasksOwnErrorIsKeptOverTheExitCode) {
  ChildResult result;
  // The cause is in place before Settle runs, as it is after Read has taken an error frame; Settle
  // must not replace it with its exit code text.
  result.cause = "the task failed: no such pin";
  result.Settle({How::kExited, 0}, false);
  EXPECT_EQ(result.end, End::kFailed);
  EXPECT_EQ(result.cause, "the task failed: no such pin");
}

TEST(ChildFrames, FramesReadBackWholeHoweverThePipeCutsThem) {
  ChildRecord record;
  record.outcome = -2;
  record.detail = "one line";
  // The length is given because a plain C string would end at the zero byte and leave only "id";
  // with it all 8 bytes are sent.
  record.payload = std::string("id\0name\xFF", 8);
  const std::string sent = ChildFrames::Stage("open") + ChildFrames::Note("host: a+b") +
                           ChildFrames::Record(record) + ChildFrames::Stage("close");
  for (size_t cut : {size_t{1}, size_t{3}, size_t{7}, sent.size()}) {
    ChildFrames frames;
    ChildResult result;
    std::string bytes;
    for (size_t at = 0; at < sent.size(); at += cut) {
      // Read gets everything received so far, not just the new piece, so a frame cut at any byte
      // is completed by a later round. The last cut, sent.size(), delivers all frames in one call.
      bytes += sent.substr(at, cut);
      frames.Read(bytes, result);
    }
    EXPECT_TRUE(frames.HaveRecord()) << cut;
    EXPECT_EQ(result.stage, "close") << cut;
    EXPECT_EQ(result.note, "host: a+b") << cut;
    EXPECT_EQ(result.record.outcome, -2) << cut;
    EXPECT_EQ(result.record.detail, "one line") << cut;
    EXPECT_EQ(result.record.payload, record.payload) << cut;
  }
}

TEST(ChildFrames, AFrameNotCompleteYetIsLeftForLater) {
  const std::string error = ChildFrames::Error("the task failed");
  ChildFrames frames;
  ChildResult result;
  // One byte short, Read returns false and leaves the cause empty. The next call passes the frame
  // again from its first byte.
  EXPECT_FALSE(frames.Read(error.substr(0, error.size() - 1), result));
  EXPECT_EQ(result.cause, "");
  EXPECT_TRUE(frames.Read(error, result));
  EXPECT_EQ(result.cause, "the task failed");
  EXPECT_FALSE(frames.HaveRecord());
}

}  // namespace
