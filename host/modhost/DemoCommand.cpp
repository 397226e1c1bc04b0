/*
 * Renders a generated phrase through two module libraries and writes the dry and processed audio
 * as WAV files, with spectrograms where sox works. Run checks and loads both libraries before it
 * creates the output folder, renders everything in memory, then writes and reports each buffer in
 * one loop. A missing module file or an unusable folder throws ModhostError, while sox failures
 * only change the printed text.
 */
#include "DemoCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ChannelRenderer.h"
#include "EscapedText.h"
#include "ExecutableFolder.h"
#include "ModhostError.h"
#include "ModuleFiles.h"
#include "ModuleLibrary.h"
#include "SignalGenerator.h"
#include "WavFile.h"

namespace {

void MakeFolder(const std::string& folder) {
  std::string partial;
  size_t at = 0;
  while (at != std::string::npos) {
    // Searching from at + 1 skips a leading slash: "/tmp/x" yields "/tmp", then the whole "/tmp/x"
    // once no further slash is found.
    at = folder.find('/', at + 1);
    partial = folder.substr(0, at);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
      throw ModhostError(ModhostError::kOutput, partial + ": " + std::strerror(errno));
    }
  }
  // mkdir also gives EEXIST for a plain file, so the end result is checked; an empty name fails
  // here too.
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw ModhostError(ModhostError::kOutput, folder + ": not a folder");
  }
}

std::string Quoted(const std::string& text) {
  // The shell allows no escape inside single quotes, so each quote closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool HaveSox() {
  return std::system("sox --version >/dev/null 2>&1") == 0;
}

// The largest absolute sample over all channels, 0 for an empty buffer.
double Peak(const AudioBuffer& audio) {
  double peak = 0.0;
  for (const auto& channel : audio.channels) {
    for (float v : channel) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  }
  return peak;
}

}  // namespace

const CommandSyntax& DemoCommand::Syntax() {
  // CommandLine keeps a reference to its syntax, so the table is static and outlives the parsers
  // that use it.
  static const CommandSyntax syntax{
      "demo",
      "[DIR] [--modules DIR]",
      "Render the built-in demo through shifter and Module into DIR (demo-output/).",
      "Builds a short musical phrase (4 s at 44100 Hz) and renders it through shifter with\n"
      "Pitch Shift=7 (semitones), System=A, Wave Quality=High, Active=ON; then a hot copy\n"
      "of it (peaks at 8 V) through Module with Mode=Limit, Limit=2 (volts). Writes the\n"
      "inputs and outputs as WAV files and, when sox is installed, a spectrogram PNG of\n"
      "each (sox's spectrogram effect), and prints what it wrote. The module libraries\n"
      "are looked for next to the modhost executable, or in --modules DIR.",
      0,
      1,
      {
          {"modules", 'm', "DIR",
           std::string("folder holding ") + kShifterFile + " and " + kLimiterFile +
               " (default: modhost's own)"},
      }};
  return syntax;
}

int DemoCommand::Run(const CommandLine& args) {
  const std::string out_dir = args.Positional().empty() ? "demo-output" : args.Positional()[0];
  const std::string modules = args.Value("modules", ExecutableFolder());
  const std::string shifter_path = modules + "/" + kShifterFile;
  const std::string limiter_path = modules + "/" + kLimiterFile;
  // Checked ahead of loading, so a missing file gives the build hint and leaves no output folder
  // behind.
  for (const std::string& path : {shifter_path, limiter_path}) {
    if (access(path.c_str(), R_OK) != 0) {
      throw ModhostError(ModhostError::kModule,
                         path + ": not found (build the modules, or give --modules DIR)");
    }
  }
  ModuleLibrary shifter(shifter_path);
  ModuleLibrary limiter(limiter_path);
  MakeFolder(out_dir);

  const double rate = 44100.0;
  const SignalGenerator music(SignalGenerator::Kind::kMusic);
  const AudioBuffer phrase = music.Make(rate, 4.0, 1, 0.5);
  const AudioBuffer hot = music.Make(rate, 4.0, 1, 0.8);

  HostOptions options;
  options.sample_rate = static_cast<float>(rate);
  ChannelRenderer shift(shifter, options,
                        {"Pitch Shift=7", "System=A", "Wave Quality=High", "Active=ON"});
  ChannelRenderer limit(limiter, options, {"Mode=Limit", "Limit=2"});
  // The second argument comes to 0.2 * 44100 = 8820, a fifth of a second in samples; the limiter
  // gets 0.
  const AudioBuffer shifted = shift.Render(phrase, static_cast<int64_t>(0.2 * rate));
  const AudioBuffer limited = limit.Render(hot, 0);

  struct Output {
    std::string name;
    const AudioBuffer* audio;
    std::string what;
  };
  // The entries point at the local buffers, which must stay alive and in place until the loop
  // ends.
  const std::vector<Output> outputs = {
      {"input", &phrase, "the phrase, peaks at 5 V"},
      {"shifter-up7", &shifted, "through shifter: " + shift.Settings().Describe()},
      {"hot-input", &hot, "the phrase, hot: peaks at 8 V"},
      {"limiter-2V", &limited, "through Module: " + limit.Settings().Describe()},
  };
  const bool sox = HaveSox();
  std::cout << "demo: wrote into " << EscapedText::Printable(out_dir) << "/\n";
  for (const Output& o : outputs) {
    const std::string wav = out_dir + "/" + o.name + ".wav";
    WavFile::Write(wav, *o.audio, 32);
    char peak[64];
    // A sample of 1.0 is shown as 10 V, so a peak of 0.5 prints as 5.00 V.
    std::snprintf(peak, sizeof peak, "peak %.2f V", Peak(*o.audio) * 10.0);
    std::cout << "  " << EscapedText::Printable(wav) << "  " << o.what << " (" << peak << ")\n";
    if (!sox) continue;
    const std::string png = out_dir + "/" + o.name + ".png";
    // The title and both paths go through a shell, hence Quoted; Printable is for what the
    // terminal shows, not for file names.
    const std::string command = "sox " + Quoted(wav) + " -n spectrogram -x 800 -y 257 -t " +
                                Quoted(o.name + ": " + o.what) + " -o " + Quoted(png) +
                                " 2>/dev/null";
    // A failed picture is reported but leaves the return value at 0, since its WAV is already
    // written.
    if (std::system(command.c_str()) == 0) {
      std::cout << "  " << EscapedText::Printable(png) << "  spectrogram\n";
    } else {
      std::cout << "  (sox could not draw " << EscapedText::Printable(png) << ")\n";
    }
  }
  if (!sox) std::cout << "sox is not installed: no spectrograms (the WAVs are complete)\n";
  return 0;
}
