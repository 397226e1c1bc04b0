// DllAllocationCounter: a DLL that allocates in its process routine, through
// the C runtime or the system heap, is counted; the deliverables allocate at
// open and never in process; the import table is put back afterwards. (win32)
#include "DllAllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"

namespace {

struct Setting {
  const char* pin;
  const char* value;  // a list item's text, or volts
};

// Opens an object with the settings and counts the allocations of `frames` of processing.
struct Counted {
  int64_t at_open = 0;
  int64_t in_process = 0;
  std::vector<std::string> patched;
};

Counted Count(const std::string& path, const std::vector<Setting>& settings) {
  Counted counted;
  const ModuleLibrary library(path);
  const DllAllocationCounter counter(DllAllocationCounter::ModuleOf(library.Symbol("makeModule")));
  counted.patched = counter.Patched();
  HostedModule module(library);
  for (const Setting& s : settings) {
    const int32_t pin = module.PinIndex(s.pin);
    const PinInfo& info = module.Pins()[pin];
    if (info.IsList()) {
      const auto item = std::find_if(info.items.begin(), info.items.end(),
                                     [&](const ListItem& i) { return i.text == s.value; });
      EXPECT_NE(item, info.items.end()) << s.pin << "=" << s.value;
      if (item != info.items.end()) module.SetList(pin, static_cast<int16_t>(item->value));
    } else {
      module.SetVolts(pin, std::stod(s.value));
    }
  }
  HeapCounter::StartCounting();
  module.Open();
  counted.at_open = HeapCounter::StopCounting();
  module.Run(256);  // the first blocks settle
  HeapCounter::StartCounting();
  module.Run(8192);
  counted.in_process = HeapCounter::StopCounting();
  return counted;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(DllAllocationCounter, CountsADllThatAllocatesInProcess) {
  // new[] and delete[] of a statically linked libstdc++ come through msvcrt's malloc and free.
  const Counted crt = Count("./gain_allocates.dll", {});
  EXPECT_TRUE(Has(crt.patched, "msvcrt.dll!malloc"));
  EXPECT_TRUE(Has(crt.patched, "msvcrt.dll!free"));
  EXPECT_GE(crt.in_process, 2 * 8192 / 1024);
  // HeapAlloc and HeapFree straight from KERNEL32.
  const Counted heap = Count("./faulty_heap_allocates.dll", {});
  EXPECT_TRUE(Has(heap.patched, "kernel32.dll!HeapAlloc"));
  EXPECT_GE(heap.in_process, 2 * 8192 / 1024);
}

TEST(DllAllocationCounter, TheDeliverablesAllocateAtOpenAndNeverInProcess) {
  struct Case {
    const char* path;
    std::vector<Setting> settings;
  };
  const Case cases[] = {
      {"./shifter.dll", {{"Pitch Shift", "7"}, {"System", "A"}, {"Active", "ON"}}},
      {"./shifter.dll", {{"Pitch Shift", "-3"}, {"System", "D"}, {"Active", "ON"}}},
      {"./Module.dll", {{"Mode", "Limit"}, {"Limit: 0-10+", "2"}}},
  };
  for (const Case& c : cases) {
    const Counted counted = Count(c.path, c.settings);
    EXPECT_TRUE(Has(counted.patched, "msvcrt.dll!malloc")) << c.path;
    EXPECT_GT(counted.at_open, 0) << c.path << ": the pins are built at open";
    EXPECT_EQ(counted.in_process, 0) << c.path;
  }
}

TEST(DllAllocationCounter, PutsTheImportTableBack) {
  const ModuleLibrary library("./gain_allocates.dll");
  void* const dll = DllAllocationCounter::ModuleOf(library.Symbol("makeModule"));
  ASSERT_NE(dll, nullptr);
  { const DllAllocationCounter counter(dll); }
  HostedModule module(library);
  module.Open();
  HeapCounter::StartCounting();
  module.Run(4096);
  EXPECT_EQ(HeapCounter::StopCounting(), 0);
  // A second counter on the same DLL finds the entries its own again.
  const DllAllocationCounter again(dll);
  EXPECT_TRUE(Has(again.Patched(), "msvcrt.dll!malloc"));
}

}  // namespace
