// Everything the side-by-side programs measure, as far as this build and this
// machine have it: our two modules (loaded from the build directory, as the
// host loads them), the peer libraries found at configure time, and the
// machine-limit loops.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AudioProcessor.h"
#include "HostedVoice.h"
#include "ModuleLibrary.h"

struct Contender {
  std::string name;
  // "ours" (a module through the stand-in host), "kernel" (a module's loop
  // called directly), "peer", "floor" (of our own loops), "yardstick" or
  // "machine"
  std::string kind;
  // Makes one voice: param is the shift in semitones (shifters) or the limit
  // in volts (limiters); call_size is the most samples one call carries.
  std::function<std::unique_ptr<AudioProcessor>(double param, int32_t call_size)> make;
  // Limiters: the shares of samples over the limit (percent) to run this one
  // at, one row each; empty for one row at about half over.
  std::vector<int> over_points = {};
};

class Contenders {
 public:
  // The build directory root, where the programs and the modules land.
  static std::string DefaultModuleDir();
  // Loads shifter and Module from module_dir where they exist.
  explicit Contenders(const std::string& module_dir);
  ~Contenders();

  std::vector<Contender> Shifters() const;
  std::vector<Contender> Limiters() const;
  std::vector<Contender> MachineLimits() const;
  // Lines naming what this run lacks, for the report.
  const std::vector<std::string>& Missing() const { return m_missing; }

  const ModuleLibrary* ShifterLibrary() const { return m_shifter.get(); }
  const ModuleLibrary* LimiterLibrary() const { return m_limiter.get(); }

  // Our shifter at +semitones (Semitone mode, 60 ms window) with system
  // "A".."D" and quality "High" or "Low"; active false leaves it OFF.
  static VoiceSetup ShifterSetup(const std::string& system, const std::string& quality,
                                 double semitones, bool active);
  // Our limiter in Limit mode at `limit` volts, or with the limit streaming
  // (a 0.5 Hz sine between limit - 1 V and limit + 1 V).
  static VoiceSetup LimiterSetup(double limit, bool streaming);

 private:
  std::unique_ptr<ModuleLibrary> m_shifter;
  std::unique_ptr<ModuleLibrary> m_limiter;
  std::vector<std::string> m_missing;
};
