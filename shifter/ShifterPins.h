// The pitch shifter's pin numbering and list items, declared once: the module,
// its tests, benchmarks and fuzz models all name pins and items from here.
#pragma once

#include <cstdint>

struct ShifterPins {
  // Host pin indices, as the pin table describes them.
  enum Pin : int32_t {
    PN_AUDIO_IN,
    PN_PREDELAY_IN,
    PN_PITCH_IN,
    PN_FEEDBACK_IN,
    PN_WINDOW_IN,
    PN_OUT,
    PN_SYSTEM,
    PN_WAVE_QUALITY,
    PN_PITCH_MODE,
    PN_ACTIVE,
    PN_MONO_MODE,
    PN_GATE_IN,
    PN_COUNT
  };
  // Items of the System list.
  enum System : int16_t { SYS_BYPASS, SYS_A, SYS_B, SYS_C, SYS_D, SYS_COUNT };
  enum WaveQuality : int16_t { WQ_LOW, WQ_HIGH };
  enum PitchMode : int16_t { PM_OCTAVE, PM_SEMITONE, PM_RATIO };
  enum Active : int16_t { ACTIVE_OFF, ACTIVE_ON };
  // Mono Mode's list reads "On=1,Off=0"; any item but Off is mono.
  enum MonoMode : int16_t { MONO_OFF, MONO_ON };
};
