// Feeds a JACK client (jalv running one of the CV plug-ins) and records it:
//
//   lv2_jack_probe limiter|shifter CLIENT SECONDS
//
// A feeding client plays a 441 Hz sine at 8 V peak into CLIENT:in and, for
// the limiter, a limit ramp from 0 to 1.0 stored (10 V) every second into
// CLIENT:limit; a recording client takes CLIENT:out. Every value is a
// function of the JACK frame time, so each recorded block says which input
// it came from. The limiter's blocks are checked sample for sample against
// the curve's formula; the shifter's must be finite and not silent. Blocks
// JACK dropped (gaps in the recorded frame times) are counted and reported,
// the others compared. Exit 0 when every block got matches.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

float Signal(uint64_t t) {
  return static_cast<float>(0.8 * std::sin(2.0 * kPi * static_cast<double>(t % 100) / 100.0));
}

float Limit(uint64_t t, uint32_t rate) {
  return static_cast<float>(static_cast<double>(t % rate) / rate);
}

// The limiter's curve as its definition gives it: e = 10 (|x| - L) and, above
// the limit, L + 0.1 e / (e + 1) with x's sign, in double, rounded once.
float Curve(float x, float limit) {
  const double l = limit;
  const double e = 10.0 * (std::fabs(static_cast<double>(x)) - l);
  if (!(e > 0.0)) return x;
  const float y = static_cast<float>(l + static_cast<double>(0.1f) * e / (e + 1.0));
  return std::signbit(x) ? -y : y;
}

struct Block {
  uint64_t time;
  uint32_t frames;
  uint32_t first;  // index of its first sample in the recording
};

struct Probe {
  jack_client_t* feeder = nullptr;
  jack_client_t* recorder = nullptr;
  jack_port_t* audio = nullptr;
  jack_port_t* limit = nullptr;
  jack_port_t* out = nullptr;
  uint32_t rate = 0;
  std::atomic<uint64_t> record_from{UINT64_MAX};
  // Filled by the recorder's callback only, up to their capacity.
  std::vector<float> samples;
  std::vector<Block> blocks;
  std::atomic<size_t> sample_count{0};
  std::atomic<size_t> block_count{0};
};

int Feed(jack_nframes_t n, void* arg) {
  Probe& p = *static_cast<Probe*>(arg);
  const uint64_t t0 = jack_last_frame_time(p.feeder);
  float* audio = static_cast<float*>(jack_port_get_buffer(p.audio, n));
  float* limit =
      p.limit != nullptr ? static_cast<float*>(jack_port_get_buffer(p.limit, n)) : nullptr;
  for (jack_nframes_t i = 0; i < n; ++i) {
    audio[i] = Signal(t0 + i);
    if (limit != nullptr) limit[i] = Limit(t0 + i, p.rate);
  }
  return 0;
}

int Record(jack_nframes_t n, void* arg) {
  Probe& p = *static_cast<Probe*>(arg);
  const uint64_t t0 = jack_last_frame_time(p.recorder);
  if (t0 < p.record_from.load()) return 0;
  const size_t have = p.sample_count.load();
  const size_t blocks = p.block_count.load();
  if (have + n > p.samples.size() || blocks == p.blocks.size()) return 0;
  const float* out = static_cast<const float*>(jack_port_get_buffer(p.out, n));
  std::memcpy(p.samples.data() + have, out, n * sizeof(float));
  p.blocks[blocks] = {t0, n, static_cast<uint32_t>(have)};
  p.sample_count.store(have + n);
  p.block_count.store(blocks + 1);
  return 0;
}

// jalv registers its ports one by one and activates after: a connection is
// tried again until both ends take it.
bool Connect(jack_client_t* client, const std::string& from, const std::string& to) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (jack_connect(client, from.c_str(), to.c_str()) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "lv2_jack_probe: cannot connect %s to %s\n", from.c_str(), to.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The delay (0 or a few periods) that makes the first block match, or -1.
int64_t FindDelay(const Probe& p, const Block& b, uint32_t period, bool limiter) {
  for (int64_t d = 0; d <= 4 * static_cast<int64_t>(period); d += period) {
    bool all = true;
    for (uint32_t i = 0; i < b.frames && all; ++i) {
      const uint64_t t = b.time + i - d;
      const float want = limiter ? Curve(Signal(t), Limit(t, p.rate)) : 0.0f;
      all = std::memcmp(&want, &p.samples[b.first + i], sizeof want) == 0;
    }
    if (all) return d;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "limiter" && std::string(argv[1]) != "shifter")) {
    std::fprintf(stderr, "usage: lv2_jack_probe limiter|shifter CLIENT SECONDS\n");
    return 2;
  }
  const bool limiter = std::string(argv[1]) == "limiter";
  const std::string client = argv[2];
  const double seconds = std::atof(argv[3]);
  Probe p;
  jack_status_t status;
  p.feeder = jack_client_open("lv2probe-feed", JackNoStartServer, &status);
  p.recorder = jack_client_open("lv2probe-record", JackNoStartServer, &status);
  if (p.feeder == nullptr || p.recorder == nullptr) {
    std::fprintf(stderr, "lv2_jack_probe: no JACK server to join (status 0x%x)\n", status);
    return 1;
  }
  p.rate = jack_get_sample_rate(p.feeder);
  const uint32_t period = jack_get_buffer_size(p.feeder);
  const size_t frames = static_cast<size_t>(seconds * p.rate);
  p.samples.resize(frames + period);
  p.blocks.resize(frames / period + 2);
  p.audio = jack_port_register(p.feeder, "audio", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (limiter) {
    p.limit = jack_port_register(p.feeder, "limit", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  p.out = jack_port_register(p.recorder, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(p.feeder, Feed, &p);
  jack_set_process_callback(p.recorder, Record, &p);
  if (jack_activate(p.feeder) != 0 || jack_activate(p.recorder) != 0) return 1;
  // jalv registers its ports one by one once the plug-in runs: wait for each
  // port the probe connects to.
  std::vector<std::string> ports = {client + ":in", client + ":out"};
  if (limiter) ports.push_back(client + ":limit");
  const auto started = std::chrono::steady_clock::now();
  for (const std::string& port : ports) {
    while (jack_port_by_name(p.feeder, port.c_str()) == nullptr) {
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
        std::fprintf(stderr, "lv2_jack_probe: no port %s\n", port.c_str());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool ok = Connect(p.feeder, "lv2probe-feed:audio", client + ":in") &&
            (!limiter || Connect(p.feeder, "lv2probe-feed:limit", client + ":limit")) &&
            Connect(p.recorder, client + ":out", "lv2probe-record:out");
  if (!ok) return 1;
  // A few periods after the connections, every block carries the feed.
  p.record_from.store(jack_frame_time(p.recorder) + 8 * period);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (p.sample_count.load() < frames && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  jack_deactivate(p.recorder);
  jack_deactivate(p.feeder);
  const size_t blocks = p.block_count.load();
  jack_client_close(p.recorder);
  jack_client_close(p.feeder);
  if (blocks < 2) {
    std::printf("FAIL: %zu blocks recorded\n", blocks);
    return 1;
  }
  const uint64_t span = p.blocks[blocks - 1].time + p.blocks[blocks - 1].frames - p.blocks[0].time;
  size_t dropped = 0;
  for (size_t k = 1; k < blocks; ++k) {
    dropped += (p.blocks[k].time - p.blocks[k - 1].time) / period - 1;
  }
  size_t bad = 0;
  if (limiter) {
    const int64_t d = FindDelay(p, p.blocks[0], period, true);
    for (size_t k = 0; k < blocks; ++k) {
      const Block& b = p.blocks[k];
      for (uint32_t i = 0; i < b.frames; ++i) {
        const uint64_t t = b.time + i - (d < 0 ? 0 : d);
        const float want = Curve(Signal(t), Limit(t, p.rate));
        const float got = p.samples[b.first + i];
        if (std::memcmp(&want, &got, sizeof want) != 0) {
          if (bad++ < 5) {
            std::printf("  frame %llu: the curve gives %.9g at x %.9g, limit %.9g; jalv %.9g\n",
                        static_cast<unsigned long long>(b.time + i), want, Signal(t),
                        Limit(t, p.rate), got);
          }
        }
      }
    }
    std::printf(
        "%s: %zu blocks of %u frames got over %llu frames (delay %lld), %zu dropped, "
        "%zu samples off the curve\n",
        bad == 0 ? "ok" : "FAIL", blocks, period, static_cast<unsigned long long>(span),
        static_cast<long long>(d), dropped, bad);
  } else {
    float peak = 0.0f;
    for (size_t i = 0; i < p.sample_count.load(); ++i) {
      const float v = p.samples[i];
      if (!std::isfinite(v)) ++bad;
      peak = std::fmax(peak, std::fabs(v));
    }
    if (!(peak > 0.01f)) ++bad;
    std::printf("%s: %zu blocks of %u frames got, %zu dropped, peak %.3f, %zu not finite\n",
                bad == 0 ? "ok" : "FAIL", blocks, period, dropped, peak, bad);
  }
  return bad == 0 ? 0 : 1;
}
