/*
 * Reads or writes a whole file in one call; Write announces the buffer's full length first, as
 * WavWriter's Finish demands exactly that many frames.
 */
#include "WavFile.h"

#include "SoundFileReader.h"
#include "WavWriter.h"

AudioBuffer WavFile::Read(const std::string& path) {
  return SoundFileReader::ReadAll(path);
}

int64_t WavFile::Write(const std::string& path, const AudioBuffer& audio, int bits) {
  WavWriter writer(path, audio.sample_rate, audio.ChannelCount(), bits, audio.Frames());
  writer.Write(audio);
  writer.Finish();
  return writer.Clipped() + writer.NanSamples();
}
