// The per-sample decoders of the conversion service deliver whole frames: a stream
// fed in pieces that cut frames keeps its channels in place, and a partial frame at
// the end is not delivered as a sample.
#include <gtest/gtest.h>

#include <cstring>

#include "core/MMUtils.h"
#include "platform/AudioConverter.h"

namespace kelvara::platform {
namespace {

WAVEFORMATEX Compressed(uint16_t tag, int channels, int bits) {
  WAVEFORMATEX f = MakePcmFormat(16, channels, 44100);
  f.wFormatTag = tag;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * 44100u;
  return f;
}

TEST(AudioConverterFrames, PiecesThatCutFramesGiveWholeFramesInOrder) {
  const struct {
    uint16_t tag;
    int channels, bits;
  } cases[] = {{0x0006, 2, 8}, {0x0007, 5, 8}, {0x0003, 2, 32}, {0x0003, 3, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tag << "/" << c.channels << "/" << c.bits);
    const WAVEFORMATEX in = Compressed(c.tag, c.channels, c.bits);
    WAVEFORMATEX pcm{};
    ASSERT_TRUE(SuggestPcmFormat(&in, pcm));
    auto whole = CreateConverter(&in, &pcm);
    auto cut = CreateConverter(&in, &pcm);
    ASSERT_TRUE(whole && cut);
    std::vector<uint8_t> stream(in.nBlockAlign * 51u - 1u);  // ends inside a frame
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 37 + 11);
    if (c.tag == 0x0003)  // finite floats: small values in every sample
      for (size_t i = 0; i + c.bits / 8 <= stream.size(); i += c.bits / 8) {
        if (c.bits == 32) {
          const float v = static_cast<float>((i % 200) / 400.0 - 0.25);
          std::memcpy(&stream[i], &v, 4);
        } else {
          const double v = (i % 300) / 600.0 - 0.25;
          std::memcpy(&stream[i], &v, 8);
        }
      }
    std::vector<uint8_t> a, b;
    whole->Convert(stream.data(), stream.size(), a);
    for (size_t at = 0; at < stream.size(); at += 3) {
      std::vector<uint8_t> piece;
      cut->Convert(stream.data() + at, std::min<size_t>(3, stream.size() - at), piece);
      EXPECT_EQ(piece.size() % pcm.nBlockAlign, 0u) << at;
      b.insert(b.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(a.size(), 50u * pcm.nBlockAlign);
    EXPECT_EQ(a, b);
  }
}

}  // namespace
}  // namespace kelvara::platform
