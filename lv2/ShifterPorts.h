// The pitch shifter's two LV2 plug-ins, port by port. Each port keeps the
// index of the module pin it stands for (ShifterPins::Pin), so the glue, the
// Turtle and the module name ports alike.
#pragma once

#include "Lv2Port.h"
#include "ShifterPins.h"

namespace shifter_ports {

inline constexpr Lv2ScalePoint kSystems[] = {
    {"Bypass", 0.0f}, {"A", 1.0f}, {"B", 2.0f}, {"C", 3.0f}, {"D", 4.0f}};
inline constexpr Lv2ScalePoint kQualities[] = {{"Low", 0.0f}, {"High", 1.0f}};
inline constexpr Lv2ScalePoint kPitchModes[] = {
    {"Octave", 0.0f}, {"Semitone", 1.0f}, {"Ratio", 2.0f}};

inline constexpr const char* kGateComment =
    "A rising gate (from 0 or below to above 0) clears the delay line and the feedback; in Mono "
    "Mode only the first one after each activation does.";

// The rows both plug-ins share: audio in and out and the list pins.
inline constexpr Lv2Port kIn = Lv2Audio(Lv2Port::kAudioIn, "in", "Audio");
inline constexpr Lv2Port kOut = Lv2Audio(Lv2Port::kAudioOut, "out", "Out");
inline constexpr Lv2Port kSystem =
    Lv2List("system", "System", 0.0f, kSystems,
            "Cross-fade curve: A or C for shifts over 2 semitones, B or D for small shifts; "
            "Bypass passes the input through.");
inline constexpr Lv2Port kQuality = Lv2List("quality", "Wave Quality", 1.0f, kQualities,
                                            "Low reads one cell per tap, High interpolates.");
inline constexpr Lv2Port kPitchMode =
    Lv2List("pitch_mode", "Pitch Shift Mode", 1.0f, kPitchModes, "How Pitch Shift is read.");
inline constexpr Lv2Port kActive =
    Lv2Toggle("active", "Active", 1.0f, "Off outputs silence; on starts from an empty delay line.");
inline constexpr Lv2Port kMonoMode = Lv2Toggle("mono_mode", "Mono Mode (Poly Reset)", 0.0f,
                                               "Only the first gate after an activation resets.");

// Every pin as a control, in the units the module's pins show: volts as
// milliseconds, semitones or octaves, 10 V of feedback for a gain of 1.
inline constexpr Lv2Port kControlPorts[ShifterPins::PN_COUNT] = {
    kIn,
    Lv2Number(Lv2Port::kControlIn, "predelay", "Pre-Delay", 0.0f, 0.0f, 1000.0f, "ms",
              "Delay before the shifter."),
    Lv2Number(Lv2Port::kControlIn, "pitch", "Pitch Shift", 0.0f, -48.0f, 48.0f, nullptr,
              "Semitones or octaves (1 each), or the frequency ratio itself (1 for no shift), "
              "as Pitch Shift Mode says."),
    Lv2Number(Lv2Port::kControlIn, "feedback", "Feedback (+/-10)", 0.0f, -10.0f, 10.0f, nullptr,
              "Output fed back into the line: 10 for a gain of 1."),
    Lv2Number(Lv2Port::kControlIn, "window", "Window", 60.0f, 1.0f, 300.0f, "ms",
              "Span of the two read taps; 60 to 100 ms is a good range."),
    kOut,
    kSystem,
    kQuality,
    kPitchMode,
    kActive,
    kMonoMode,
    Lv2Number(Lv2Port::kControlIn, "gate", "Gate (Poly Reset)", 0.0f, -10.0f, 10.0f, nullptr,
              kGateComment),
};

// The pins the module reads at audio rate as CV, in the values its pins
// carry (the control plug-in's volts divided by 10); an unconnected one
// reads its default.
inline constexpr Lv2Port kCvPorts[ShifterPins::PN_COUNT] = {
    kIn,
    Lv2Number(Lv2Port::kCvIn, "predelay", "Pre-Delay", 0.0f, 0.0f, 100.0f, nullptr,
              "Tens of milliseconds (0.1 for 1 ms)."),
    Lv2Number(Lv2Port::kCvIn, "pitch", "Pitch Shift", 0.0f, -4.8f, 4.8f, nullptr,
              "0.1 per semitone or per octave, or a tenth of the frequency ratio, as Pitch "
              "Shift Mode says."),
    Lv2Number(Lv2Port::kCvIn, "feedback", "Feedback", 0.0f, -1.0f, 1.0f, nullptr,
              "The feedback gain."),
    Lv2Number(Lv2Port::kCvIn, "window", "Window", 6.0f, 0.1f, 30.0f, nullptr,
              "Tens of milliseconds (6 for 60 ms)."),
    kOut,
    kSystem,
    kQuality,
    kPitchMode,
    kActive,
    kMonoMode,
    Lv2Number(Lv2Port::kCvIn, "gate", "Gate (Poly Reset)", 0.0f, -1.0f, 1.0f, nullptr,
              kGateComment),
};

inline constexpr const char* kFirstSteps =
    "Set System first (Bypass passes the input through), then Pitch Shift.";

inline constexpr Lv2PluginInfo kControlPlugin = {
    "urn:varipitch-softclamp:varipitch",
    "Varipitch",
    "PitchPlugin",
    "Audio pitch shifter with pre-delay and feedback (dual windowing): two read taps one window "
    "apart slide through a delay line and are cross-faded.",
    kFirstSteps,
    kControlPorts,
    ShifterPins::PN_COUNT};

inline constexpr Lv2PluginInfo kCvPlugin = {
    "urn:varipitch-softclamp:varipitch-cv",
    "Varipitch CV",
    "PitchPlugin",
    "Varipitch for modular hosts: pre-delay, pitch, feedback, window and gate as CV in the "
    "module's own values (the control plug-in's volts divided by 10), read at the first sample "
    "of each run; a rising gate is taken at its sample.",
    kFirstSteps,
    kCvPorts,
    ShifterPins::PN_COUNT};

}  // namespace shifter_ports
