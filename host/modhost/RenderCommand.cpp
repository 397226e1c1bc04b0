#include "RenderCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "ChannelRenderer.h"
#include "ModhostError.h"
#include "ModuleLibrary.h"
#include "SignalGenerator.h"
#include "SoundFileReader.h"
#include "WavWriter.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

double Peak(const AudioBuffer& audio) {
  double peak = 0.0;
  for (const auto& channel : audio.channels) {
    for (float v : channel) {
      if (std::isnan(v)) continue;
      peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
  }
  return peak;
}

std::string PeakText(double peak) {
  char text[64];
  if (peak <= 0.0) {
    std::snprintf(text, sizeof text, "silent");
  } else {
    std::snprintf(text, sizeof text, "%.3f (%.1f dBFS, %.2f V)", peak, 20.0 * std::log10(peak),
                  peak * 10.0);
  }
  return text;
}

int64_t CountNonFinite(const AudioBuffer& audio) {
  int64_t n = 0;
  for (const auto& channel : audio.channels) {
    for (float v : channel) n += std::isfinite(v) ? 0 : 1;
  }
  return n;
}

// A bar on stderr, drawn only on a terminal and only once the render has taken
// a second, so that short renders and logs stay clean.
class ProgressBar {
 public:
  ProgressBar() : m_start(std::chrono::steady_clock::now()) {
#if defined(_WIN32)
    m_terminal = false;
#else
    m_terminal = isatty(2) != 0;
#endif
  }
  void Show(int64_t done, int64_t total) {
    if (!m_terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_start < std::chrono::seconds(1)) return;
    if (m_drawn && now - m_last < std::chrono::milliseconds(100) && done < total) return;
    m_last = now;
    m_drawn = true;
    const int width = 40;
    const int filled = static_cast<int>(width * done / std::max<int64_t>(total, 1));
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(),
                 static_cast<int>(100 * done / std::max<int64_t>(total, 1)));
    std::fflush(stderr);
  }
  ~ProgressBar() {
    if (m_drawn) std::fprintf(stderr, "\r%s\r", std::string(48, ' ').c_str());
  }

 private:
  std::chrono::steady_clock::time_point m_start, m_last;
  bool m_terminal = false;
  bool m_drawn = false;
};

}  // namespace

const CommandSyntax& RenderCommand::Syntax() {
  static const CommandSyntax syntax{
      "render",
      "MODULE -o OUT.wav [-i IN.wav | --signal KIND] [-p PIN=VALUE]... [options]",
      "Render a sound file or a built-in signal through the module into a WAV.",
      "Each channel gets its own module object, driven exactly as the host drives it: pin\n"
      "statuses as events at their samples, blocks split at events, sleep honoured. The\n"
      "input streams into the module's first audio input (or --input-pin); the main output\n"
      "is written. Pins not given keep the defaults of their descriptions.\n"
      "\n"
      "PIN is a label (\"Pitch Shift\"), its short form (\"Pre-Delay\", \"Limit\", \"Gate\"; any\n"
      "case) or a host index from `modhost info`. VALUE is in the units the host shows: volts\n"
      "(Pitch Shift=7 is 7 semitones in Semitone mode, Pre-Delay=250 is 250 ms, Limit=5 is\n"
      "5 V), or a list item's text or value (System=A, Active=ON, Mode=Limit). A..B streams\n"
      "a ramp from A to B volts over the render. Values outside a pin's range are used with\n"
      "a warning. WAV samples are stored values: 1.0 in the file is 10 V on a pin.\n"
      "\n"
      "The render streams: only a slice of the audio is held at a time. A new or regular\n"
      "output file is written under a temporary name beside it and renamed when complete\n"
      "(a replaced file keeps its permissions; a symbolic link is followed to its target;\n"
      "a file with other hard links is rewritten in place once the render is done). -o -\n"
      "(standard output), a FIFO or a device is written straight through. A progress bar\n"
      "appears on stderr when it is a terminal and the render takes over a second; a\n"
      "summary line (peaks, realtime factor) ends the render, on stderr with -o -.",
      1,
      1,
      {
          {"output", 'o', "OUT.wav", "the WAV file to write, - for standard output (required)"},
          {"input", 'i', "IN.wav", "the sound file to render (any format libsndfile reads)"},
          {"signal", 0, "KIND",
           std::string("built-in input instead of -i: ") + SignalGenerator::Names() +
               " (default sine:440)"},
          {"param", 'p', "PIN=VALUE", "set a pin, A..B for a ramp", true},
          {"rate", 'r', "RATE", "sample rate of the built-in signal in Hz (default 44100)"},
          {"block", 'b', "BLOCK", "host block size in samples (default 1024)"},
          {"time", 't', "SECONDS", "length of the built-in signal (default 2); cuts an input file"},
          {"channels", 'c', "N", "channels of the built-in signal (default 1)"},
          {"amplitude", 'a', "A",
           "peak of the built-in signal as a stored value (default 0.5 = 5 V)"},
          {"seed", 0, "N", "seed of the noise signal (default 1)"},
          {"tail", 0, "SECONDS", "silence rendered after the input (default 0)"},
          {"bits", 0, "32|24|16",
           "output samples: 32-bit float (default) or integers, rounded, no dither"},
          {"input-pin", 0, "PIN", "the audio input that the input streams into"},
          {"quiet", 'q', "", "print no summary line"},
      }};
  return syntax;
}

int RenderCommand::Run(const CommandLine& args) {
  const std::string module_path = args.Positional()[0];
  if (!args.Has("output")) {
    throw ModhostError(ModhostError::kUsage, "-o OUT.wav is required");
  }
  if (args.Has("input") && args.Has("signal")) {
    throw ModhostError(ModhostError::kUsage, "--signal: give either -i IN.wav or --signal");
  }
  if (args.Has("input") && (args.Has("rate") || args.Has("channels"))) {
    throw ModhostError(
        ModhostError::kUsage,
        std::string(args.Has("rate") ? "--rate" : "--channels") + ": the input file sets it");
  }
  const int bits = static_cast<int>(args.Integer("bits", 32, 1, 64));
  if (bits != 16 && bits != 24 && bits != 32) {
    throw ModhostError(ModhostError::kUsage,
                       "--bits: " + args.Value("bits") + " is none of 16, 24, 32");
  }
  const int32_t block = static_cast<int32_t>(args.Integer("block", 1024, 1, 1 << 20));
  const double tail_seconds = args.Number("tail", 0.0, 0.0, 3600.0);
  const double amplitude = args.Number("amplitude", 0.5, -1e30, 1e30);
  const SignalGenerator generator = SignalGenerator::Parse(args.Value("signal", "sine:440"));
  const double seconds = args.Number("time", 2.0, 0.0, 24 * 3600.0);
  const double signal_rate = args.Number("rate", 44100.0, 1.0, 1e7);
  const int32_t signal_channels = static_cast<int32_t>(args.Integer("channels", 1, 1, 64));
  const uint64_t seed = static_cast<uint64_t>(args.Integer("seed", 1, 0, 1LL << 53));

  ModuleLibrary library(module_path);
  const ModuleProperties properties = library.Describe();

  std::unique_ptr<AudioSource> input;
  std::string source;
  if (args.Has("input")) {
    input = std::make_unique<SoundFileReader>(args.Value("input"));
    source = args.Value("input");
    if (args.Has("time")) input->Cut(std::llround(seconds * input->SampleRate()));
  } else {
    input = generator.Open(signal_rate, seconds, signal_channels, amplitude, seed);
    source = generator.Describe();
  }

  HostOptions options;
  options.sample_rate = static_cast<float>(input->SampleRate());
  options.block_size = block;
  ChannelRenderer renderer(library, options, args.Values("param"), args.Value("input-pin"));
  for (const std::string& warning : renderer.Settings().Warnings()) {
    std::cerr << CommandLine::ErrorLine("render", warning) << "\n";
  }
  const int64_t tail = std::llround(tail_seconds * input->SampleRate());
  const int64_t frames = input->Frames() + tail;
  const int32_t channels = input->ChannelCount();

  // Opened once the settings are known to be good, before the render starts.
  const std::string out_path = args.Value("output");
  WavWriter writer(out_path, options.sample_rate, channels, bits, frames);
  // With the WAV on standard output, nothing else may go there.
  std::ostream& out = writer.Output().IsStandardOutput() ? std::cerr : std::cout;

  const auto start = std::chrono::steady_clock::now();
  double in_peak = 0.0, out_peak = 0.0;
  int64_t non_finite = 0;
  {
    ProgressBar bar;
    renderer.Render(
        *input, tail,
        [&](const AudioBuffer& in, const AudioBuffer& rendered) {
          in_peak = std::max(in_peak, Peak(in));
          out_peak = std::max(out_peak, Peak(rendered));
          non_finite += CountNonFinite(rendered);
          writer.Write(rendered);
        },
        [&bar](int64_t done, int64_t total) { bar.Show(done, total); });
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!renderer.Violations().empty()) {
    std::cerr << CommandLine::ErrorLine("render", "warning: the module broke the host contract " +
                                                      std::to_string(renderer.Violations().size()) +
                                                      " times; first " +
                                                      renderer.Violations().front())
              << "\n";
  }
  if (non_finite > 0) {
    std::cerr << CommandLine::ErrorLine("render", "warning: " + std::to_string(non_finite) +
                                                      " output samples are NaN or infinite")
              << "\n";
  }
  writer.Finish();
  const int64_t clipped = writer.Clipped() + writer.NanSamples();
  if (clipped > 0) {
    std::cerr << CommandLine::ErrorLine("render", "warning: " + std::to_string(clipped) +
                                                      " samples clipped at " +
                                                      std::to_string(bits) + "-bit full scale")
              << "\n";
  }
  if (!args.Has("quiet")) {
    char line[512];
    const double out_seconds = static_cast<double>(frames) / options.sample_rate;
    const double audio_seconds = out_seconds * channels;
    std::snprintf(line, sizeof line,
                  "rendered %s: %.3f s, %d ch, %.0f Hz, block %d, through %s (%s) into %s; "
                  "peak in %s, out %s; %.1fx realtime",
                  source.c_str(), out_seconds, channels, static_cast<double>(options.sample_rate),
                  block, properties.name, renderer.Settings().Describe().c_str(), out_path.c_str(),
                  PeakText(in_peak).c_str(), PeakText(out_peak).c_str(),
                  wall > 0.0 ? audio_seconds / wall : 0.0);
    out << line << "\n";
  }
  return 0;
}
