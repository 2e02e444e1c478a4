/*
 * Builds interleaved PCM byte blocks for the analysis tests. PutSample places one raw value at its
 * frame and channel offset, 16-bit values as two little-endian bytes and 8-bit values as one byte.
 * PcmSine and PcmConstant size a block for bits × channels × frames and fill it sample by sample
 * through PutSample.
 */
#include "support/AnalysisSignals.h"

#include <cmath>

namespace kelvara::test {

void PutSample(std::vector<uint8_t>& data, int bits, int channels, size_t frame, int channel, int value) {
  const size_t bytes = bits == 16 ? 2 : 1;
  // Samples are interleaved, so for example 16-bit stereo frame 3, channel 1 starts at byte (3 × 2
  // + 1) × 2 = 14.
  const size_t at = (frame * channels + channel) * bytes;
  if (bits == 16) {
    // The value goes through int16_t first, so a negative value such as -1 is written as the bytes
    // FF FF.
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
    data[at] = static_cast<uint8_t>(v & 0xFF);
    data[at + 1] = static_cast<uint8_t>(v >> 8);
  } else {
    data[at] = static_cast<uint8_t>(value);
  }
}

std::vector<uint8_t> PcmSine(int bits, int channels, size_t frames, double cycles, size_t period,
                             std::vector<double> amp) {
  const double pi = 3.14159265358979323846;
  // 8-bit blocks start at 128, the unsigned midpoint, so any sample left unwritten reads as
  // silence.
  std::vector<uint8_t> data(frames * channels * (bits == 16 ? 2 : 1), bits == 16 ? 0 : 128);
  const double full = bits == 16 ? 32767.0 : 127.0;
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double a = c < static_cast<int>(amp.size()) ? amp[c] : 0.0;
      // The phase advances by cycles/period per frame, so cycles = 1 with period = 100 gives one
      // full turn every 100 frames; for 8-bit, 128 is added to move the signed value into the
      // unsigned range.
      const long v = std::lround(full * a * std::sin(2.0 * pi * cycles * double(i) / double(period)));
      PutSample(data, bits, channels, i, c, bits == 16 ? static_cast<int>(v) : static_cast<int>(v + 128));
    }
  return data;
}

std::vector<uint8_t> PcmConstant(int bits, int channels, size_t frames, int value) {
  std::vector<uint8_t> data(frames * channels * (bits == 16 ? 2 : 1));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) PutSample(data, bits, channels, i, c, value);
  return data;
}

}  // namespace kelvara::test
