/*
 * Checks the two functions a host calls on a module library: getModuleProperties, which fills in a
 * record the host owns, and makeModule, which builds an object and hands back its block as a void
 * pointer. From then on the tests work as a host does, passing requests through the block's
 * dispatch_entry until MD_CLOSE destroys the object. TestModule keeps its live count and failure
 * switch in statics, so a test compares counts before and after and puts the switch back.
 */
#include "SEModuleEntry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "FakeHost.h"
#include "SEGUI_base.h"
#include "TestModule.h"

namespace {

// The pattern covers padding as well as fields, so a later memcmp can show a stray write anywhere
// in the record.
ModuleProperties Filled() {
  ModuleProperties record;
  std::memset(&record, 0xA5, sizeof record);
  return record;
}

TEST(SEModuleEntry, PropertiesOfTypeZeroWriteTheFourFieldsOnly) {
  ModuleProperties record = Filled();
  EXPECT_EQ(getModuleProperties(0, &record), 1);
  EXPECT_STREQ(record.id, "Test_Module");
  EXPECT_STREQ(record.name, "Test Module");
  EXPECT_STREQ(record.help, "A module for tests\nsecond line");
  EXPECT_EQ(record.interface_version, 2230);

  // Everything else, fields and padding alike, is as the host left it.
  ModuleProperties expected = Filled();
  // Copying over the four fields that may change leaves any remaining difference as a write
  // outside them.
  expected.id = record.id;
  expected.name = record.name;
  expected.help = record.help;
  expected.interface_version = record.interface_version;
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST(SEModuleEntry, PropertiesOfAnyOtherTypeAreRefusedAndTheRecordLeftAlone) {
  for (int32_t index : {1, -1, 2, INT_MIN, INT_MAX}) {
    ModuleProperties record = Filled();
    const ModuleProperties before = record;
    EXPECT_EQ(getModuleProperties(index, &record), 0) << index;
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << index;
  }
}

TEST(SEModuleEntry, MakeModuleRefusesOtherTypesAndKinds) {
  FakeHost host;
  const struct {
    int32_t index;
    int32_t kind;
  } kCases[] = {{1, MK_SIGNAL}, {-1, MK_SIGNAL}, {1, MK_GUI}, {-1, MK_GUI},
                {0, 0},         {0, 3},          {0, -1},     {0, INT_MIN}};
  // A count that hasn't moved after the loop shows that no refused call left an object behind.
  const int32_t live = TestModule::s_live_objects;
  for (const auto& c : kCases) {
    EXPECT_EQ(makeModule(c.index, c.kind, &FakeHost::Callback, 0), nullptr)
        << c.index << " " << c.kind;
  }
  EXPECT_EQ(TestModule::s_live_objects, live);
  EXPECT_TRUE(host.calls.empty());
}

TEST(SEModuleEntry, MakeModuleAnswersNullWhenTheObjectCannotBeMade) {
  // The switch is static, so it is cleared before the result is checked; left on, it would make
  // later tests fail to create modules.
  TestModule::s_fail_creation = true;
  void* block = makeModule(0, MK_SIGNAL, &FakeHost::Callback, 0);
  TestModule::s_fail_creation = false;
  EXPECT_EQ(block, nullptr);
}

TEST(SEModuleEntry, EachSignalObjectHasABlockOfItsOwnThatCallsBackWithIt) {
  FakeHost host;
  auto* first = static_cast<SEModuleHostBlock*>(makeModule(0, MK_SIGNAL, &FakeHost::Callback, 11));
  auto* second = static_cast<SEModuleHostBlock*>(makeModule(0, MK_SIGNAL, &FakeHost::Callback, 22));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first->module_object, second->module_object);
  EXPECT_EQ(first->host_value, 11);
  EXPECT_EQ(second->host_value, 22);
  EXPECT_EQ(static_cast<SEModule_base*>(second->module_object)->HostBlock(), second);
  EXPECT_TRUE(host.calls.empty());

  EXPECT_EQ(second->dispatch_entry(second, MD_OPEN, 0, 0, nullptr, 0.0f), 0);
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls[0].block, second);

  // Taken while both objects live. Each MD_CLOSE destroys one, hence live - 2, and neither block
  // may be used afterwards.
  const int32_t live = TestModule::s_live_objects;
  EXPECT_EQ(first->dispatch_entry(first, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
  EXPECT_EQ(second->dispatch_entry(second, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
  EXPECT_EQ(TestModule::s_live_objects, live - 2);
}

TEST(SEModuleEntry, KindTwoMakesAGuiObject) {
  // The void pointer doesn't say which block it holds, so the cast must match the kind asked for:
  // SEGUIHostBlock for MK_GUI, SEModuleHostBlock for MK_SIGNAL.
  auto* block = static_cast<SEGUIHostBlock*>(makeModule(0, MK_GUI, &FakeHost::Callback, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->signature, SE_GUI_SIGNATURE);
  EXPECT_EQ(block->dispatch_entry(block, 1, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
