#pragma once
// `kelvara-cli encode`: an audio file to MP3 with the encoder that takes its format.
//
// The BladeEnc-style encoder (encoding behind the chain on its own thread) takes
// 16-bit PCM at the MPEG-1 rates 32000, 44100 and 48000 Hz. The LAME encoder also
// takes the MPEG-2 and MPEG-2.5 rates (24000, 22050, 16000, 12000, 11025, 8000 Hz) and
// resamples any other rate to an MPEG rate. The file is read through the audio file
// source's conversion stages (PlainAudioSource), so 24-bit, float and multi-channel
// files arrive as 16-bit PCM, at most stereo, and samples are encoded as they are.

#include <string>

namespace kelvara::cli {

// Whether kbps is a Layer III bit rate of MPEG-1 or MPEG-2 (8 .. 320 kbit/s).
bool IsLayer3Bitrate(int kbps);

// The encoder and output rate an input rate gets.
struct EncodePlan {
  bool blade = true;        // the BladeEnc-style encoder, else the LAME encoder
  unsigned outputRate = 0;  // the MP3's rate; differs from the input's when resampled
  int mpegVersion = 1;      // 1, 2, or 25 for MPEG-2.5
};
EncodePlan PlanEncoding(unsigned inputRate);

// Encodes `in` into `out` (a bare MPEG stream, or MPEG frames in a WAVE file with
// wavContainer). Tells on stderr, unless quiet, when the LAME encoder is used and
// why, and when it resamples. CliError on failure; UsageError when kbps is not a bit
// rate of the MPEG version the rate needs.
void EncodeOne(const std::string& in, const std::string& out, int kbps, bool wavContainer, bool quiet);

}  // namespace kelvara::cli
