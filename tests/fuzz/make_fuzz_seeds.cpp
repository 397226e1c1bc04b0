// Writes our seed inputs of both deliverables into <folder>/shifter and
// <folder>/limiter, one file per seed, named after it.
#include <cstdio>
#include <string>

#include "FuzzSeeds.h"

// Returns 2 for wrong usage and 1 at the first seed that cannot be written, leaving the seeds
// before it in place. The two subfolders must already exist, because fopen does not create them.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const struct {
    FuzzPlayer::Deliverable deliverable;
    const char* name;
  } kTargets[] = {{FuzzPlayer::DV_SHIFTER, "shifter"}, {FuzzPlayer::DV_LIMITER, "limiter"}};
  for (const auto& target : kTargets) {
    for (const FuzzSeed& seed : FuzzSeeds::For(target.deliverable)) {
      const std::string path = folder + "/" + target.name + "/" + seed.name;
      std::FILE* file = std::fopen(path.c_str(), "wb");
      bool written = file != nullptr && std::fwrite(seed.bytes.data(), 1, seed.bytes.size(),
                                                    file) == seed.bytes.size();
      // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
      // fwrite reported success.
      if (file != nullptr && std::fclose(file) != 0) written = false;
      if (!written) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
        // Removes a partly written file so that no truncated seed stays in the corpus.
        std::remove(path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
