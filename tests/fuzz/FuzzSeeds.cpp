#include "FuzzSeeds.h"

#include <cfloat>
#include <limits>

#include "FuzzProgram.h"
#include "SEPin.h"
#include "limiter/LimiterPins.h"
#include "shifter/ShifterPins.h"

namespace {

using P = FuzzProgram;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Shifter pins and list positions.
enum {
  AUDIO = ShifterPins::PN_AUDIO_IN,
  PREDELAY = ShifterPins::PN_PREDELAY_IN,
  PITCH = ShifterPins::PN_PITCH_IN,
  FEEDBACK = ShifterPins::PN_FEEDBACK_IN,
  WINDOW = ShifterPins::PN_WINDOW_IN,
  OUT = ShifterPins::PN_OUT,
  SYSTEM = ShifterPins::PN_SYSTEM,
  QUALITY = ShifterPins::PN_WAVE_QUALITY,
  PITCH_MODE = ShifterPins::PN_PITCH_MODE,
  ACTIVE = ShifterPins::PN_ACTIVE,
  MONO = ShifterPins::PN_MONO_MODE,
  GATE = ShifterPins::PN_GATE_IN
};
enum {
  BYPASS = ShifterPins::SYS_BYPASS,
  SYS_A = ShifterPins::SYS_A,
  SYS_B = ShifterPins::SYS_B,
  SYS_C = ShifterPins::SYS_C,
  SYS_D = ShifterPins::SYS_D
};
// Limiter pins and modes.
enum {
  SIGNAL = LimiterPins::PN_SIGNAL_IN,
  LIMIT = LimiterPins::PN_LIMIT_IN,
  MODE = LimiterPins::PN_MODE,
  // The enumerators here share one scope with the shifter's, so this one cannot be called OUT, nor
  // the limiter's bypass mode BYPASS.
  LIMITER_OUT = LimiterPins::PN_OUT
};
// The caller's MXCSR settings of OP_FP_CONTROL.
enum : uint8_t { RC_NEAREST = 0, RC_DOWN = 1, RC_UP = 2, RC_ZERO = 3, FTZ = 4, DAZ = 8 };

// Events, host commands and a status on the output between runs: nothing of
// it may change the output, the routine or the status.
P& HostRequests(P& p, int32_t out) {
  // Each group of requests is followed by 500 samples, so that a change they caused has output to
  // show in. The builder passed in is returned, so the caller's chain goes on in the same program.
  p.Event(P::EK_DATA, 0x12345678u, 65535).Event(P::EK_TYPE_6, 1, 2).Event(P::EK_TYPE_99, 0, 0);
  p.HostCommand(true, 0, 0).HostCommand(false, 3, 7).Status(out, STATUS_RUN).Run(500);
  p.Status(out, STATUS_ONCE).Event(P::EK_TYPE_MINUS_1, 5, 5).HostCommand(true, 9, 1).Run(500);
  return p;
}
enum {
  OFF = LimiterPins::MODE_OFF,
  LIM_BYPASS = LimiterPins::MODE_BYPASS,
  LIMIT_ON = LimiterPins::MODE_LIMIT
};

// The host ways both deliverables' seeds try together: one host that processes
// in place and sends its first statuses late, in a shuffle, outputs included;
// one that goes on calling a sleeping module across the wrap of its clock, its
// statuses reversed, its records pre-filled and its last pin repeated.
constexpr uint16_t kInPlaceLateShuffled =
    P::HW_IN_PLACE | P::HW_LATE_STATUSES | P::HW_SHUFFLED | P::HW_OUTPUT_STATUSES;
constexpr uint16_t kSleepIgnoredClockWrap = P::HW_SLEEP_IGNORED | P::HW_CLOCK_WRAP |
                                            P::HW_REVERSED | P::HW_PREFILLED_RECORDS |
                                            P::HW_MORE_PINS;

// Active ON with System A and a sine input: the start of most shifter seeds.
P Playing(P p) {
  p.Signal(AUDIO, P::SS_SINE, 0.5f, 98).Item(SYSTEM, SYS_A).Item(ACTIVE, 1);
  return p;
}
P Playing(double rate, int32_t block) {
  return Playing(P(rate, block));
}

}  // namespace

std::vector<FuzzSeed> FuzzSeeds::For(FuzzPlayer::Deliverable deliverable) {
  return deliverable == FuzzPlayer::DV_SHIFTER ? Shifter() : Limiter();
}

std::vector<FuzzSeed> FuzzSeeds::Shifter() {
  std::vector<FuzzSeed> seeds;
  seeds.push_back({"defaults", P(44100, 64).Run(4096).Bytes()});
  {
    P p = Playing(48000, 256);
    for (uint8_t system : {SYS_A, SYS_B, SYS_C, SYS_D}) p.Item(SYSTEM, system).RunCalls(4, 100);
    p.Item(QUALITY, 0).RunCalls(2, 37).Item(SYSTEM, BYPASS).RunCalls(1, 256);
    seeds.push_back({"systems", p.Bytes()});
  }
  {
    P p = Playing(44100, 512);
    p.Exact(PITCH, kNaN).RunCalls(8, 512).Exact(PITCH, 0.05f).RunCalls(160, 512);
    seeds.push_back({"nan_pitch_recovers", p.Bytes()});
  }
  {
    P p = Playing(96000, 1024);
    p.Item(SYSTEM, SYS_C).Item(PITCH_MODE, 2).Exact(WINDOW, kInf).RunCalls(4, 1000);
    p.Exact(WINDOW, 0.0f).RunCalls(4, 333).Exact(WINDOW, 6.0f).RunCalls(140, 1024);
    seeds.push_back({"window_inf_zero_recovers", p.Bytes()});
  }
  {
    P p = Playing(44100, 128);
    for (float v : {FLT_MAX, -FLT_MAX, kNaN, -kInf, 1e9f, -5.0f}) p.Exact(PREDELAY, v).Run(700);
    for (float v : {-6.0f, 1e-3f, 1e9f, -kInf}) p.Exact(WINDOW, v).Run(300);
    for (float v : {FLT_MAX, -FLT_MAX, 40.0f, -40.0f}) p.Exact(PITCH, v).Run(300);
    p.Value(PITCH, P::VK_SUBNORMAL, 7).Value(WINDOW, P::VK_BEYOND, 0x8003).Run(500);
    seeds.push_back({"controls_out_of_range", p.Bytes()});
  }
  {
    P p = Playing(44100, 64);
    p.Item(SYSTEM, SYS_B).Exact(FEEDBACK, 1.0f).RunCalls(20, 64).Exact(FEEDBACK, -kInf).Run(64);
    p.Exact(FEEDBACK, 0.0f).RunCalls(140, 64);
    seeds.push_back({"feedback_grows_then_zero", p.Bytes()});
  }
  {
    P p = Playing(22050, 100);
    p.Exact(FEEDBACK, 0.5f).Run(2000).Gate(1.0f, 10).Run(500).Gate(kNaN, 3).Gate(-1.0f, 3);
    p.Item(MONO, 0).Gate(1.0f, 5).Gate(1.0f, 5).Resume().Gate(0.3f, 5).Run(300);
    p.Item(ACTIVE, 0).Gate(1.0f, 4).Run(300).Item(ACTIVE, 1).Run(300);
    seeds.push_back({"gate_resets", p.Bytes()});
  }
  {
    P p(44100, 1024);
    p.Exact(AUDIO, 0.25f).Item(ACTIVE, 1).Run(256).Run(4096).Resume().Run(1000);
    p.Signal(AUDIO, P::SS_NOISE, 0.3f, 0).Run(3000).Exact(AUDIO, 0.1f).Run(2048);
    p.Item(ACTIVE, 0).Run(2048).Resume().Status(AUDIO, 2).Run(1024);
    seeds.push_back({"sleep_and_resume", p.Bytes()});
  }
  {
    P p = Playing(32000, 333);
    p.RawItem(SYSTEM, 7).Run(500).RawItem(ACTIVE, -1).Run(500).RawItem(QUALITY, 300).Run(500);
    p.RawItem(PITCH_MODE, 5).Run(500).RawItem(MONO, -32768).RawItem(SYSTEM, -2).Run(500);
    p.Item(SYSTEM, SYS_D).Run(500);
    seeds.push_back({"lists_outside_items", p.Bytes()});
  }
  {
    P p = Playing(192000, 1);
    p.Exact(PREDELAY, 100.0f).Exact(WINDOW, 30.0f).RunCalls(2, 1);
    seeds.push_back({"rate_192k_block_1", p.Bytes()});
    P q = Playing(8000, 4096);
    q.Exact(PITCH, 0.2f).RunCalls(3, 4096).Exact(PITCH, -0.3f).RunCalls(3, 7).RunToBlockEnd();
    seeds.push_back({"rate_8k_block_4096", q.Bytes()});
  }
  {
    P p = Playing(44100, 256);
    p.Status(PITCH, STATUS_STOP).Status(WINDOW, STATUS_RUN).Run(300);
    p.SignalOf(PITCH, P::SS_SPIKES, P::VK_NAN, 50).Run(1000).Status(PITCH, STATUS_ONCE).Run(500);
    p.Exact(PITCH, 0.0f).Signal(WINDOW, P::SS_STEPS, 3.0f, 200).Run(1000);
    p.Status(ACTIVE, STATUS_ONCE).Status(SYSTEM, STATUS_RUN).Run(600);
    seeds.push_back({"status_events", p.Bytes()});
  }
  {
    P p = Playing(44100, 512);
    p.Value(AUDIO, P::VK_SUBNORMAL, 0x8001)
        .Run(2000)
        .SignalOf(AUDIO, P::SS_SPIKES, P::VK_LARGEST, 9);
    p.Run(2000).SignalOf(AUDIO, P::SS_STEPS, P::VK_PLUS_INF, 30).Run(1000);
    p.Signal(AUDIO, P::SS_SINE, 0.5f, 20).RunCalls(140, 512);
    seeds.push_back({"audio_extremes_recover", p.Bytes()});
  }
  {
    P p = Playing(44100.5, 65536);
    HostRequests(p, OUT).CallerControl(RC_DOWN | FTZ | DAZ).Value(AUDIO, P::VK_SUBNORMAL, 9);
    p.Run(3000).CallerControl(RC_UP).Signal(AUDIO, P::SS_NOISE, 0.7f, 0).Run(3000);
    p.CallerControl(RC_ZERO | DAZ).Item(SYSTEM, SYS_D).Run(3000).CallerControl(RC_NEAREST);
    p.Item(SYSTEM, BYPASS).Exact(AUDIO, 0.2f).RunCalls(80, 8192).Resume().Run(100);
    seeds.push_back({"host_requests_fp_block_65536", p.Bytes()});
  }
  {
    P p = Playing(768000, 4096);
    p.Exact(PREDELAY, 100.0f).Exact(WINDOW, 30.0f).RunCalls(8, 1000).Item(QUALITY, 0).Run(4096);
    seeds.push_back({"rate_768k_taps_wrap", p.Bytes()});
  }
  {
    // Feedback 9.5 V through System A's weights, which add up to more than 1:
    // the line grows as far as the module lets it.
    P p = Playing(48000, 256);
    p.Exact(FEEDBACK, 0.95f).RunCalls(200, 256).Exact(FEEDBACK, -1.0f).RunCalls(100, 256);
    seeds.push_back({"feedback_runaway", p.Bytes()});
  }
  {
    // A host that processes in place and sends its first statuses late, in a
    // shuffle, outputs included: the bypass still copies, the systems stay finite.
    P p = Playing(P(44100, 256, kInPlaceLateShuffled, 7));
    p.RunCalls(4, 100).Item(SYSTEM, BYPASS).RunCalls(2, 77).Item(SYSTEM, SYS_C).RunCalls(4, 256);
    seeds.push_back({"host_in_place_late_shuffled", p.Bytes()});
  }
  {
    // A host that goes on calling after the module asked to sleep, across the
    // wrap of the module's clock, its statuses reversed, its records pre-filled.
    P p(44100, 512, kSleepIgnoredClockWrap);
    p.Exact(AUDIO, 0.25f).Item(ACTIVE, 1).Item(SYSTEM, BYPASS).RunCalls(8, 300);
    p.Item(ACTIVE, 0).RunCalls(8, 512).Item(ACTIVE, 1).Item(SYSTEM, SYS_B).RunCalls(8, 512);
    seeds.push_back({"host_sleep_ignored_clock_wrap", p.Bytes()});
  }
  {
    // Hosts that hold three pins fewer, and that answer 7 for the pin count:
    // the module writes only its range and sends no status past the count.
    P p = Playing(P(44100, 256, P::HW_FEWER_PINS, 0, 2));
    p.Signal(FEEDBACK, P::SS_SINE, 0.5f, 40).RunCalls(4, 100).Item(SYSTEM, SYS_B).RunCalls(2, 64);
    seeds.push_back({"host_fewer_pins", p.Bytes()});
    P q = Playing(P(44100, 256, P::HW_REPORTED_PINS, 0, 0, 7));
    q.RunCalls(4, 100).Status(OUT, STATUS_RUN).Item(ACTIVE, 0).RunCalls(2, 64);
    seeds.push_back({"host_reported_pins", q.Bytes()});
  }
  return seeds;
}

std::vector<FuzzSeed> FuzzSeeds::Limiter() {
  std::vector<FuzzSeed> seeds;
  seeds.push_back({"defaults", P(44100, 64).Run(4096).Bytes()});
  {
    P p(48000, 256);
    p.Signal(SIGNAL, P::SS_SINE, 2.0f, 60).Item(MODE, LIMIT_ON).RunCalls(2, 100);
    p.Item(MODE, LIM_BYPASS).RunCalls(1, 77).Item(MODE, OFF).RunCalls(1, 256);
    seeds.push_back({"modes", p.Bytes()});
  }
  {
    P p(44100, 128);
    p.Signal(SIGNAL, P::SS_NOISE, 1.5f, 0).Signal(LIMIT, P::SS_SINE, 0.5f, 30);
    p.Item(MODE, LIMIT_ON).Run(2000).SignalOf(LIMIT, P::SS_SPIKES, P::VK_NAN, 7).Run(1000);
    p.Status(LIMIT, STATUS_ONCE).Run(500).Exact(LIMIT, -0.2f).Run(500);
    seeds.push_back({"streaming_limit", p.Bytes()});
  }
  {
    P p(44100, 64);
    p.Item(MODE, LIMIT_ON);
    for (float v : {kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX, 1e-40f, -0.0f})
      p.Exact(SIGNAL, v).Run(100);
    for (float v : {0.0f, -1.0f, FLT_MAX, kNaN}) p.Exact(LIMIT, v).Run(100);
    p.SignalOf(SIGNAL, P::SS_SPIKES, P::VK_MINUS_LARGEST, 3).Run(300);
    seeds.push_back({"extreme-values", p.Bytes()});
  }
  {
    P p(44100, 512);
    p.Exact(SIGNAL, 0.0f).Item(MODE, LIMIT_ON).Run(2048).Resume().Run(100).RawItem(MODE, 7);
    p.Run(1000).Signal(SIGNAL, P::SS_SINE, 0.8f, 40).Item(MODE, LIM_BYPASS).Run(700);
    p.Exact(SIGNAL, 0.3f).Run(2048).RawItem(MODE, -3).Status(SIGNAL, STATUS_RUN).Run(600);
    seeds.push_back({"sleep_and_odd_modes", p.Bytes()});
  }
  {
    P p(192000, 1);
    p.Signal(SIGNAL, P::SS_SINE, 1.2f, 9).Item(MODE, LIMIT_ON).RunCalls(1, 1);
    seeds.push_back({"rate_192k_block_1", p.Bytes()});
    P q(8000, 4096);
    q.Signal(SIGNAL, P::SS_NOISE, 3.0f, 0).Item(MODE, LIMIT_ON).RunCalls(4, 1234).RunToBlockEnd();
    seeds.push_back({"rate_8k_block_4096", q.Bytes()});
  }
  {
    P p(44100.5, 65536);
    p.Signal(SIGNAL, P::SS_SINE, 2.0f, 60).Item(MODE, LIMIT_ON).Run(2000);
    HostRequests(p, LIMITER_OUT).CallerControl(RC_DOWN | FTZ | DAZ).Exact(LIMIT, -0.01f);
    p.Value(SIGNAL, P::VK_SUBNORMAL, 0x8005).Run(1000).CallerControl(RC_UP).Exact(LIMIT, 0.0f);
    p.Exact(SIGNAL, kInf).Run(100).CallerControl(RC_ZERO | FTZ).Exact(SIGNAL, -3.0f).Run(100);
    p.CallerControl(RC_NEAREST).RunCalls(70, 8192);
    seeds.push_back({"host_requests_fp_block_65536", p.Bytes()});
  }
  {
    // Each mode's output status and countdown in turn.
    P p(44100, 256);
    p.Exact(SIGNAL, 0.3f).Item(MODE, LIM_BYPASS).Run(1000).Item(MODE, LIMIT_ON).Run(1000);
    p.Signal(LIMIT, P::SS_SINE, 0.2f, 30).Run(600).Item(MODE, OFF).Run(600);
    p.Exact(LIMIT, 0.2f).Run(300).Exact(SIGNAL, 0.0f).Item(MODE, LIMIT_ON).Run(600);
    seeds.push_back({"statuses_and_sleep", p.Bytes()});
    P q(768000, 1);
    q.Signal(SIGNAL, P::SS_NOISE, 3.0f, 0).Item(MODE, LIMIT_ON).RunCalls(1, 1);
    seeds.push_back({"rate_768k_block_1", q.Bytes()});
  }
  {
    // In place, late and shuffled first statuses with the outputs: the curve
    // is computed from the input as it was before the call.
    P p(48000, 256, kInPlaceLateShuffled, 3);
    p.Signal(SIGNAL, P::SS_SINE, 2.0f, 60).Signal(LIMIT, P::SS_NOISE, 0.5f, 0);
    p.Item(MODE, LIMIT_ON).RunCalls(4, 100).Item(MODE, LIM_BYPASS).RunCalls(2, 77);
    seeds.push_back({"host_in_place_late_shuffled", p.Bytes()});
  }
  {
    // Sleep ignored across the wrap of the module's clock, statuses reversed.
    P p(44100, 512, kSleepIgnoredClockWrap);
    p.Exact(SIGNAL, 0.3f).Item(MODE, LIMIT_ON).RunCalls(8, 300).Item(MODE, OFF).RunCalls(8, 512);
    p.Item(MODE, LIM_BYPASS).RunCalls(8, 512);
    seeds.push_back({"host_sleep_ignored_clock_wrap", p.Bytes()});
  }
  {
    // A host without the output pin, and one that answers 2 for the pin count.
    P p(44100, 256, P::HW_FEWER_PINS, 0, 0);
    p.Signal(SIGNAL, P::SS_SINE, 2.0f, 60).Item(MODE, LIMIT_ON).RunCalls(4, 100);
    seeds.push_back({"host_fewer_pins", p.Bytes()});
    P q(44100, 256, P::HW_REPORTED_PINS, 0, 0, 2);
    q.Signal(SIGNAL, P::SS_SINE, 2.0f, 60).Item(MODE, LIMIT_ON).RunCalls(4, 100);
    seeds.push_back({"host_reported_pins", q.Bytes()});
  }
  return seeds;
}
