/*
 * Gathers everything the benchmarks can measure into lists of named contenders, each with a kind
 * and a factory that makes a fresh voice. Construction loads the two modules and records a reason
 * for whatever is absent; the list methods then offer only what this build and machine have.
 * Module factories keep a bare pointer to a library owned by the Contenders object, so that object
 * must outlive them. Shifter factories take semitones and limiter factories take volts, followed
 * by the call size.
 */
#include "Contenders.h"

#include <cmath>

#include "BlockCopy.h"
#include "CurveFloor.h"
#include "DependentAdd.h"
#include "DualTapLoop.h"
#include "ExecutableFolder.h"
#include "HardClamp.h"
#include "HostError.h"
#include "LimiterKernel.h"
#include "ModuleFiles.h"
#include "RationalClipper.h"
#include "RoundingSwitch.h"
#include "ShifterKernel.h"
#include "TanhClipper.h"
#include "VectorCopy.h"
#if SE_HAVE_STK
#include "StkShifter.h"
#endif
#if SE_HAVE_FAUST
#include "FaustShifter.h"
#endif
#if SE_HAVE_SOUNDTOUCH
#include "SoundTouchShifter.h"
#endif
#if SE_HAVE_RUBBERBAND
#include "RubberBandShifter.h"
#endif

namespace {

// A HostError becomes a line in `missing` and a null result, so the rest can still be measured.
// Other exceptions pass through to the caller.
std::unique_ptr<ModuleLibrary> Load(const std::string& path, std::vector<std::string>& missing) {
  try {
    return std::make_unique<ModuleLibrary>(path);
  } catch (const HostError& error) {
    missing.push_back(error.what());
    return nullptr;
  }
}

}  // namespace

std::string Contenders::DefaultModuleDir() {
  return ExecutableFolder();
}

// A module that fails to load leaves its pointer null, and only the rows that need it drop out.
// The remaining messages are settled at compile time by the platform and the SE_HAVE_ switches.
Contenders::Contenders(const std::string& module_dir) {
#ifdef _WIN32
  // Debian has these libraries for Linux only; there is no Windows build to link.
  const char* const kNoWindowsBuild = "no Windows build of the library in this machine's packages";
#endif
  m_shifter = Load(module_dir + "/" + kShifterFile, m_missing);
  m_limiter = Load(module_dir + "/" + kLimiterFile, m_missing);
#ifdef _WIN32
  // Reported on Windows whatever the switches say; the #else branch tests them one by one.
  m_missing.push_back(std::string("STK PitShift: ") + kNoWindowsBuild);
  m_missing.push_back(std::string("SoundTouch: ") + kNoWindowsBuild);
  m_missing.push_back(std::string("Rubber Band: ") + kNoWindowsBuild);
#else
#if !SE_HAVE_STK
  m_missing.push_back(
      "STK PitShift: libstk not in this build (missing for this target when it was configured, "
      "or SE_BENCH_PEERS off)");
#endif
#if !SE_HAVE_SOUNDTOUCH
  m_missing.push_back(
      "SoundTouch: libsoundtouch not in this build (missing for this target when it was "
      "configured, or SE_BENCH_PEERS off)");
#endif
#if !SE_HAVE_RUBBERBAND
  m_missing.push_back(
      "Rubber Band: librubberband not in this build (missing for this target when it was "
      "configured, or SE_BENCH_PEERS off)");
#endif
#endif
#if !SE_HAVE_FAUST
  // This test stands outside the platform branches, so it covers Windows too.
  m_missing.push_back(
      "Faust ef.transpose: faust not in this build (missing when it was configured, or "
      "SE_BENCH_PEERS off)");
#endif
}

Contenders::~Contenders() = default;

// Pins and list entries are chosen by their text, so these strings must match the module's own.
// The window is the same 60 ms for every voice, which keeps systems and qualities comparable.
VoiceSetup Contenders::ShifterSetup(const std::string& system, const std::string& quality,
                                    double semitones, bool active) {
  VoiceSetup setup;
  setup.input_pin = "Audio";
  setup.volts = {{"Pitch Shift", semitones}, {"Window (ms)", 60.0}};
  setup.lists = {{"Pitch Shift Mode", "Semitone"},
                 {"System", system},
                 {"Wave Quality", quality},
                 {"Active", active ? "ON" : "OFF"}};
  return setup;
}

// `limit` is in volts. A fixed limit is set as a pin value; a streaming one is fed to the same pin
// as a signal, so the pin then gets no entry in `volts`.
VoiceSetup Contenders::LimiterSetup(double limit, bool streaming) {
  VoiceSetup setup;
  setup.input_pin = "Signal_In";
  setup.lists = {{"Mode", "Limit"}};
  if (!streaming) {
    setup.volts = {{"Limit: 0-10+", limit}};
    return setup;
  }
  setup.stream_pin = "Limit: 0-10+";
  // Exactly one cycle of the sine below, so the end of the buffer meets its start without a jump
  // if it is played again.
  const int period = 88200;  // 2 s at 44.1 kHz
  setup.stream.resize(period);
  for (int i = 0; i < period; ++i) {
    // Swings 1 V either side of the limit. For 5 V, sample 22050 is a quarter of the cycle, where
    // the sine is 1, giving 6 V.
    const double volts = limit + std::sin(2.0 * 3.14159265358979323846 * i / period);
    // Streams carry full scale, where 10 V is 1.0, so those 6 V are stored as 0.6.
    setup.stream[i] = static_cast<float>(volts / 10.0);
  }
  return setup;
}

// With the module loaded, its eight voices (four systems, two qualities) come first, then the same
// eight as bare kernels, the peers that were built in, and the plain loop.
std::vector<Contender> Contenders::Shifters() const {
  std::vector<Contender> list;
  if (m_shifter) {
    const ModuleLibrary* library = m_shifter.get();
    for (const char* system : {"A", "B", "C", "D"}) {
      for (const char* quality : {"High", "Low"}) {
        const std::string s = system;
        const std::string q = quality;
        // Captured by value, since the factory runs after this loop's strings are gone. `st` is
        // the shift in semitones.
        list.push_back({"shifter " + s + " " + q, "ours", [library, s, q](double st, int32_t call) {
                          return std::make_unique<HostedVoice>(*library,
                                                               ShifterSetup(s, q, st, true), call);
                        }});
      }
    }
  }
  // Outside the test for the module: the kernels need no loaded library, so they are listed even
  // when it is missing.
  for (const char* system : {"A", "B", "C", "D"}) {
    for (const bool high : {true, false}) {
      const std::string s = system;
      list.push_back(
          {"shifter kernel " + s + (high ? " High" : " Low"), "kernel",
           [s, high](double st, int32_t) { return std::make_unique<ShifterKernel>(s, high, st); }});
    }
  }
#if SE_HAVE_STK
  list.push_back({"STK PitShift", "peer",
                  [](double st, int32_t) { return std::make_unique<StkShifter>(st); }});
#endif
#if SE_HAVE_FAUST
  list.push_back({"Faust ef.transpose", "peer",
                  [](double st, int32_t) { return std::make_unique<FaustShifter>(st); }});
#endif
#if SE_HAVE_SOUNDTOUCH
  // Unlike the two peers above, this one is given the call size as well as the shift.
  list.push_back({"SoundTouch", "peer", [](double st, int32_t call) {
                    return std::make_unique<SoundTouchShifter>(st, call);
                  }});
#endif
#if SE_HAVE_RUBBERBAND
  // R2 and R3 are the same class; the last argument alone tells them apart.
  list.push_back({"Rubber Band R2", "peer", [](double st, int32_t call) {
                    return std::make_unique<RubberBandShifter>(st, call, false);
                  }});
  list.push_back({"Rubber Band R3", "peer", [](double st, int32_t call) {
                    return std::make_unique<RubberBandShifter>(st, call, true);
                  }});
#endif
  list.push_back({"plain scalar dual-tap loop", "yardstick",
                  [](double st, int32_t) { return std::make_unique<DualTapLoop>(st); }});
  return list;
}

// Factories take the limit in volts. Module voices pass it on as it is, while kernels, floors and
// clippers divide by 10 to get full scale, so 5 V reaches them as 0.5.
std::vector<Contender> Contenders::Limiters() const {
  std::vector<Contender> list;
  if (m_limiter) {
    const ModuleLibrary* library = m_limiter.get();
    list.push_back({"Module Limit",
                    "ours",
                    [library](double limit, int32_t call) {
                      return std::make_unique<HostedVoice>(*library, LimiterSetup(limit, false),
                                                           call);
                    },
                    {0, 50}});
    // The limit moves by 1 V around the given value, so this row covers the module's work when the
    // limit pin is a signal.
    list.push_back({"Module Limit, streaming limit", "ours", [library](double limit, int32_t call) {
                      return std::make_unique<HostedVoice>(*library, LimiterSetup(limit, true),
                                                           call);
                    }});
    // The same voice at its cheapest, a copy: what the voice's own calls and
    // copies cost, the floor under every Module row.
    list.push_back({"Module Bypass", "ours", [library](double limit, int32_t call) {
                      // Starts from the Limit setup and replaces only the mode, so the input and
                      // limit pins are set as in the Module Limit row.
                      VoiceSetup setup = LimiterSetup(limit, false);
                      setup.lists = {{"Mode", "Bypass"}};
                      return std::make_unique<HostedVoice>(*library, setup, call);
                    }});
  }
  // The kernel and its floor at each vector width the library holds.
  for (const bool wide : {false, true}) {
    const std::string width = wide ? "AVX" : "SSE2";
    // Takes the same samples without the host around it; the gap to the Module Limit row is the
    // cost of the hosted call.
    list.push_back({"Module kernel " + width,
                    "kernel",
                    [wide](double limit, int32_t) {
                      return std::make_unique<LimiterKernel>(static_cast<float>(limit / 10.0),
                                                             wide);
                    },
                    {0, 50, 100}});
    list.push_back({"limiter curve floor " + width, "floor", [wide](double limit, int32_t) {
                      return std::make_unique<CurveFloor>(static_cast<float>(limit / 10.0), wide);
                    }});
  }
  list.push_back({"tanhf soft clipper", "peer", [](double limit, int32_t) {
                    return std::make_unique<TanhClipper>(static_cast<float>(limit / 10.0));
                  }});
  list.push_back({"x/(1+|x|) soft clipper", "peer", [](double limit, int32_t) {
                    return std::make_unique<RationalClipper>(static_cast<float>(limit / 10.0));
                  }});
  list.push_back({"hard clamp", "yardstick", [](double limit, int32_t) {
                    return std::make_unique<HardClamp>(static_cast<float>(limit / 10.0));
                  }});
  return list;
}

// The factories ignore both arguments: these loops depend on neither a shift, a limit nor the call
// size. They need no module, so the list is the same on every machine.
std::vector<Contender> Contenders::MachineLimits() const {
  return {
      {"block copy", "machine", [](double, int32_t) { return std::make_unique<BlockCopy>(); }},
      {"SSE2 copy loop", "machine", [](double, int32_t) { return std::make_unique<VectorCopy>(); }},
      {"dependent double add", "machine",
       [](double, int32_t) { return std::make_unique<DependentAdd>(); }},
      {"rounding-mode switch", "machine",
       [](double, int32_t) { return std::make_unique<RoundingSwitch>(); }}};
}
