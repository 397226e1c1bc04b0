// Base of a module's GUI-side object (module kind 2). The host talks to it only
// through the dispatch entry in its SEGUIHostBlock; every handler's default does
// nothing, and opcode 10 answers false.
#pragma once

#include <cstdint>

#include "SEHostRecords.h"

// Two integers that GUI opcodes 3 to 5 pass by value, index first.
struct SEGuiPair {
  int32_t index;
  int32_t value;
};

// What GUI opcode 7 hands its handler: the call's index and the GUI object.
struct SEGuiCallRecord {
  int32_t index;
  class SEGUI_base* gui;
};

class SEGUI_base {
 public:
  SEGUI_base(HostCallback callback, int32_t host_value);
  SEGUI_base(const SEGUI_base&) = delete;
  SEGUI_base& operator=(const SEGUI_base&) = delete;

  // The virtual operations are declared in the host's slot order, which is
  // not the opcodes' order: the handlers of opcodes 6 and 7 come last, after
  // that of opcode 12.
  virtual ~SEGUI_base();
  virtual intptr_t GuiDispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float last);
  virtual void OnGuiOpen(bool flag);
  virtual void OnGuiClose();
  virtual void OnGuiOp2(int32_t index, void* ptr);
  virtual void OnGuiOp3(void* ptr, float last, SEGuiPair pair);
  virtual void OnGuiOp4(void* ptr, float last, SEGuiPair pair);
  virtual void OnGuiOp5(void* ptr, float last, SEGuiPair pair);
  virtual void OnGuiOp8(void* ptr);
  virtual void OnGuiOp9(void* ptr);
  virtual bool OnGuiOp10();
  virtual void OnGuiOp11(int32_t index);
  virtual void OnGuiOp12(int32_t index);
  virtual void OnGuiOp6(int32_t value, int32_t index, void* ptr);
  virtual void OnGuiOp7(SEGuiCallRecord* record);

  SEGUIHostBlock* HostBlock() { return &m_host_block; }

 protected:
  HostCallback m_callback;  // kept for derived GUIs; the base never calls it
  SEGUIHostBlock m_host_block;
};
