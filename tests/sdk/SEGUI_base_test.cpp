/*
 * Sends opcodes to a GUI object through the dispatch_entry of its SEGUIHostBlock, as a host would,
 * and checks which handler gets them, with which arguments, and what is returned. Two kinds of
 * object are used: the one makeModule builds for MK_GUI shows the block's contents and the default
 * answers, and RecordingGui writes each handler call to a log that is compared as text. Opcode 1
 * closes the GUI and destroys the object, so a block must not be used after it. Where a FakeHost
 * is present, its list of calls shows that the GUI made none.
 */
#include "SEGUI_base.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>

#include "FakeHost.h"
#include "SEModuleEntry.h"

namespace {

// Writes one line per handler call, with its arguments.
class RecordingGui : public SEGUI_base {
 public:
  // The log and the counter are references to the test's own variables, so they can still be read
  // after the object has been destroyed. No FakeHost is needed for this class: its callback
  // returns 0 when none exists.
  RecordingGui(std::ostringstream& log, int& destroyed, bool op10)
      : SEGUI_base(&FakeHost::Callback, 0), m_log(log), m_destroyed(destroyed), m_op10(op10) {}
  ~RecordingGui() override { ++m_destroyed; }

  void OnGuiOpen(bool flag) override { m_log << "open " << flag; }
  void OnGuiClose() override { m_log << "close"; }
  void OnGuiOp2(int32_t index, void* ptr) override { m_log << "op2 " << index << Ptr(ptr); }
  void OnGuiOp3(void* ptr, float last, SEGuiPair pair) override { Pair("op3", ptr, last, pair); }
  void OnGuiOp4(void* ptr, float last, SEGuiPair pair) override { Pair("op4", ptr, last, pair); }
  void OnGuiOp5(void* ptr, float last, SEGuiPair pair) override { Pair("op5", ptr, last, pair); }
  void OnGuiOp8(void* ptr) override { m_log << "op8" << Ptr(ptr); }
  void OnGuiOp9(void* ptr) override { m_log << "op9" << Ptr(ptr); }
  bool OnGuiOp10() override {
    m_log << "op10";
    return m_op10;
  }
  void OnGuiOp11(int32_t index) override { m_log << "op11 " << index; }
  void OnGuiOp12(int32_t index) override { m_log << "op12 " << index; }
  // The value comes before the index here, the reverse of the dispatch order: index 3 and value -7
  // are logged as "op6 -7 3 P".
  void OnGuiOp6(int32_t value, int32_t index, void* ptr) override {
    m_log << "op6 " << value << " " << index << Ptr(ptr);
  }
  void OnGuiOp7(SEGuiCallRecord* record) override {
    // The record is built on the way from the dispatch to the handler, so the log also shows
    // whether it points back to this object.
    m_log << "op7 " << record->index << (record->gui == this ? " this" : " other");
  }

  // Only the address is used. It gives the tests a pointer they can recognise, so the log can say
  // P instead of an address that differs from run to run.
  static int s_target;

 private:
  static const char* Ptr(void* ptr) { return ptr == &s_target ? " P" : " ?"; }
  void Pair(const char* name, void* ptr, float last, SEGuiPair pair) {
    m_log << name << Ptr(ptr) << " " << last << " " << pair.index << " " << pair.value;
  }

  std::ostringstream& m_log;
  int& m_destroyed;
  bool m_op10;
};
int RecordingGui::s_target = 0;

// The block is passed to its own entry as the first argument, since the entry is a plain function
// pointer and has no other way to find the object.
intptr_t GuiDispatch(SEGUIHostBlock* block, int32_t opcode, int32_t index = 0, int32_t value = 0,
                     void* ptr = nullptr, float last = 0.0f) {
  return block->dispatch_entry(block, opcode, index, value, ptr, last);
}

TEST(SEGUI_base, BlockCarriesSignatureVersionEntryHostValueAndObject) {
  FakeHost host;
  auto* block =
      static_cast<SEGUIHostBlock*>(makeModule(0, MK_GUI, &FakeHost::Callback, 0x12345678));
  ASSERT_NE(block, nullptr);
  const uint8_t signature[4] = {0x4D, 0x50, 0x45, 0x53};
  // memcmp fixes the order of the bytes in memory, which a comparison as an integer would leave to
  // the byte order of the machine.
  EXPECT_EQ(std::memcmp(block, signature, 4), 0);
  EXPECT_EQ(block->layout_version, 1);
  EXPECT_NE(block->dispatch_entry, nullptr);
  EXPECT_EQ(block->host_value, 0x12345678);
  ASSERT_NE(block->gui_object, nullptr);
  EXPECT_EQ(static_cast<SEGUI_base*>(block->gui_object)->HostBlock(), block);
  for (uint32_t word : block->reserved) EXPECT_EQ(word, 0u);
  // This has to be the last use of the block, because opcode 1 destroys the object behind it.
  EXPECT_EQ(GuiDispatch(block, 1), 1);
  EXPECT_TRUE(host.calls.empty());
}

TEST(SEGUI_base, EachOpcodeReachesItsHandlerWithItsArguments) {
  void* const p = &RecordingGui::s_target;
  // Opcode 1 is absent because it would delete an object that lives on the stack here. For opcode
  // 0 only an index of exactly 1 means true: 2 is logged as "open 0". Numbers above 12 and below 0
  // reach no handler.
  const struct {
    int32_t opcode;
    int32_t index;
    const char* handler;  // "": none
  } kCases[] = {
      {0, 1, "open 1"},
      {0, 0, "open 0"},
      {0, 2, "open 0"},
      {2, 3, "op2 3 P"},
      {3, 3, "op3 P 0.5 3 -7"},
      {4, 3, "op4 P 0.5 3 -7"},
      {5, 3, "op5 P 0.5 3 -7"},
      {6, 3, "op6 -7 3 P"},
      {7, 3, "op7 3 this"},
      {8, 3, "op8 P"},
      {9, 3, "op9 P"},
      {10, 3, "op10"},
      {11, 3, "op11 3"},
      {12, 3, "op12 3"},
      {13, 3, ""},
      {14, 3, ""},
      {100, 3, ""},
      {-1, 3, ""},
      {INT_MIN, 3, ""},
  };
  // Each case has its own log and object, so the text compared is that of a single call.
  for (const auto& c : kCases) {
    std::ostringstream log;
    int destroyed = 0;
    RecordingGui gui(log, destroyed, false);
    // Opcode 10 also answers 0 here because the object was built with false; the next test covers
    // true.
    EXPECT_EQ(GuiDispatch(gui.HostBlock(), c.opcode, c.index, -7, p, 0.5f), 0) << c.opcode;
    EXPECT_EQ(log.str(), c.handler) << c.opcode;
  }
}

TEST(SEGUI_base, OpcodeTenAnswersTheHandlersTruthValue) {
  std::ostringstream log;
  int destroyed = 0;
  RecordingGui yes(log, destroyed, true);
  EXPECT_EQ(GuiDispatch(yes.HostBlock(), 10), 1);
}

TEST(SEGUI_base, DefaultHandlersAnswerZeroToEveryOpcodeButClose) {
  FakeHost host;
  int target = 0;
  auto* block = static_cast<SEGUIHostBlock*>(makeModule(0, MK_GUI, &FakeHost::Callback, 0));
  ASSERT_NE(block, nullptr);
  // Opcode 1 is left out and sent after the loop, since the calls in the loop need the object
  // alive.
  for (int32_t opcode : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99, -1}) {
    EXPECT_EQ(GuiDispatch(block, opcode, 1, 2, &target, 1.0f), 0) << opcode;
  }
  EXPECT_EQ(GuiDispatch(block, 1), 1);
  EXPECT_TRUE(host.calls.empty());
}

TEST(SEGUI_base, CloseAnswersOneAndDestroysTheObject) {
  std::ostringstream log;
  int destroyed = 0;
  // The object must come from new: closing deletes it, so the test has no delete of its own and
  // does not touch gui again.
  auto* gui = new RecordingGui(log, destroyed, false);
  EXPECT_EQ(GuiDispatch(gui->HostBlock(), 1, 1, 1), 1);
  EXPECT_EQ(log.str(), "close");
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
