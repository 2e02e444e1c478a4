#pragma once
// MPEG audio data made in code for tests: MP3 streams encoded with libmp3lame
// (CBR, VBR, free format, with or without the LAME/Xing info frame, any MPEG-1/2/2.5
// rate), hand-built layer I and layer II streams, an ID3v2 header and MPEG frames in
// a RIFF/WAVE container.

#include <cstdint>
#include <vector>

namespace kelvara::test {

using Mp3Bytes = std::vector<uint8_t>;

struct Mp3EncodeOptions {
  int outRate = 0;          // 0: the input rate; others pick MPEG-2 (16..24 kHz) or 2.5 (8..12 kHz)
  int bitrate = 128;        // kbit/s for CBR and free format
  bool vbr = false;
  bool freeFormat = false;
  bool infoTag = true;      // the LAME/Xing info frame with encoder delay and padding
  bool mono = false;        // single-channel output from stereo input (downmix)
};

// Encodes interleaved 16-bit PCM (channels 1 or 2) to an MP3 stream.
Mp3Bytes EncodeMp3(const std::vector<int16_t>& pcm, int channels, int rate, const Mp3EncodeOptions& options = {});

// Samples per frame of a layer III stream at an output rate (1152 or 576).
int Mp3SamplesPerFrame(int rate);

// MPEG-1 layer I, 44100 Hz mono, 128 kbit/s: every frame carries one subband
// (number 2, a tone near 1.7 kHz) at a constant level.
Mp3Bytes MakeLayer1Stream(int frames);
// MPEG-1 layer II, 44100 Hz stereo, 128 kbit/s frames with nothing allocated
// (silence).
Mp3Bytes MakeLayer2SilentStream(int frames);

// An ID3v2.3 header whose size field says bodySize, followed by bodySize bytes of
// padding (or none when withBody is false, for a bogus size).
Mp3Bytes Id3v2Header(uint32_t bodySize, bool withBody);

// MPEG data in a RIFF/WAVE file with the given format tag (0x0055 MPEG layer III,
// 0x0050 MPEG).
Mp3Bytes WrapInRiff(const Mp3Bytes& mpeg, uint16_t formatTag, int rate, int channels);

// A 128-byte ID3v1 tag with a title, the given track (0: none) and genre.
Mp3Bytes Id3v1Image(const char* title, int track, int genre);

}  // namespace kelvara::test
