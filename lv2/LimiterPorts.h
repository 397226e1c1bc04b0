// The soft limiter's two LV2 plug-ins, port by port. Each port keeps the
// index of the module pin it stands for (LimiterPins::Pin).
#pragma once

#include "LimiterPins.h"
#include "Lv2Port.h"

namespace limiter_ports {

// Values equal LimiterPins::Mode, which LimiterPlugin::Run switches on. Keep them ascending:
// Lv2List takes the range from the first and last item, so Lv2Control::Item clamps to 0..2 and
// then rounds (1.6 gives 2, Limit).
inline constexpr Lv2ScalePoint kModes[] = {{"Off", 0.0f}, {"Bypass", 1.0f}, {"Limit", 2.0f}};

inline constexpr Lv2Port kIn = Lv2Audio(Lv2Port::kAudioIn, "in", "Signal_In");
inline constexpr Lv2Port kOut = Lv2Audio(Lv2Port::kAudioOut, "out", "Out");
// An unconnected or NaN Mode reads as this default, 2, so the plug-in limits.
inline constexpr Lv2Port kMode =
    Lv2List("mode", "Mode", 2.0f, kModes, "Off outputs silence, Bypass copies the input.");

// Rows must stay in Pin order, since Run looks them up by pin index. Stored divides the volts by
// 10: the default 5 reaches the curve as 0.5.
inline constexpr Lv2Port kControlPorts[LimiterPins::PN_COUNT] = {
    kIn,
    Lv2Number(Lv2Port::kControlIn, "limit", "Limit", 5.0f, 0.0f, 100.0f, nullptr,
              "In volts, 10 for full scale (1.0): samples above it bend towards it plus 1."),
    kMode,
    kOut,
};

// The kCvIn kind at PN_LIMIT_IN makes LimiterPlugin stream the limit. Its default skips the
// division by 10, hence 0.5 here.
inline constexpr Lv2Port kCvPorts[LimiterPins::PN_COUNT] = {
    kIn,
    Lv2Number(Lv2Port::kCvIn, "limit", "Limit", 0.5f, 0.0f, 10.0f, nullptr,
              "In the module's values, 1.0 for full scale (10 V): samples above it bend towards "
              "it plus 0.1, sample by sample."),
    kMode,
    kOut,
};

inline constexpr const char* kFirstSteps = "Set Limit first: 5 (half of full scale) by default.";
inline constexpr const char* kCvFirstSteps =
    "Connect Limit first: unconnected it stays at 0.5 (half of full scale).";

// LimiterPlugin keeps the ports pointer, so the table needs static storage.
inline constexpr Lv2PluginInfo kControlPlugin = {
    "urn:varipitch-softclamp:softclamp",
    "Softclamp",
    "LimiterPlugin",
    "Soft limiter: a sample at or below the limit passes unchanged; above it, the excess is bent "
    "into a curve that leaves the limit with slope 1 and never passes the limit plus a tenth of "
    "full scale.",
    kFirstSteps,
    kControlPorts,
    LimiterPins::PN_COUNT};

inline constexpr Lv2PluginInfo kCvPlugin = {
    "urn:varipitch-softclamp:softclamp-cv",
    "Softclamp CV",
    "LimiterPlugin",
    "Softclamp for modular hosts: the limit as CV in the module's own values (the control "
    "plug-in's volts divided by 10), taken sample by sample.",
    kCvFirstSteps,
    kCvPorts,
    LimiterPins::PN_COUNT};

}  // namespace limiter_ports
