#pragma once
// The MPEG audio layer III frame header, as far as a writer of MP3 files needs it: is
// there a frame at these bytes, and how long is it. Used by the encoder element (to cut
// a file that a failed write left short back to whole frames) and by the encoder
// libraries of extlibs/ (to find the frame an info tag replaces). Header only and
// free of dependencies, so that those libraries take it through their include path
// without linking the engine.

#include <cstddef>
#include <cstdint>

namespace kelvara::mpegframe {

// Length in bytes of the layer III frame whose 4-byte header starts at p, or 0 when
// the bytes are not such a header (no sync, reserved version, rate or bit-rate index,
// free format, or another layer).
inline size_t LayerIIIFrameLength(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const unsigned version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const unsigned layer = (p[1] >> 1) & 3;    // 1: layer III
  const unsigned bitrateIndex = p[2] >> 4;
  const unsigned rateIndex = (p[2] >> 2) & 3;
  const unsigned padding = (p[2] >> 1) & 1;
  if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static constexpr unsigned kBitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr unsigned kBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static constexpr unsigned kRatesV1[3] = {44100, 48000, 32000};
  const bool v1 = version == 3;
  unsigned rate = kRatesV1[rateIndex];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  const unsigned kbps = v1 ? kBitratesV1[bitrateIndex] : kBitratesV2[bitrateIndex];
  // 1152 samples per frame for MPEG-1, 576 for MPEG-2/2.5: 144 or 72 bytes per kbit/s.
  return (v1 ? 144000u : 72000u) * kbps / rate + padding;
}

// Bytes of whole frames at the start of data[0, size): the frames are followed one by
// one from the first byte; the walk stops at the first position that does not hold a
// frame header or whose frame runs past the end.
inline size_t WholeFramesLength(const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (size - pos >= 4) {
    const size_t len = LayerIIIFrameLength(data + pos);
    if (len == 0 || len > size - pos) break;
    pos += len;
  }
  return pos;
}

}  // namespace kelvara::mpegframe
