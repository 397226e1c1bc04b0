// A small LV2 host over lilv, for the cases the command-line hosts cannot
// drive (any run length, run(0), in place, several rates in one process,
// deactivate and activate mid-stream, non-numbers on any port) and for the
// benchmark of our plug-ins beside the packaged peers. It loads either the
// bundle at SE_LV2_BUNDLE (the build's) alone, or every installed bundle.
// Hosts a mono signal: every audio input gets it, the first audio output is
// the result. Offers URID map and options (the block lengths), which some
// peers require; atom inputs get empty sequences.
#pragma once

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>
#include <vector>

class Lv2Instance {
 public:
  static constexpr uint32_t kMaxRun = 8192;
  enum class Bundles { kOurs, kInstalled };

  // Instantiated and activated; every port connected, controls at their defaults.
  Lv2Instance(const std::string& uri, double sample_rate, Bundles bundles = Bundles::kOurs);
  ~Lv2Instance();
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  // A control's value, or the value a CV port carries at every sample.
  void Set(const std::string& symbol, float value);
  // A CV port's samples from sample `from` of each run on (earlier ones keep
  // the port's value).
  void SetCv(const std::string& symbol, uint32_t from, float value);
  // Leaves a CV port unconnected (null), as ffmpeg does.
  void Disconnect(const std::string& symbol);
  // Runs in calls of at most `call` samples; in place: the output buffer is the input's.
  std::vector<float> Run(const std::vector<float>& in, uint32_t call, bool in_place = false);
  void RunZero();  // run(0)
  void Deactivate();
  void Activate();
  uint32_t PortCount() const { return m_port_count; }
  std::string Symbol(uint32_t port) const;
  // A control or CV input: what the test sets, and what stands for a module pin.
  bool IsInput(uint32_t port) const { return m_kind[port] == kControlIn || m_kind[port] == kCvIn; }
  bool IsCv(uint32_t port) const { return m_kind[port] == kCvIn; }
  // What a control or CV input carries now.
  float Value(uint32_t port) const { return m_controls[port]; }
  // The time spent inside the plug-in's run() since the last reset.
  double SecondsInRun() const { return m_seconds_in_run; }
  void ResetTiming() { m_seconds_in_run = 0.0; }

 private:
  enum Kind { kAudioIn, kAudioOut, kControlIn, kCvIn, kControlOut, kAtomIn, kAtomOut, kOther };
  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri);
  uint32_t Index(const std::string& symbol) const;
  void ConnectAll();
  void ResetAtoms();

  const LilvPlugin* m_plugin = nullptr;
  LilvInstance* m_instance = nullptr;
  uint32_t m_port_count = 0;
  std::vector<Kind> m_kind;
  std::vector<float> m_controls;              // one per port
  std::vector<std::vector<float>> m_buffers;  // audio, CV and atom ports
  std::vector<bool> m_unconnected;
  bool m_active = false;
  double m_seconds_in_run = 0.0;
  std::vector<std::string> m_uris;  // URID n is m_uris[n - 1]
  LV2_URID_Map m_map{};
  int32_t m_block_lengths[2] = {1, static_cast<int32_t>(kMaxRun)};
  std::vector<LV2_Options_Option> m_options;
};
