// What the library tells the host about its one module type, and the two
// objects it makes.
#include <new>

#include "GuiModule.h"
#include "Module.h"
#include "SEModuleEntry.h"

namespace {

// These strings have static storage, so the pointers DescribeModule hands out stay valid for as
// long as the library is loaded.
constexpr char kId[] = "QZ_Varipitch";
constexpr char kName[] = "Varipitch_QZ2007";
// Adjacent literals join into one string, so a line of the help text ends only where a \n is
// written, not where the source line does.
constexpr char kHelp[] =
    "Audio Pitch Shifter with Pre-Delay(Dual windowing)\n"
    "Version 2.11 (c) 2007 the Varipitch authors\n"
    "\n"
    "**NOTE Max Pre-Delay & Window(ms) is for 44.1/48Khz system : Use Half Max Range for 96Khz "
    "support**\n"
    "\n"
    "Pre-Delay(ms): Delay time\n"
    "Pitch Shift: Amount to shift the pitch either by Semitones or Octaves\n"
    "Pitch Shift Mode: 1v/Octave or 1v/Semitone or Ratio control\n"
    "Window(ms): buffering window size, smaller increases noise, larger creates echos\n"
    "   Good general range is 60-100ms\n"
    "System: Various window crossfading systems - use whichever sounds best for your pitch "
    "setting\n"
    "   Generally A or C should be used for shifts over 2 semitones\n"
    "   B or D are best used for small shifts only and should give a cleaner sound\n"
    "Wave Quality: Low is OK for small shifts (detuning) and uses Less CPU\n"
    "   High is recommended esp for shifting beyond several semitones\n"
    "Gate(Poly Reset): Link if used in a Polyphonic chain\n"
    "\n"
    "Free to use in any patch, commercial or not. Provided as is, without warranty of any kind.";

}  // namespace

// Fills a record the caller owns and must supply; only pointers are stored, no text is copied.
void DescribeModule(ModuleProperties* properties) {
  properties->id = kId;
  properties->name = kName;
  properties->help = kHelp;
  properties->interface_version = SE_INTERFACE_VERSION;
}

// Returns null instead of throwing when the memory cannot be had. The constructor allocates no
// delay line: its 65537 floats wait for the Active pin to be switched on.
SEModule_base* CreateModule(HostCallback callback, int32_t host_value) {
  return new (std::nothrow) Module(callback, host_value);
}

// Returns null on a failed allocation, as CreateModule does, so no exception from it crosses into
// the host.
SEGUI_base* CreateGuiModule(HostCallback callback, int32_t host_value) {
  return new (std::nothrow) GuiModule(callback, host_value);
}
