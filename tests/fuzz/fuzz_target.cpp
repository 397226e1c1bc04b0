// libFuzzer entry for one deliverable (SE_FUZZ_SHIFTER picks the shifter,
// otherwise the limiter). The module library is loaded once, from the folder
// of this executable, through the stand-in host; every input is played from
// open to close by FuzzPlayer, and a failed check ends the run as a crash so
// that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ExecutableFolder.h"
#include "FuzzPlayer.h"
#include "HostError.h"

namespace {

#ifdef SE_FUZZ_SHIFTER
constexpr FuzzPlayer::Deliverable kDeliverable = FuzzPlayer::DV_SHIFTER;
#else
constexpr FuzzPlayer::Deliverable kDeliverable = FuzzPlayer::DV_LIMITER;
#endif

std::unique_ptr<ModuleLibrary> g_library;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string path = ExecutableFolder() + "/" + FuzzPlayer::FileName(kDeliverable);
  try {
    g_library = std::make_unique<ModuleLibrary>(path);
  } catch (const HostError& e) {
    std::fprintf(stderr, "fuzz: %s\n", e.what());
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> failures = FuzzPlayer::Play(*g_library, kDeliverable, data, size);
  if (!failures.empty()) {
    std::fprintf(stderr, "fuzz: %s: %s\n", FuzzPlayer::FileName(kDeliverable),
                 failures.front().c_str());
    std::abort();
  }
  return 0;
}
