// The pitch shifter's GUI-side object: the base's block and default handlers only.
#pragma once

#include "SEGUI_base.h"

class GuiModule : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
  ~GuiModule() override;
};
