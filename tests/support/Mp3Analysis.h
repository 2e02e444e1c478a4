#pragma once
// Checking MP3 files made by the encoders: decoding them with the mpg123 program (an
// independent decoder), walking their layer III frames, and measuring a decoded tone
// (spectral peak, signal-to-noise ratio against the best-fitting sine).

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::test {

struct DecodedAudio {
  bool ok = false;
  std::string error;
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> samples;  // interleaved
  size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Decodes a file (plain MPEG stream or MPEG frames in a RIFF/WAVE file) with
// "mpg123 -w". Gapless decoding is left on, so an info frame's encoder delay and
// padding are removed.
DecodedAudio DecodeWithMpg123(const std::string& mp3File);

struct Mp3Frame {
  size_t offset = 0;
  size_t length = 0;
  int mpegVersion = 0;  // 1, 2 or 25 (2.5)
  int bitrateKbps = 0;
  int rate = 0;
  int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  bool crc = false;
  bool privateBit = false;
  bool copyright = false;
  bool original = false;
  bool infoTag = false;  // the frame holds a "Xing" or "Info" tag
};

// The frames at the start of data, one after another, up to the first position that
// holds no whole frame. trailing receives the bytes left behind the last frame.
std::vector<Mp3Frame> WalkMp3Frames(const std::vector<uint8_t>& data, size_t start, size_t* trailing = nullptr);

// Frequency of the largest spectral line of one channel (Hann-windowed FFT over 16384
// samples from the middle of the signal).
double SpectralPeakHz(const DecodedAudio& a, int channel);
// Ratio of a channel's tone (the best least-squares sine of that frequency plus an
// offset, fitted over one second from the middle) to what is left, in dB.
double ToneSnrDb(const DecodedAudio& a, int channel, double freq);

}  // namespace kelvara::test
