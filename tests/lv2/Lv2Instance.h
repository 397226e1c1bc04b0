// A small LV2 host over lilv for the cases the command-line hosts cannot
// drive: any run length, run(0), in place, several rates in one process,
// deactivate and activate mid-stream, non-numbers on any port. It loads the
// bundle at SE_LV2_BUNDLE (the build's) and no other.
#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <string>
#include <vector>

class Lv2Instance {
 public:
  static constexpr uint32_t kMaxRun = 8192;

  // Instantiated and activated; every port connected, controls at their defaults.
  Lv2Instance(const std::string& uri, double sample_rate);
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
  bool IsInput(uint32_t port) const;  // an input that is no audio
  bool IsCv(uint32_t port) const { return m_kind[port] == 3; }
  // What an input that is no audio carries now.
  float Value(uint32_t port) const { return m_controls[port]; }

 private:
  uint32_t Index(const std::string& symbol) const;
  void ConnectAll();

  const LilvPlugin* m_plugin = nullptr;
  LilvInstance* m_instance = nullptr;
  uint32_t m_port_count = 0;
  std::vector<int> m_kind;                    // 0 audio in, 1 audio out, 2 control, 3 cv
  std::vector<float> m_controls;              // one per port
  std::vector<std::vector<float>> m_buffers;  // audio and CV ports
  std::vector<bool> m_unconnected;
  bool m_active = false;
};
