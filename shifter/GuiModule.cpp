/*
 * Gives the GUI object its out-of-line destructor, which adds no cleanup of its own.
 */
#include "GuiModule.h"

GuiModule::~GuiModule() = default;
