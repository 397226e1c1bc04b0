/*
 * Loads each deliverable's library and plays three groups of inputs through FuzzPlayer::Play: the
 * built-in seeds, the committed cases and generated bytes. Play returns its complaints as text, so
 * an empty list is a pass, and a full one is joined into the failure message. The checks are
 * EXPECTs, so one bad input does not stop the later ones from being played.
 */
#include "FuzzPlayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "FuzzCases.h"
#include "FuzzSeeds.h"

namespace {

const struct {
  FuzzPlayer::Deliverable deliverable;
  const char* folder;
} kDeliverables[] = {{FuzzPlayer::DV_SHIFTER, "shifter"}, {FuzzPlayer::DV_LIMITER, "limiter"}};

// The path is relative, so the tests must run from the directory that holds the library files.
std::string Path(FuzzPlayer::Deliverable deliverable) {
  return std::string("./") + FuzzPlayer::FileName(deliverable);
}

std::string Joined(const std::vector<std::string>& failures) {
  std::string text;
  for (const std::string& failure : failures) text += failure + "\n";
  return text;
}

TEST(FuzzPlayer, SeedInputsPlayCleanOnBothDeliverables) {
  for (const auto& target : kDeliverables) {
    ModuleLibrary library(Path(target.deliverable));
    for (const FuzzSeed& seed : FuzzSeeds::For(target.deliverable)) {
      const std::vector<std::string> failures =
          FuzzPlayer::Play(library, target.deliverable, seed.bytes.data(), seed.bytes.size());
      EXPECT_TRUE(failures.empty())
          << target.folder << "/" << seed.name << ": " << Joined(failures);
    }
  }
}

// Every committed input: our seed corpus, and the inputs the fuzzer once
// failed on, kept so that the faults they found stay mended.
TEST(FuzzPlayer, CommittedCorpusAndRegressionInputsPlayClean) {
  for (const auto& target : kDeliverables) {
    ModuleLibrary library(Path(target.deliverable));
    const std::string folder = std::string("/") + target.folder + "/";
    for (size_t i = 0; i < kFuzzCaseCount; ++i) {
      const FuzzCase& c = kFuzzCases[i];
      // The slash on both sides makes the whole directory name match: /limiter/ is found in
      // a/limiter/b but not in a/limiter_old/b.
      if (std::strstr(c.path, folder.c_str()) == nullptr) continue;
      const std::vector<std::string> failures =
          FuzzPlayer::Play(library, target.deliverable, c.data, c.size);
      EXPECT_TRUE(failures.empty()) << c.path << ": " << Joined(failures);
    }
  }
}

// Any byte string is an input: empty, truncated and random ones play to close.
TEST(FuzzPlayer, ShortAndArbitraryInputsPlayToClose) {
  for (const auto& target : kDeliverables) {
    ModuleLibrary library(Path(target.deliverable));
    uint32_t state = 12345;
    // The header takes 6 bytes, 4 for the rate and 2 for the block size, so 5 ends inside it, 6 is
    // a header with no operation and 7 adds one lone byte.
    for (size_t size : {0, 1, 5, 6, 7, 40, 300, 3000}) {
      std::vector<uint8_t> bytes(size);
      for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly; bit 0
        // merely alternates.
        b = static_cast<uint8_t>(state >> 24);
      }
      const std::vector<std::string> failures =
          FuzzPlayer::Play(library, target.deliverable, bytes.data(), bytes.size());
      EXPECT_TRUE(failures.empty())
          << target.folder << ", " << size << " random bytes: " << Joined(failures);
    }
  }
}

}  // namespace
