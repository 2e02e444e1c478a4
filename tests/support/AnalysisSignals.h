#pragma once
// PCM blocks for the analysis tests: sinusoids with a level per channel, at a given
// number of cycles per block, and constant blocks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvara::test {

// frames frames of `channels` interleaved samples (8-bit unsigned or 16-bit signed,
// little-endian) of sin(2 pi cycles i / period); channel c has the level amp[c] as a
// fraction of full scale (32767 or 127). Channels beyond the list are silent.
std::vector<uint8_t> PcmSine(int bits, int channels, size_t frames, double cycles, size_t period,
                             std::vector<double> amp);
// Every sample of every channel equal to `value` (raw: unsigned for 8-bit).
std::vector<uint8_t> PcmConstant(int bits, int channels, size_t frames, int value);
// Writes a raw sample value at frame i, channel c.
void PutSample(std::vector<uint8_t>& data, int bits, int channels, size_t frame, int channel, int value);

}  // namespace kelvara::test
