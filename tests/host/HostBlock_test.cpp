// HostBlock: a block that makeModule returns is checked before the host calls
// through it; each kind of garbage is refused with its reason.
#include "HostBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "HostError.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "SEModuleEntry.h"

namespace {

int g_not_code = 0;  // data, for entries that point at no code

// Goes through void* because a static_cast cannot turn an object pointer into a function pointer.
// The result must never be called.
SEDispatchEntry DataAsDispatch() {
  return reinterpret_cast<SEDispatchEntry>(reinterpret_cast<void*>(&g_not_code));
}

TEST(HostBlock, AModuleBlockIsRefusedForEachKindOfGarbage) {
  const ModuleLibrary library("test", &getModuleProperties, &makeModule);
  const HostedModule host(library);
  // A copy of a live block, so every field starts out valid and can be spoilt without touching the
  // host's own block.
  const SEModuleHostBlock good = *host.Block();
  // An empty string means that no fault was found.
  EXPECT_EQ(HostBlock::ModuleFault(host.Block()), "");

  struct Case {
    const char* what;
    std::function<void(SEModuleHostBlock&)> spoil;
    const char* fault;
  };
  const Case cases[] = {
      {"layout", [](SEModuleHostBlock& b) { b.layout_version = 2; },
       "layout_version 2 (a module block has 1)"},
      {"no signature", [](SEModuleHostBlock& b) { b.signature = 0; }, "signature 0"},
      {"GUI signature", [](SEModuleHostBlock& b) { b.signature = SE_GUI_SIGNATURE; },
       "signature of a GUI block for a module object"},
      {"no object", [](SEModuleHostBlock& b) { b.module_object = nullptr; },
       "module_object is null"},
      {"no dispatch", [](SEModuleHostBlock& b) { b.dispatch_entry = nullptr; },
       "dispatch_entry is null"},
      {"no process", [](SEModuleHostBlock& b) { b.process_entry = nullptr; },
       "process_entry is null"},
      {"dispatch into data", [](SEModuleHostBlock& b) { b.dispatch_entry = DataAsDispatch(); },
       "does not point into code"},
      {"event into the stack",
       [](SEModuleHostBlock& b) { b.event_entry = reinterpret_cast<SEEventEntry>(&b); },
       "event_entry"},
  };
  for (const Case& c : cases) {
    // Each case spoils its own copy, so one fault cannot hide behind that of an earlier case.
    SEModuleHostBlock block = good;
    c.spoil(block);
    const std::string fault = HostBlock::ModuleFault(&block);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
  }
}

// The address 16 lies in the lowest page, and the other one lies 8 bytes below the highest
// address, so a block starting there would run past the end of the address space. Both must be
// refused by looking at the memory map, since reading them would crash the test.
TEST(HostBlock, AnAddressOutsideReadableMemoryIsRefusedWithoutReadingIt) {
  for (const void* address : {reinterpret_cast<const void*>(16),
                              reinterpret_cast<const void*>(~static_cast<uintptr_t>(0) - 8)}) {
    EXPECT_NE(HostBlock::ModuleFault(address).find("is no readable memory"), std::string::npos);
    EXPECT_NE(HostBlock::GuiFault(address).find("is no readable memory"), std::string::npos);
  }
  EXPECT_EQ(HostBlock::ModuleFault(nullptr), "the block is null");
  EXPECT_FALSE(HostBlock::Executable(&g_not_code));
  EXPECT_TRUE(HostBlock::Executable(reinterpret_cast<const void*>(&makeModule)));
}

TEST(HostBlock, AGuiBlockIsCheckedByItsOwnLayout) {
  // Made directly through the entry point with no host object to own it, so this test has to close
  // it itself at the end.
  auto* gui = static_cast<SEGUIHostBlock*>(makeModule(0, MK_GUI, &HostedModule::Callback, 0));
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(HostBlock::GuiFault(gui), "");
  // A module block is no GUI block, and the other way round.
  const ModuleLibrary library("test", &getModuleProperties, &makeModule);
  const HostedModule host(library);
  // The reason is left open here, as the two layouts differ; it just has to be refused.
  EXPECT_NE(HostBlock::GuiFault(host.Block()), "");
  // The fault goes into a copy, because the real block's dispatch_entry is still needed to close
  // the object.
  SEGUIHostBlock spoilt = *gui;
  spoilt.dispatch_entry = nullptr;
  EXPECT_EQ(HostBlock::GuiFault(&spoilt), "dispatch_entry is null");
  // After this call gui must not be used any more.
  EXPECT_EQ(gui->dispatch_entry(gui, 1, 0, 0, nullptr, 0.0f), 1);  // closes the GUI object
}

TEST(HostBlock, TheHostRefusesALibraryThatReturnsGarbage) {
#if defined(_WIN32)
  const std::string path = "./garbage_block.dll";
#else
  const std::string path = "./garbage_block.so";
#endif
  const ModuleLibrary library(path);
  try {
    // The constructor has to throw; reaching the next line means that the bad block was accepted.
    const HostedModule host(library);
    FAIL() << "a garbage block was taken";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), HostError::Kind::kNotModule);
    EXPECT_NE(std::string(e.what()).find("makeModule returned a bad block: layout_version"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
