#include "RenderCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "ChannelRenderer.h"
#include "CrashGuard.h"
#include "EscapedText.h"
#include "FileIdentity.h"
#include "InterruptCleanup.h"
#include "ModhostError.h"
#include "ModuleFile.h"
#include "ModuleLibrary.h"
#include "ModuleStage.h"
#include "SignalGenerator.h"
#include "SoundFileReader.h"
#include "WavWriter.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// What a render's samples add up to, gathered slice by slice.
struct SoundStats {
  double peak = 0.0;  // of the finite samples
  int64_t nan = 0;
  int64_t inf = 0;
  // Kept apart from the peak, because a peak of 0 also fits a sound that holds nothing but NaN. It
  // starts true, so a sound without samples counts as zero.
  bool all_zero = true;

  void Add(const AudioBuffer& audio) {
    for (const auto& channel : audio.channels) {
      for (float v : channel) {
        nan += std::isnan(v) ? 1 : 0;
        inf += std::isinf(v) ? 1 : 0;
        // Negative zero compares equal to zero and keeps the flag; NaN compares unequal and clears
        // it.
        all_zero = all_zero && v == 0.0f;
        // NaN and infinity are left out, as a single infinite sample would otherwise hide the
        // level of all the others.
        if (std::isfinite(v)) peak = std::max(peak, static_cast<double>(std::fabs(v)));
      }
    }
  }
  int64_t NonFinite() const { return nan + inf; }

  // The peak of the finite samples; a sound with NaN or infinity in it is
  // never called silent.
  std::string PeakText() const {
    char text[96];
    if (peak <= 0.0) {
      std::snprintf(text, sizeof text, NonFinite() > 0 ? "no finite signal" : "silent");
    } else {
      // Values far beyond full scale in the short form, whole.
      const char* format = peak < 1e6 ? "%.3f (%.1f dBFS, %.2f V)" : "%.4g (%.1f dBFS, %.4g V)";
      std::snprintf(text, sizeof text, format, peak, 20.0 * std::log10(peak), peak * 10.0);
    }
    std::string shown = text;
    if (NonFinite() > 0) {
      shown += " and " + std::to_string(nan) + " NaN, " + std::to_string(inf) + " infinite samples";
    }
    return shown;
  }
};

// Whether the output is the input bit for bit, followed by silence (the tail),
// checked slice by slice.
class CopyCheck {
 public:
  void Add(const AudioBuffer& in, const AudioBuffer& out) {
    if (!m_copy) return;
    // An input slice with no channels at all is let through: nothing is compared then, and the
    // output must be zero throughout to keep the verdict.
    if (in.ChannelCount() != 0 && in.ChannelCount() != out.ChannelCount()) {
      m_copy = false;
      return;
    }
    for (int32_t c = 0; c < out.ChannelCount() && m_copy; ++c) {
      const std::vector<float>& o = out.channels[c];
      const size_t have = c < in.ChannelCount() ? std::min(in.channels[c].size(), o.size()) : 0;
      // Bytes are compared, not float values, so NaN with the same bits counts as equal, while 0
      // and -0 count as different.
      if (have > 0 && std::memcmp(in.channels[c].data(), o.data(), have * sizeof(float)) != 0) {
        m_copy = false;
      }
      // Samples beyond the input's end must be zero: with 600 input and 1024 output samples, the
      // last 424 are tested here.
      for (size_t n = have; n < o.size() && m_copy; ++n) m_copy = o[n] == 0.0f;
    }
  }
  bool IsCopy() const { return m_copy; }

 private:
  // Once false it stays false, which lets Add return early for the remaining slices. It starts
  // true, so callers must not read a verdict before slices were added.
  bool m_copy = true;
};

// A bar on stderr, drawn only on a terminal and only once the render has taken
// a second, so that short renders and logs stay clean.
class ProgressBar {
 public:
  explicit ProgressBar(bool quiet) : m_start(std::chrono::steady_clock::now()) {
#if defined(_WIN32)
    m_terminal = false;
#else
    // Descriptor 2 is standard error, the stream the bar is drawn on.
    m_terminal = !quiet && isatty(2) != 0;
#endif
  }
  void Show(int64_t done, int64_t total) {
    if (!m_terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_start < std::chrono::seconds(1)) return;
    // Redraws are held to about ten a second, but a call with done equal to total gets through, so
    // that the bar can reach 100%.
    if (m_drawn && now - m_last < std::chrono::milliseconds(100) && done < total) return;
    m_last = now;
    m_drawn = true;
    const int width = 40;
    // With 512 of 2048 frames done, 10 of the 40 marks are filled. The divisor is at least 1, so
    // an empty render does not divide by zero. Callers must keep done between 0 and total, since
    // both parts of the bar are used as string lengths.
    const int filled = static_cast<int>(width * done / std::max<int64_t>(total, 1));
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(),
                 static_cast<int>(100 * done / std::max<int64_t>(total, 1)));
    std::fflush(stderr);
  }
  // Wipes the bar when it goes out of scope, also when an exception ends the render. The drawn
  // line takes 47 columns (40 marks, two brackets, a blank and four for the percentage), which the
  // 48 blanks cover; the last return leaves the cursor at the start of the line.
  ~ProgressBar() {
    if (m_drawn) std::fprintf(stderr, "\r%s\r", std::string(48, ' ').c_str());
  }

 private:
  std::chrono::steady_clock::time_point m_start, m_last;
  bool m_terminal = false;
  bool m_drawn = false;
};

// The render's settings, read and checked before any file is touched.
struct RenderOptions {
  std::string module_path;
  std::string out_path;
  int bits = 32;
  int32_t block = 1024;
  double tail_seconds = 0.0;
  double amplitude = 0.5;
  SignalGenerator generator{SignalGenerator::Kind::kSine};
  double seconds = 2.0;
  double signal_rate = 44100.0;
  int32_t signal_channels = 1;
  uint64_t seed = 1;
  bool quiet = false;
};

RenderOptions ReadOptions(const CommandLine& args) {
  RenderOptions o;
  o.module_path = args.Positional()[0];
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
  o.bits = static_cast<int>(args.Integer("bits", 32, 1, 64));
  if (o.bits != 16 && o.bits != 24 && o.bits != 32) {
    throw ModhostError(ModhostError::kUsage,
                       "--bits: " + args.Value("bits") + " is none of 16, 24, 32");
  }
  o.block = static_cast<int32_t>(args.Integer("block", 1024, 1, 1 << 20));
  o.tail_seconds = args.Number("tail", 0.0, 0.0, 3600.0);
  o.amplitude = args.Number("amplitude", 0.5, -1e30, 1e30);
  o.generator = SignalGenerator::Parse(args.Value("signal", "sine:440"));
  o.seconds = args.Number("time", 2.0, 0.0, 24 * 3600.0);
  // A WAV header holds whole Hz: a fractional rate would run the module at
  // one rate and label the file with another.
  o.signal_rate = static_cast<double>(args.Integer("rate", 44100, 1, 10000000));
  o.signal_channels = static_cast<int32_t>(args.Integer("channels", 1, 1, 64));
  o.seed = static_cast<uint64_t>(args.Integer("seed", 1, 0, 1LL << 53));
  o.out_path = args.Value("output");
  o.quiet = args.Has("quiet");
  FileIdentity::RefuseOverwrite(
      o.out_path, {{"the input", args.Value("input")}, {"the module", o.module_path}});
  return o;
}

// A line of render's own on stderr: a warning or a note.
void Tell(const std::string& message) {
  std::cerr << CommandLine::ErrorLine("render", message) << "\n";
}

// The sound file (its warning and note on stderr), cut to --time, or the
// built-in signal; `source` names it.
std::unique_ptr<AudioSource> OpenInput(const CommandLine& args, const RenderOptions& o,
                                       std::string& source) {
  if (!args.Has("input")) {
    source = o.generator.Describe();
    return o.generator.Open(o.signal_rate, o.seconds, o.signal_channels, o.amplitude, o.seed);
  }
  auto reader = std::make_unique<SoundFileReader>(args.Value("input"));
  source = args.Value("input");
  if (!reader->Warning().empty()) {
    Tell("warning: " + EscapedText::Printable(source + ": " + reader->Warning()));
  }
  if (!reader->Note().empty() && !o.quiet) {
    Tell("note: " + EscapedText::Printable(source + ": " + reader->Note()));
  }
  std::unique_ptr<AudioSource> input = std::move(reader);
  if (args.Has("time")) input->Cut(std::llround(o.seconds * input->SampleRate()));
  return input;
}

// What a render measured, for the warnings and the summary line.
struct RenderTally {
  SoundStats in, out;
  CopyCheck copy;
  int64_t tail = 0;
  int64_t frames = 0;
  double wall = 0.0;  // seconds the render took
};

// Renders the input through the module into the writer, slice by slice.
void Stream(ChannelRenderer& renderer, AudioSource& input, WavWriter& writer, bool quiet,
            RenderTally& tally) {
  const auto start = std::chrono::steady_clock::now();
  {
    ProgressBar bar(quiet);
    renderer.Render(
        input, tally.tail,
        [&](const AudioBuffer& in, const AudioBuffer& rendered) {
          tally.in.Add(in);
          tally.out.Add(rendered);
          tally.copy.Add(in, rendered);
          writer.Write(rendered);
        },
        [&bar](int64_t done, int64_t total) { bar.Show(done, total); });
  }
  tally.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Warnings about the module's conduct and its output, before the file is finished.
void WarnOfOutput(const ChannelRenderer& renderer, const SoundStats& out_stats) {
  if (!renderer.Violations().empty()) {
    Tell("warning: the module broke the host contract " +
         std::to_string(renderer.Violations().size()) + " times; first " +
         renderer.Violations().front());
  }
  if (out_stats.NonFinite() > 0) {
    Tell("warning: " + std::to_string(out_stats.nan) + " output samples are NaN and " +
         std::to_string(out_stats.inf) + " infinite");
  }
}

// Warnings about what the file could not hold, once it is finished.
void WarnOfFile(int bits, int64_t writer_clipped, const SoundStats& out_stats) {
  // The writer counts NaN apart; infinity is clipped to full scale like any
  // sample beyond it, but named as what it is.
  const int64_t clipped = writer_clipped - (bits < 32 ? out_stats.inf : 0);
  if (bits < 32 && out_stats.NonFinite() > 0) {
    Tell("warning: a " + std::to_string(bits) + "-bit file holds no NaN or infinity: " +
         std::to_string(out_stats.nan) + " NaN samples written as 0, " +
         std::to_string(out_stats.inf) + " infinite ones as full scale");
  }
  if (clipped > 0) {
    Tell("warning: " + std::to_string(clipped) + " samples clipped at " + std::to_string(bits) +
         "-bit full scale");
  }
}

// The summary line: what went through what into where, the peaks, the speed,
// and a note when the output is silent or a plain copy of the input.
std::string SummaryLine(const RenderOptions& o, const std::string& source,
                        const std::string& module_name, const ChannelRenderer& renderer,
                        const HostOptions& host, int32_t channels, const RenderTally& tally) {
  // The realtime factor counts each second of sound once, however many
  // channels (objects) it has.
  const double out_seconds = static_cast<double>(tally.frames) / host.sample_rate;
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%.3f s, %d ch, %.0f Hz, block %d", out_seconds, channels,
                static_cast<double>(host.sample_rate), o.block);
  char speed[64];
  std::snprintf(speed, sizeof speed, "%.1fx realtime",
                tally.wall > 0.0 ? out_seconds / tally.wall : 0.0);
  std::string line = "rendered " + EscapedText::Printable(source) + ": " + numbers + ", through " +
                     EscapedText::Printable(module_name) + " (" +
                     EscapedText::Printable(renderer.Settings().Describe()) + ") into " +
                     EscapedText::Printable(o.out_path) + "; peak in " + tally.in.PeakText() +
                     ", out " + tally.out.PeakText() + "; " + speed;
  for (const std::string& note : renderer.Settings().Notes()) {
    line += "; " + EscapedText::Printable(note);
  }
  const std::string defaults = renderer.Settings().DefaultLists(renderer.Pins());
  const std::string left = defaults.empty() ? "" : " (left at defaults: " + defaults + ")";
  if (tally.out.NonFinite() == 0 && tally.out.all_zero && !tally.in.all_zero) {
    line += "; the output is silent" + EscapedText::Printable(left);
    // A module may sound only after a delay (pre-delay, a long window).
    if (tally.tail == 0) {
      line += "; sound delayed past the input's end needs --tail SECONDS";
    }
  } else if (renderer.InputPin() >= 0 && tally.copy.IsCopy()) {
    line += "; the output is a plain copy of the input" + EscapedText::Printable(left);
  }
  return line;
}

}  // namespace

// The table is built on the first call and kept, so the returned reference stays valid. Its long
// option names are the keys that Run looks up, so renaming one means changing Run too.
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
      "PIN is a host index from `modhost info`, a label (\"Pitch Shift\") or a short name: a\n"
      "word of the label or its trailing words, in any case (\"Pre-Delay\", \"Gate\", \"Mono\n"
      "Mode\"); a name that fits several pins is an error. VALUE is in the units the host\n"
      "shows: volts (Pitch Shift=7 is 7 semitones in Semitone mode, Pre-Delay=250 is 250 ms,\n"
      "Limit=5 is 5 V), or a list item's text or value (System=A, Active=ON, Mode=Limit).\n"
      "A..B streams a ramp from A to B volts over the render. A value beyond a pin's slider\n"
      "range is used as given (a connected control may go there too) and the summary says\n"
      "so; nan, inf and hex values need --allow-nonfinite. Each pin is given once. WAV\n"
      "samples are stored values: 1.0 in the file is 10 V on a pin.\n"
      "\n"
      "The render streams: only a slice of the audio is held at a time. A new or regular\n"
      "output file is written under a temporary name beside it and renamed when complete\n"
      "(a replaced file keeps its permissions; a symbolic link is followed to its target;\n"
      "a file with other hard links is rewritten in place once the render is done). -o -\n"
      "(standard output), a FIFO or a device is written straight through. A progress bar\n"
      "appears on stderr when it is a terminal and the render takes over a second; a\n"
      "summary line (peaks, realtime factor) ends the render, on stderr with -o -, with a\n"
      "note when the output is silent or a plain copy of the input. -q prints neither bar\n"
      "nor summary.",
      1,
      1,
      {
          {"output", 'o', "OUT.wav", "the WAV file to write, - for standard output (required)"},
          {"input", 'i', "IN.wav", "the sound file to render (any format libsndfile reads)"},
          {"signal", 0, "KIND",
           std::string("built-in input instead of -i: ") + SignalGenerator::Names() +
               " (default sine:440)"},
          {"param", 'p', "PIN=VALUE", "set a pin, A..B for a ramp", true},
          {"rate", 'r', "RATE",
           "sample rate of the built-in signal, whole Hz as a WAV stores it (default 44100)"},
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
          {"allow-nonfinite", 0, "", "take nan, inf and hex floats as pin values (for testing)"},
          {"quiet", 'q', "", "print no progress bar and no summary line"},
      }};
  return syntax;
}

int RenderCommand::Run(const CommandLine& args) {
  const RenderOptions options = ReadOptions(args);
  ModuleFile::Check(options.module_path, "render");
  const CrashGuard guard("render", options.module_path);
  // A crash inside the module leaves no half-written temporary file behind.
  CrashGuard::SetCleanup(&InterruptCleanup::RemoveAll);
  ModuleStage::Set("load");
  ModuleLibrary library(options.module_path);
  ModuleStage::Set("describe");
  const ModuleProperties properties = library.Describe();

  std::string source;
  const std::unique_ptr<AudioSource> input = OpenInput(args, options, source);
  HostOptions host;
  host.sample_rate = static_cast<float>(input->SampleRate());
  host.block_size = options.block;
  ChannelRenderer renderer(library, host, args.Values("param"), args.Value("input-pin"),
                           args.Has("allow-nonfinite"));
  RenderTally tally;
  tally.tail = std::llround(options.tail_seconds * input->SampleRate());
  tally.frames = input->Frames() + tally.tail;
  const int32_t channels = input->ChannelCount();

  // Opened once the settings are known to be good, before the render starts.
  WavWriter writer(options.out_path, host.sample_rate, channels, options.bits, tally.frames);
  // With the WAV on standard output, nothing else may go there.
  std::ostream& out = writer.Output().IsStandardOutput() ? std::cerr : std::cout;

  ModuleStage::Set("process");
  Stream(renderer, *input, writer, options.quiet, tally);
  WarnOfOutput(renderer, tally.out);
  writer.Finish();
  WarnOfFile(options.bits, writer.Clipped(), tally.out);
  if (!options.quiet) {
    out << SummaryLine(options, source, properties.name, renderer, host, channels, tally) << "\n";
  }
  std::cout.flush();
  ModuleStage::Set("close");
  return 0;
}
