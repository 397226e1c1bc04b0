// modhost render: the output is what the host library gives for the same
// settings, ramps stream, and a failed render leaves no file behind.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

#include "FloatBits.h"
#include "HostedModule.h"
#include "ModhostRun.h"
#include "ModuleFiles.h"
#include "ModuleLibrary.h"
#include "PinLookup.h"
#include "SignalGenerator.h"
#include "WavFile.h"
#include "WavWriter.h"

namespace {

// Each deliverable is rendered twice, once by the program and once here through HostedModule with
// the same input, block size and parameters. Every sample must then agree bit for bit, so a
// changed rounding or order of operations fails even when it could not be heard.
TEST(RenderCommand, GivesSampleForSampleWhatTheHostLibraryGives) {
  TempDir dir;
  AudioBuffer input = SignalGenerator(SignalGenerator::Kind::kMusic).Make(44100, 0.6, 2, 0.8);
  // The second channel gets noise in place of music, so swapped or duplicated channels cannot
  // pass. Rate and duration repeat those above, because both channels need the same number of
  // frames.
  input.channels[1] =
      SignalGenerator(SignalGenerator::Kind::kNoise).Make(44100, 0.6, 1, 0.4).channels[0];
  // The reference below is fed from memory, not from this file, so the file has to hold the
  // samples without rounding, hence 32 bits.
  WavFile::Write(dir / "in.wav", input, 32);
  for (const Deliverable& d : Deliverables()) {
    const ModhostRun run("render " + d.path + " -i " + (dir / "in.wav") + " -o " +
                         (dir / "out.wav") + " -b 256" + ParamArgs(d.params));
    ASSERT_EQ(run.code, 0) << run.output;
    const AudioBuffer got = WavFile::Read(dir / "out.wav");
    ASSERT_EQ(got.ChannelCount(), 2);
    ASSERT_EQ(got.Frames(), input.Frames());
    ASSERT_EQ(got.sample_rate, 44100.0);

    const ModuleLibrary library(d.path);
    HostOptions options;
    // This must equal the -b 256 given to the program, so that both sides run the module in blocks
    // of the same size.
    options.block_size = 256;
    for (int c = 0; c < 2; ++c) {
      // A fresh module for each channel starts without state from the other one. The comparison
      // therefore also requires that the program lets no channel influence the next.
      HostedModule module(library, options);
      for (const std::string& text : d.params) {
        // The text is split at the first '=': "Gain=1.5" gives the pin name "Gain" and the value
        // "1.5". A list pin takes the value as an item's text, any other pin as a number of volts.
        const size_t eq = text.find('=');
        const int32_t pin = PinLookup(module.Pins()).Index(text.substr(0, eq));
        const PinInfo& info = module.Pins()[pin];
        const std::string value = text.substr(eq + 1);
        if (info.IsList()) {
          module.SetList(pin, *info.ItemValue(value));
        } else {
          module.SetVolts(pin, std::stod(value));
        }
      }
      module.SetStream(0, input.channels[c].data(), input.Frames());
      std::vector<float> want(input.Frames());
      module.Run(input.Frames(), want.data());
      for (int64_t n = 0; n < input.Frames(); ++n) {
        // Comparing bit patterns also tells 0 from -0 and lets equal NaNs match, which == on
        // floats would not do.
        ASSERT_EQ(Bits(got.channels[c][n]), Bits(want[n]))
            << d.path << " channel " << c << " sample " << n;
      }
    }
  }
}

TEST(RenderCommand, RampStreamsThePinFromAToBOverTheRender) {
  TempDir dir;
  AudioBuffer one;  // 1 V throughout
  // A sample of 0.1 stands for 1 V, so a sample value is the voltage divided by 10.
  one.channels.assign(1, std::vector<float>(44100, 0.1f));
  WavFile::Write(dir / "one.wav", one, 32);
  const ModhostRun run("render ./gainmodule.so -i " + (dir / "one.wav") + " -o " +
                       (dir / "out.wav") + " -p Gain=0..2");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.Says("Gain=0..2")) << run.output;
  const AudioBuffer got = WavFile::Read(dir / "out.wav");
  const std::vector<float>& out = got.channels[0];
  ASSERT_EQ(out.size(), 44100u);
  // Out = 1 V x the gain in volts: 0 V rising to 2 V, sample by sample.
  const double last = static_cast<double>(out.size() - 1);
  for (size_t n = 0; n < out.size(); n += 97) {
    // One step of the ramp is 0.2 / 44099, about 4.5e-6, so this tolerance still catches a ramp
    // that is a single sample early or late.
    EXPECT_NEAR(out[n], 0.1 * 2.0 * n / last, 1e-6) << n;
  }
  // The stride of 97 ends at sample 44038, so the end point needs a check of its own.
  EXPECT_NEAR(out.back(), 0.2, 1e-6);
}

TEST(RenderCommand, WritesTheInputsRateAndChannelsAndRoundsSixteenBits) {
  TempDir dir;
  const ModhostRun wide(
      "render ./gainmodule.so --signal sweep -r 48000 -c 3 -t 0.2 --tail 0.1 "
      "-a 0.7 -p Gain=1.5 -o " +
      (dir / "f.wav"));
  ASSERT_EQ(wide.code, 0) << wide.output;
  EXPECT_TRUE(wide.Says("rendered sine sweep: 0.300 s, 3 ch, 48000 Hz")) << wide.output;
  const AudioBuffer f = WavFile::Read(dir / "f.wav");
  EXPECT_EQ(f.sample_rate, 48000.0);
  EXPECT_EQ(f.ChannelCount(), 3);
  // The tail adds to the signal's length: 0.2 s + 0.1 s at 48000 Hz gives 14400 frames.
  EXPECT_EQ(f.Frames(), 14400);

  // 16 bits: the float render rounded to the nearest step, clipped at full scale.
  const std::string args = "render ./gainmodule.so -p Gain=1.5 -i " + (dir / "f.wav");
  ASSERT_EQ(ModhostRun(args + " -o " + (dir / "o.wav")).code, 0);
  const ModhostRun narrow(args + " --bits 16 -o " + (dir / "s.wav"));
  ASSERT_EQ(narrow.code, 0) << narrow.output;
  EXPECT_TRUE(narrow.Says("samples clipped at 16-bit full scale")) << narrow.output;
  const AudioBuffer o = WavFile::Read(dir / "o.wav");
  const AudioBuffer s = WavFile::Read(dir / "s.wav");
  for (int c = 0; c < 3; ++c) {
    for (int64_t n = 0; n < f.Frames(); ++n) {
      const double step = std::nearbyint(o.channels[c][n] * 32768.0);
      // The 16-bit range is not symmetric. A float sample of 1.575 rounds to step 51610 and is
      // held at 32767, while -1.575 is held at -32768.
      ASSERT_EQ(s.channels[c][n] * 32768.0, std::clamp(step, -32768.0, 32767.0)) << n;
    }
  }
  // Beyond the slider range: a connected control may go there, so it is used
  // as given and the summary says so, without a warning.
  const ModhostRun loud("render ./gainmodule.so -t 0.01 -p Gain=20 -o " + (dir / "l.wav"));
  EXPECT_EQ(loud.code, 0) << loud.output;
  EXPECT_TRUE(loud.Says("; Gain=20 is beyond its slider range 0 to 10 V")) << loud.output;
  EXPECT_FALSE(loud.Says("warning")) << loud.output;
}

// The cases fix an order of choice. Data too long for a 32-bit size gives RF64 whatever the
// channels, otherwise more than one channel or 24 bits gives WAVEX, and the remaining mono cases
// give plain WAV.
TEST(WavWriter, TheContainerFitsTheLengthTheChannelsAndTheSamples) {
  struct Case {
    int64_t frames;
    int32_t channels;
    int bits;
    int container;
  };
  // A 32-bit size field ends one byte below this. At 4 bytes a frame, four_gib / 4 mono frames are
  // just too many, while 65536 frames fewer leave 262144 bytes of room for the headers.
  const int64_t four_gib = int64_t{1} << 32;
  const Case cases[] = {
      {44100, 1, 32, SF_FORMAT_WAV},
      {44100, 1, 16, SF_FORMAT_WAV},
      {44100, 1, 24, SF_FORMAT_WAVEX},
      {44100, 2, 16, SF_FORMAT_WAVEX},
      {44100, 8, 32, SF_FORMAT_WAVEX},
      {four_gib / 4 - 65536, 1, 32, SF_FORMAT_WAV},  // just fits a RIFF size field
      {four_gib / 4, 1, 32, SF_FORMAT_RF64},
      {192000LL * 720, 8, 32, SF_FORMAT_RF64},  // 4.4 GB
      {int64_t{44100} * 3600 * 7, 1, 32, SF_FORMAT_RF64},
      {four_gib / 2 + 1, 1, 16, SF_FORMAT_RF64},
  };
  for (const Case& c : cases) {
    // Only the choice is computed here and no file is written, so lengths of several gigabytes
    // cost nothing.
    EXPECT_EQ(WavWriter::Container(c.frames, c.channels, c.bits), c.container)
        << c.frames << " frames, " << c.channels << " ch, " << c.bits << " bits";
  }
}

TEST(RenderCommand, TwoChannelsAndMoreGetAnExtensibleHeaderWithSpeakers) {
  TempDir dir;
  // The mask has one bit for each speaker, so it must hold as many set bits as there are channels:
  // 0x63F is the six of 0x3F plus two more.
  const std::pair<int, uint32_t> layouts[] = {{2, 0x3}, {3, 0x7}, {6, 0x3F}, {8, 0x63F}};
  for (const auto& [channels, mask] : layouts) {
    for (const char* output : {"file", "pipe"}) {
      const std::string wav = dir / "out.wav";
      // The text goes into a shell command, so "- >" makes the program write to standard output
      // and the shell put that into the same file.
      const std::string to = std::string(output) == "file" ? wav : "- > " + wav;
      const ModhostRun run("render ./gainmodule.so -q -t 0.05 -c " + std::to_string(channels) +
                           " -o " + to);
      ASSERT_EQ(run.code, 0) << run.output;
      std::ifstream file(wav, std::ios::binary);
      // In a WAV file whose fmt chunk comes first, the format tag is at byte 20 and the extensible
      // header's speaker mask at bytes 40 to 43, so 44 bytes are enough. The fields are
      // little-endian, and copying them straight into integers relies on a little-endian machine.
      std::string head(44, '\0');
      file.read(&head[0], 44);
      uint16_t tag = 0;
      uint32_t speakers = 0;
      std::memcpy(&tag, &head[20], 2);
      std::memcpy(&speakers, &head[40], 4);
      // 0xFFFE is the tag of the extensible format, in which the mask is present.
      EXPECT_EQ(tag, 0xFFFE) << channels << " channels to a " << output;
      EXPECT_EQ(speakers, mask) << channels << " channels to a " << output;
      EXPECT_EQ(WavFile::Read(wav).ChannelCount(), channels);
    }
  }
}

TEST(RenderCommand, AFailedRenderLeavesNoFileUnderTheRequestedName) {
  TempDir dir;
  // The requested name is taken by a folder: the finished file cannot be
  // renamed into place, and nothing stays behind.
  ASSERT_EQ(std::system(("mkdir " + (dir / "taken.wav")).c_str()), 0);
  const ModhostRun blocked("render ./gainmodule.so -t 0.1 -o " + (dir / "taken.wav"));
  EXPECT_EQ(blocked.code, 6) << blocked.output;
  // Listing the whole folder would also reveal a temporary file left under another name.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"taken.wav"});

  // An earlier file survives a render that fails.
  std::ofstream(dir / "kept.wav") << "earlier";
  // The gain module does not accept a Volume parameter, so this render fails with code 4, unlike
  // the 6 above for a file that cannot be put in place. The stream that wrote "earlier" was a
  // temporary and is closed by now.
  const ModhostRun failed("render ./gainmodule.so -t 0.1 -p Volume=1 -o " + (dir / "kept.wav"));
  EXPECT_EQ(failed.code, 4) << failed.output;
  std::ifstream kept(dir / "kept.wav");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "earlier");

  const ModhostRun done("render ./gainmodule.so -t 0.1 -o " + (dir / "kept.wav"));
  EXPECT_EQ(done.code, 0) << done.output;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"kept.wav", "taken.wav"}));
  // The earlier text was no WAV file, so reading 0.1 s x 44100 = 4410 frames shows that a
  // successful render replaced it.
  EXPECT_EQ(WavFile::Read(dir / "kept.wav").Frames(), 4410);
}

// Comparisons with NaN are false, so a peak search can pass over such samples and end at 0, which
// looks like silence. The summary has to count them separately.
TEST(RenderCommand, OutputWithNanOrInfinityIsNeverCalledSilentNorClipped) {
  TempDir dir;
  const ModhostRun run("render ./gain_outputs_nan.so -t 0.1 -o " + (dir / "f.wav"));
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.Says("out no finite signal and 4410 NaN, 0 infinite samples")) << run.output;
  EXPECT_FALSE(run.Says("silent")) << run.output;
  const ModhostRun narrow("render ./gain_outputs_nan.so -t 0.1 --bits 24 -o " + (dir / "i.wav"));
  ASSERT_EQ(narrow.code, 0) << narrow.output;
  EXPECT_TRUE(narrow.Says("a 24-bit file holds no NaN or infinity: 4410 NaN samples written as 0"))
      << narrow.output;
  // A NaN stored as 0 is reported by its own warning and must not be counted as a clipped sample
  // too.
  EXPECT_FALSE(narrow.Says("clipped")) << narrow.output;
}

TEST(RenderCommand, SaysWhenTheOutputIsSilentOrAPlainCopy) {
  TempDir dir;
  const std::string out = " -t 0.05 -o " + (dir / "o.wav");
  // Texts ending in a line break also fix what must not follow. With --tail given, the line has to
  // stop after "silent", without the advice to use --tail. Parameters set with -p must be gone
  // from the list of those left at defaults.
  const struct {
    std::string args;
    std::string says;  // empty: neither
  } kCases[] = {
    {"./gainmodule.so", "; the output is a plain copy of the input\n"},
    {"./gainmodule.so -p Gain=0",
     "; the output is silent; sound delayed past the input's end needs --tail SECONDS\n"},
    {"./gainmodule.so -p Gain=0 --tail 0.01", "; the output is silent\n"},
    {"./gainmodule.so -p Gain=2", ""},
#if MODHOST_TEST_SHIFTER
    {std::string("./") + kShifterFile,
     "; the output is silent (left at defaults: System=Bypass, Wave Quality=High, "
     "Pitch Shift Mode=Semitone, Active=OFF, Midi_to_CV:Mono Mode(Poly Reset)=Off)"},
    {std::string("./") + kShifterFile + " -p Active=ON -p System=A -p Pre-Delay=1000",
     "; the output is silent (left at defaults: Wave Quality=High, Pitch Shift Mode=Semitone, "
     "Midi_to_CV:Mono Mode(Poly Reset)=Off); sound delayed past the input's end needs --tail "
     "SECONDS\n"},
    {std::string("./") + kShifterFile + " -p Active=ON",
     "; the output is a plain copy of the input (left at defaults: System=Bypass,"},
#endif
#if MODHOST_TEST_MODULE
    {std::string("./") + kLimiterFile, "; the output is silent (left at defaults: Mode=Off)"},
#endif
  };
  for (const auto& c : kCases) {
    const ModhostRun run("render " + c.args + out);
    ASSERT_EQ(run.code, 0) << run.output;
    // An ordinary result must bring neither remark, so the words common to both are searched for.
    if (c.says.empty()) {
      EXPECT_FALSE(run.Says("the output is")) << run.output;
    } else {
      EXPECT_TRUE(run.Says(c.says)) << c.args << "\n" << run.output;
    }
  }
}

// A 16-bit WAV whose header announces 4000 frames: 44 header bytes, then
// 1000 of them. Returns its path.
std::string WriteCutWav(const TempDir& dir) {
  // One channel of 4000 samples at 2 bytes makes the 8000 bytes that the header announces. The cut
  // leaves 2000 of them, which is 1000 frames.
  AudioBuffer input;
  input.channels.assign(1, std::vector<float>(4000, 0.25f));
  WavFile::Write(dir / "whole.wav", input, 16);
  // EXPECT is needed here because gtest's ASSERT macros return without a value, which a function
  // returning a string does not allow.
  EXPECT_EQ(truncate((dir / "whole.wav").c_str(), 44 + 2000), 0);
  return dir / "whole.wav";
}

TEST(RenderCommand, WarnsOfAWavFileCutShorterThanItsHeaderSays) {
  TempDir dir;
  WriteCutWav(dir);
  const ModhostRun run("render ./gainmodule.so -i " + (dir / "whole.wav") + " -o " +
                       (dir / "o.wav"));
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.Says("warning: " + (dir / "whole.wav") +
                       ": the header promises 8000 bytes of audio, the file holds 2000: it is cut "
                       "short"))
      << run.output;
  // The cut file is still rendered as far as it goes, and the output's own header must be right:
  // rendering from it below gives no warning.
  EXPECT_EQ(WavFile::Read(dir / "o.wav").Frames(), 1000);
  const ModhostRun whole("render ./gainmodule.so -i " + (dir / "o.wav") + " -o " + (dir / "p.wav"));
  EXPECT_FALSE(whole.Says("warning")) << whole.output;
}

TEST(RenderCommand, AStreamIsReadToItsEndWhateverItsHeaderSays) {
  TempDir dir;
  WriteCutWav(dir);
  struct Stream {
    std::string source;
    int64_t frames;
    bool noted;  // the header gives a length the stream does not reach
  };
  std::vector<Stream> streams = {{"cat " + (dir / "whole.wav") + " |", 1000, true}};
  // Without sox on the machine only the cat stream is tested, and the test can still pass.
  if (Shell("sox --version").first == 0) {
    // As sox sends them down a pipe: headers that cannot know the length.
    for (const char* type : {"wav", "flac", "aiff"}) {
      // Half a second at 8000 Hz gives the 4000 frames. The aiff stream is expected to be read
      // without the note.
      streams.push_back({std::string("sox -n -r 8000 -t ") + type + " - synth 0.5 sine 440 |", 4000,
                         std::string(type) != "aiff"});
    }
  }
  for (const auto& [source, frames, noted] : streams) {
    for (const std::string& out : {dir / "o.wav", std::string("- > ") + (dir / "o.wav")}) {
      // A shell pipeline ends with the status of its last command, so code is modhost's and not
      // that of cat or sox.
      const auto [code, output] =
          Shell(source + " ./modhost render ./gainmodule.so -p Gain=1 -i - -o " + out);
      EXPECT_EQ(code, 0) << source << "\n" << output;
      // The search result is compared with noted, so the note must appear where it is due and be
      // absent elsewhere. It has to be found even when standard output goes into the WAV file.
      EXPECT_EQ(output.find("modhost: render: note: -: a stream whose header gives no "
                            "length it holds; read to its end: " +
                            std::to_string(frames) + " frames\n") != std::string::npos,
                noted)
          << source << "\n"
          << output;
      EXPECT_EQ(output.find("warning"), std::string::npos) << source << "\n" << output;
      EXPECT_EQ(WavFile::Read(dir / "o.wav").Frames(), frames) << source << " -o " << out;
    }
  }
}

TEST(RenderCommand, TheSummaryIsNeverCutShort) {
  TempDir dir;
  // The name has 204 characters, long enough to overflow a short fixed buffer yet within the usual
  // limit of 255 for a file name. The checks look for the whole path and for the summary's last
  // words.
  const std::string out = dir / (std::string(200, 'n') + ".wav");
  const ModhostRun run("render ./gainmodule.so -t 0.01 -p Gain=0.5..0.7 -o " + out);
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.Says(" into " + out + "; peak in ")) << run.output;
  EXPECT_TRUE(run.Says("x realtime\n")) << run.output;
}

TEST(RenderCommand, PeaksFarBeyondFullScaleAreShownInShortForm) {
  TempDir dir;
  // The input peaks at 0.5, so a gain of 0.5 gives 0.25, or -12.0 dBFS and 2.5 V. A gain of 1e38
  // gives 5e+38 V, more than a float can hold. With an infinite gain, a sample of exactly 0 turns
  // into NaN, which accounts for 1 of the 441.
  const std::pair<const char*, const char*> cases[] = {
      {"0.5", "out 0.250 (-12.0 dBFS, 2.50 V); "},
      {"2e37", "out 1e+37 (740.0 dBFS, 1e+38 V); "},
      {"1e38", "out 5e+37 (754.0 dBFS, 5e+38 V); "},
      {"nan", "out no finite signal and 441 NaN, 0 infinite samples; "},
      {"inf", "out no finite signal and 1 NaN, 440 infinite samples; "},
  };
  for (const auto& [gain, says] : cases) {
    const ModhostRun run("render ./gainmodule.so -t 0.01 --allow-nonfinite -p Gain=" +
                         std::string(gain) + " -o " + (dir / "o.wav"));
    EXPECT_TRUE(run.Says(says)) << run.output;
  }
}

}  // namespace
