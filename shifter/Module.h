// The pitch shifter's module class: its pins, their statuses, the delay
// line's life and the choice of process routine. The signal path itself is
// DualWindowShifter, which knows nothing of pins or host.
#pragma once

#include <cstdint>

#include "DualWindowShifter.h"
#include "SEModule_base.h"
#include "SEPinRow.h"
#include "ShifterPins.h"

// The pin numbering comes in as an empty base, which adds no byte to the
// record: the fields below still follow the base part directly.
class Module : public SEModule_base, public ShifterPins {
 public:
  // Entries of the fixed routine table: silence, then one per System item in
  // the list's order (Bypass, A to D), so that System item s runs entry
  // RT_BYPASS + s.
  enum Routine : int32_t { RT_SILENCE, RT_BYPASS, RT_COUNT = RT_BYPASS + SYS_COUNT };

  // 65536 cells of circular line plus one guard cell after them.
  static constexpr int32_t kLineCells = DualWindowShifter::kLineCells;
  static constexpr int32_t kLineMask = DualWindowShifter::kLineMask;

  Module(HostCallback callback, int32_t host_value);
  ~Module() override;

  void ProcessSilence(int32_t start, int32_t count);
  void ProcessBypass(int32_t start, int32_t count);
  void ProcessA(int32_t start, int32_t count);
  void ProcessB(int32_t start, int32_t count);
  void ProcessC(int32_t start, int32_t count);
  void ProcessD(int32_t start, int32_t count);

  // Drops any old line; a new one of zeros, write index 0. m_buffer stays null
  // when the memory cannot be had.
  void AllocateDelayLine();

  // The carried loop state, for inspection.
  double Phase() const { return m_phase; }
  int32_t WritePosition() const { return m_write_pos; }

 protected:
  void OnPinStatus(SEPin* pin) override;
  void OnOpen() override;
  bool DescribePin(int32_t index, SEPinProperties* properties) override;
  void OnResume() override;

 private:
  static const SEPinRow<Module> kPinTable[PN_COUNT];
  static const SEProcessEntry kProcessTable[RT_COUNT];

  void FreeDelayLine();
  void ActiveChanged();
  void SelectForSystem();
  void GateChanged(SEPin* pin);
  void SendOutStatus(int32_t status);
  // The parameter update at the start of a call of a shifting routine, and
  // the taps the call runs with.
  DualWindowShifter::Taps UpdateParameters(int32_t start);
  template <class Weights>
  void Shift(int32_t start, int32_t count);

  // The object record. From m_buffer to mono_mode these fields keep this
  // order and these types: it is the shifter's documented object record, the
  // one layout under one set of names on which the control side and the
  // process routines agree, so the fields are not regrouped by role. That is
  // also why the kernel's state is no member object: its fields (m_buffer,
  // m_write_pos, m_phase, m_last_out and the taps) lie scattered through the
  // record, and Shift copies them into DualWindowShifter's views and back
  // once per call. Fields the record does not name go after mono_mode.
  float* m_buffer;  // the delay line, kLineCells + 1 floats, or null
  float* audio_in;
  float* audio_out;
  float* window_in;
  float* pitch_in;
  float* gate_in;    // read only through ValueNow
  float m_last_out;  // last output sample: the first feedback source of the next call
  float* feedback_in;
  float* predelay_in;
  int32_t m_predelay_samples;
  int32_t m_predelay_status;  // 0 nothing pending, 1 recompute once, 2 every call
  double m_phase;             // phase of the next call's first sample, in [0, 1)
  double m_phase_inc;         // -m_rate / m_window_len
  double m_rate;              // pitch ratio minus one
  double m_window_len;        // W, in samples, unrounded
  float m_pitch_scale;        // 10 for Octave, 10/12 otherwise
  int32_t m_write_pos;
  int32_t m_window_samples;  // W rounded: the spacing of the two taps
  int32_t m_mask;
  int32_t m_block_size;
  int32_t m_sleep_count;
  int32_t m_reset_armed;  // mono mode: -1 the next positive gate resets, 0 not
  int32_t m_pitch_status;
  int32_t m_window_status;
  int32_t m_audio_status;  // 1 static, 2 streaming
  SEPin* m_status_pin;     // "Out", or null when the host holds no such pin
  int16_t wave_quality;
  int16_t active;
  int16_t system;
  int16_t pitch_mode;
  int16_t mono_mode;
  int32_t m_out_status = 0;  // the last status sent on "Out", 0 before any
};
