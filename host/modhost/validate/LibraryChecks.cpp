/*
 * Checks a module library as a file and as something loaded repeatedly. Two checks read the image
 * to judge its exported names and the libraries it needs. The third loads, describes,
 * instantiates, runs and unloads it in cycles, comparing each cycle's output with the first and
 * timing the part a host's scan would take. LibraryChecks puts them in a table with their names
 * and descriptions.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "LibraryImage.h"
#include "validate/FirstDifference.h"
#include "validate/ValidatorCheck.h"

namespace {

// "a, b, c and 4 more"
std::string SomeNames(const std::vector<std::string>& names) {
  std::string text;
  // At most four names are spelled out and the rest are counted: seven names give four and "and 3
  // more".
  const size_t shown = std::min<size_t>(names.size(), 4);
  for (size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

CheckResult Exports(const LibraryCheckArgs& library) {
  const LibraryImage image = LibraryImage::Read(library.path);
  const std::vector<std::string> extra = image.ExtraExports();
  if (!extra.empty()) {
    return CheckResult::Fail("exports beyond getModuleProperties and makeModule: " +
                             SomeNames(extra));
  }
  return CheckResult::Pass("exactly getModuleProperties and makeModule");
}

CheckResult Imports(const LibraryCheckArgs& library) {
  const LibraryImage image = LibraryImage::Read(library.path);
  // The test against system libraries applies to PE images only; another format passes, with its
  // needed libraries listed for information.
  if (image.format() != LibraryImage::Format::kPe) {
    return CheckResult::Pass(image.Libraries().empty()
                                 ? "needs no shared library"
                                 : "an ELF library; needs " + SomeNames(image.Libraries()));
  }
  const std::vector<std::string> foreign = image.NonSystemLibraries();
  if (!foreign.empty()) {
    return CheckResult::Fail("imports DLLs that are not part of Windows: " + SomeNames(foreign) +
                             " (a module DLL is dropped alone into the host's folder)");
  }
  return CheckResult::Pass("system DLLs only: " + SomeNames(image.Libraries()));
}

CheckResult LoadUnload(const LibraryCheckArgs& library) {
  using Clock = std::chrono::steady_clock;
  const int cycles = library.ByLevel(5, 20, 100);
  // What a host's scan of its module folder does with each library.
  constexpr double kScanLimit = 0.1;
  // Seconds per cycle, without the rendering.
  std::vector<double> scans;
  std::vector<float> first;
  for (int i = 0; i < cycles; ++i) {
    const Clock::time_point t0 = Clock::now();
    double run_seconds = 0.0;
    {
      // Declared first in this block, so it is destroyed after the objects made from it, and its
      // destruction still falls inside the time measured from t0.
      ModuleLibrary loaded(library.path);
      loaded.Describe();
      { HostedModule scanned(loaded); }
      // A fresh object after every load gives the output it gave after the first.
      const Clock::time_point r0 = Clock::now();
      HostedModule module(loaded);
      // The first audio input, or -1 when the module has none; it then runs without a signal being
      // set.
      const int32_t input = [&] {
        for (const PinInfo& pin : module.Pins()) {
          if (pin.IsInput() && pin.IsAudio()) return pin.index;
        }
        return -1;
      }();
      // The same seed in each cycle gives the same input, so a difference in output comes from the
      // module.
      if (input >= 0) module.SetSignal(input, ModuleValidator::Noise(library.seed, 0.5f));
      std::vector<float> out(4096);
      module.Run(static_cast<int64_t>(out.size()), out.data());
      module.Close();
      run_seconds = std::chrono::duration<double>(Clock::now() - r0).count();
      // The first cycle supplies the reference and so compares equal to itself.
      if (i == 0) first = out;
      const size_t differs = FirstDifference(out.data(), first.data(), 0, out.size());
      if (differs < out.size()) {
        return CheckResult::Fail("after load " + std::to_string(i + 1) +
                                 ", a fresh object's output differs from the first load's at "
                                 "sample " +
                                 std::to_string(differs));
      }
    }
    // The block has ended, so unloading is included; the time spent making, running and closing
    // the rendering object is taken off.
    scans.push_back(std::chrono::duration<double>(Clock::now() - t0).count() - run_seconds);
  }
  std::sort(scans.begin(), scans.end());
  // The middle of the sorted times, the upper one for an even count: index 2 of 5, index 10 of 20.
  const double median = scans[scans.size() / 2];
  char text[160];
  std::snprintf(text, sizeof text,
                "%d loads and unloads; a scan (load, describe, one object, unload) takes %.2f ms, "
                "at most %.2f ms",
                cycles, median * 1e3, scans.back() * 1e3);
  // The median decides, so one stalled cycle shows up in the "at most" figure without failing the
  // check. The limit of 0.1 s is printed as 100 ms.
  if (median > kScanLimit) {
    return CheckResult::Fail(std::string(text) + ", more than " +
                             std::to_string(static_cast<int>(kScanLimit * 1e3)) + " ms");
  }
  return CheckResult::Pass(text);
}

}  // namespace

const CheckGroup& LibraryChecks() {
  static const CheckGroup group = {
      {"exports", "the library exports getModuleProperties and makeModule, nothing else", nullptr,
       &Exports, true},
      {"imports", "a DLL imports nothing but system DLLs", nullptr, &Imports, true},
      {"load-unload", "the library loaded, scanned and unloaded again and again; scan time",
       nullptr, &LoadUnload},
  };
  return group;
}
