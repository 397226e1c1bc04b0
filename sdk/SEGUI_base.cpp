/*
 * Carries the host's plain function calls into virtual calls on a GUI object. The constructor
 * fills the block the host holds, and a call on that block comes back through its dispatch entry
 * to GuiDispatch, which picks a handler by opcode. The close request destroys the object and the
 * block inside it.
 */
#include "SEGUI_base.h"

#include <cstring>

namespace {

intptr_t SE_CDECL GuiDispatchEntry(SEGUIHostBlock* block, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float last) {
  return static_cast<SEGUI_base*>(block->gui_object)->GuiDispatch(opcode, index, value, ptr, last);
}

}  // namespace

SEGUI_base::SEGUI_base(HostCallback callback, int32_t host_value) : m_callback(callback) {
  std::memset(&m_host_block, 0, sizeof m_host_block);
  m_host_block.signature = SE_GUI_SIGNATURE;
  m_host_block.layout_version = 1;
  m_host_block.dispatch_entry = &GuiDispatchEntry;
  m_host_block.host_value = host_value;
  // Stored from an SEGUI_base pointer, since GuiDispatchEntry casts the void pointer back to
  // exactly that type.
  m_host_block.gui_object = this;
}

SEGUI_base::~SEGUI_base() = default;

intptr_t SEGUI_base::GuiDispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float last) {
  const SEGuiPair pair{index, value};
  switch (static_cast<uint32_t>(opcode)) {
    case 0:
      OnGuiOpen(index == 1);
      return 0;
    case 1:
      OnGuiClose();
      // m_host_block goes with the object, so nothing after this line may touch a member.
      delete this;
      return 1;
    case 2:
      OnGuiOp2(index, ptr);
      return 0;
    case 3:
      OnGuiOp3(ptr, last, pair);
      return 0;
    case 4:
      OnGuiOp4(ptr, last, pair);
      return 0;
    case 5:
      OnGuiOp5(ptr, last, pair);
      return 0;
    case 6:
      // Value goes before index here; both are int32_t, so a swap would compile unnoticed.
      OnGuiOp6(value, index, ptr);
      return 0;
    case 7: {
      // The record lives in this stack frame, so a handler must not keep its address after
      // returning.
      SEGuiCallRecord record{index, this};
      OnGuiOp7(&record);
      return 0;
    }
    case 8:
      OnGuiOp8(ptr);
      return 0;
    case 9:
      OnGuiOp9(ptr);
      return 0;
    case 10:
      return OnGuiOp10() ? 1 : 0;
    case 11:
      OnGuiOp11(index);
      return 0;
    case 12:
      OnGuiOp12(index);
      return 0;
    default:
      return 0;
  }
}

void SEGUI_base::OnGuiOpen(bool) {}
void SEGUI_base::OnGuiClose() {}
void SEGUI_base::OnGuiOp2(int32_t, void*) {}
void SEGUI_base::OnGuiOp3(void*, float, SEGuiPair) {}
void SEGUI_base::OnGuiOp4(void*, float, SEGuiPair) {}
void SEGUI_base::OnGuiOp5(void*, float, SEGuiPair) {}
void SEGUI_base::OnGuiOp8(void*) {}
void SEGUI_base::OnGuiOp9(void*) {}
bool SEGUI_base::OnGuiOp10() {
  return false;
}
void SEGUI_base::OnGuiOp11(int32_t) {}
void SEGUI_base::OnGuiOp12(int32_t) {}
void SEGUI_base::OnGuiOp6(int32_t, int32_t, void*) {}
void SEGUI_base::OnGuiOp7(SEGuiCallRecord*) {}
