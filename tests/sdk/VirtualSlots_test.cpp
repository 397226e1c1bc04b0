// The virtual operations of both base classes stand in the host's slot order.
// The compilers of every target follow the Itanium C++ ABI, where a pointer to
// a virtual member holds 1 + the byte offset of its slot, and a virtual
// destructor takes two slots (complete and deleting) where the host's takes one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SEGUI_base.h"
#include "SEModule_base.h"

namespace {

template <class Member>
ptrdiff_t SlotOf(Member member) {
  struct Representation {
    uintptr_t ptr;
    ptrdiff_t adjustment;
  };
  static_assert(sizeof(Member) == sizeof(Representation));
  Representation r;
  std::memcpy(&r, &member, sizeof r);
  EXPECT_EQ(r.ptr % sizeof(void*), 1u) << "not a virtual member";
  return static_cast<ptrdiff_t>((r.ptr - 1) / sizeof(void*));
}

// Derived, to name the protected hooks.
struct ModuleSlots : SEModule_base {
  static std::vector<ptrdiff_t> InOrder() {
    return {SlotOf(&ModuleSlots::OnPinStatus),  SlotOf(&ModuleSlots::HandleEvent),
            SlotOf(&ModuleSlots::Dispatch),     SlotOf(&ModuleSlots::OnOpen),
            SlotOf(&ModuleSlots::OnClose),      SlotOf(&ModuleSlots::SetSampleRate),
            SlotOf(&ModuleSlots::SetBlockSize), SlotOf(&ModuleSlots::SampleRate),
            SlotOf(&ModuleSlots::BlockSize),    SlotOf(&ModuleSlots::DescribePin),
            SlotOf(&ModuleSlots::OnResume),     SlotOf(&ModuleSlots::OnResumeArgument),
            SlotOf(&ModuleSlots::OnDataEvent),  SlotOf(&ModuleSlots::OnHostCommand)};
  }
};

std::vector<ptrdiff_t> GuiInOrder() {
  return {SlotOf(&SEGUI_base::GuiDispatch), SlotOf(&SEGUI_base::OnGuiOpen),
          SlotOf(&SEGUI_base::OnGuiClose),  SlotOf(&SEGUI_base::OnGuiOp2),
          SlotOf(&SEGUI_base::OnGuiOp3),    SlotOf(&SEGUI_base::OnGuiOp4),
          SlotOf(&SEGUI_base::OnGuiOp5),    SlotOf(&SEGUI_base::OnGuiOp8),
          SlotOf(&SEGUI_base::OnGuiOp9),    SlotOf(&SEGUI_base::OnGuiOp10),
          SlotOf(&SEGUI_base::OnGuiOp11),   SlotOf(&SEGUI_base::OnGuiOp12),
          SlotOf(&SEGUI_base::OnGuiOp6),    SlotOf(&SEGUI_base::OnGuiOp7)};
}

// Right after the destructor's two slots, one after the other.
void ExpectConsecutiveAfterTheDestructor(const std::vector<ptrdiff_t>& slots) {
  for (size_t k = 0; k < slots.size(); ++k) {
    EXPECT_EQ(slots[k], static_cast<ptrdiff_t>(k + 2)) << "operation " << k << " in host order";
  }
}

}  // namespace

TEST(VirtualSlots, ModuleBaseOperationsStandInTheHostsSlotOrder) {
  ExpectConsecutiveAfterTheDestructor(ModuleSlots::InOrder());
}

TEST(VirtualSlots, GuiBaseOperationsStandInTheHostsSlotOrderWithOpcodes6And7Last) {
  ExpectConsecutiveAfterTheDestructor(GuiInOrder());
}
