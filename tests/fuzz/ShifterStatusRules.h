// The pitch shifter's pin-status rules as the tests follow them, written down
// once apart from the module: which statuses set the recompute flags of
// Pre-Delay, Pitch Shift and Window (STATUS_STOP counts as STATUS_ONCE; a
// Pitch Shift Mode change asks for one pitch recompute), which ones reset the
// phase (System, Wave Quality, Active), the pitch scale of the current mode,
// and which parameters the next shifting call recomputes. The fuzz harness's
// model and the module tests' reference both follow the module through it.
#pragma once

#include <cstdint>

#include "SEHostRecords.h"
#include "shifter/ShifterPins.h"

class ShifterStatusRules {
 public:
  // What a shifting call recomputes at its start, from the call's first sample.
  struct Update {
    bool predelay = false;
    bool rate = false;    // the pitch rate, and the window with it
    bool window = false;  // the window (W, its rounding and the phase step)
  };

  // A status the host delivered to pin (list members already set; pitch_mode
  // is the Pitch Shift Mode item now). Returns whether it resets the phase.
  bool OnStatus(int32_t pin, int32_t status, int16_t pitch_mode) {
    const int32_t flag = status == STATUS_RUN ? STATUS_RUN : STATUS_ONCE;
    switch (pin) {
      case ShifterPins::PN_PREDELAY_IN:
        m_predelay = flag;
        return false;
      case ShifterPins::PN_PITCH_IN:
        m_pitch = flag;
        return false;
      case ShifterPins::PN_WINDOW_IN:
        m_window = flag;
        return false;
      case ShifterPins::PN_PITCH_MODE:
        m_scale = pitch_mode == ShifterPins::PM_OCTAVE ? 10.0f : 10.0f / 12.0f;
        if (m_pitch == 0) m_pitch = STATUS_ONCE;
        return false;
      case ShifterPins::PN_SYSTEM:
      case ShifterPins::PN_WAVE_QUALITY:
      case ShifterPins::PN_ACTIVE:
        return true;
      default:
        return false;
    }
  }

  // At the start of a shifting call: what it recomputes. A STATUS_ONCE flag
  // is used up; a pitch recompute takes the window along and leaves a pending
  // window recompute for the next call without one.
  Update TakeUpdate() {
    Update update;
    update.predelay = Take(m_predelay);
    if (m_pitch != 0) {
      update.rate = update.window = Take(m_pitch);
    } else {
      update.window = Take(m_window);
    }
    return update;
  }

  // The exponent scale of Octave (10) and of Semitone and Ratio (10/12).
  float PitchScale() const { return m_scale; }

 private:
  static bool Take(int32_t& flag) {
    if (flag == 0) return false;
    if (flag == STATUS_ONCE) flag = 0;
    return true;
  }

  int32_t m_predelay = 0;
  int32_t m_pitch = 0;
  int32_t m_window = 0;
  float m_scale = 10.0f / 12.0f;
};
