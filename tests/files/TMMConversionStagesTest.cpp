#include "files/TMMConversionStages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/ChainFixtures.h"
#include "support/HandPuller.h"

namespace kelvara {
namespace {

using Bytes = std::vector<uint8_t>;

// A format record with its extra bytes behind it.
Bytes FormatBlock(uint16_t tag, uint16_t bits, uint16_t blockAlign, const Bytes& extra) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.nChannels = 1;
  f.nSamplesPerSec = 22050;
  f.wBitsPerSample = bits;
  f.nBlockAlign = blockAlign;
  f.nAvgBytesPerSec = 22050u * blockAlign / 64;
  f.cbSize = static_cast<uint16_t>(extra.size());
  Bytes b(sizeof f);
  std::memcpy(b.data(), &f, sizeof f);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Mono Microsoft ADPCM, 64-byte blocks (7 header bytes, 114 nibbles: 116 samples),
// with the seven standard coefficient pairs.
constexpr int kMsBlock = 64, kMsSamples = 116;
Bytes MsAdpcmFormat() {
  Bytes extra;
  Put16(extra, kMsSamples);
  Put16(extra, 7);
  for (int c : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}) Put16(extra, c);
  return FormatBlock(0x0002, 4, kMsBlock, extra);
}
// A block: predictor, delta 16, both history samples 0, then nibbles.
Bytes MsAdpcmBlock(uint8_t predictor) {
  Bytes b{predictor};
  Put16(b, 16);
  Put16(b, 0);
  Put16(b, 0);
  b.resize(kMsBlock, 0x12);
  return b;
}

// Mono IMA ADPCM, 36-byte blocks (4 header bytes, 64 nibbles: 65 samples).
constexpr int kImaBlock = 36, kImaSamples = 65;
Bytes ImaAdpcmFormat() {
  Bytes extra;
  Put16(extra, kImaSamples);
  return FormatBlock(0x0011, 4, kImaBlock, extra);
}
// A block: first sample 0, then the step index (valid up to 88), then nibbles.
Bytes ImaAdpcmBlock(uint8_t stepIndex) {
  Bytes b{0, 0, stepIndex, 0};
  b.resize(kImaBlock, 0x31);
  return b;
}

Bytes Blocks(const std::function<Bytes(uint8_t)>& block, size_t count, size_t corruptAt, uint8_t good, uint8_t bad) {
  Bytes all;
  for (size_t i = 0; i < count; ++i) {
    const Bytes b = block(i == corruptAt ? bad : good);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

// A stream with one corrupt block fails the pull with the stage's error and a detail
// naming the format and the source bytes; the same stream without the corrupt block
// decodes whole. The Microsoft ADPCM stream's bad block is the first of its second
// source pull, so the detail's offsets count across pulls.
TEST(ConversionStages, ACorruptBlockFailsThePullAndNamesItsSourceBytes) {
  constexpr size_t kNone = ~size_t(0);
  struct Case {
    const char* what;
    Bytes format;
    std::function<Bytes(uint8_t)> block;
    uint8_t good, bad;
    size_t blocks, corruptAt, samplesPerBlock;
    std::string detail;
  } cases[] = {
      {"Microsoft ADPCM in the ADPCM stage", MsAdpcmFormat(), MsAdpcmBlock, 0, 9, 65, 64, kMsSamples,
       "Microsoft ADPCM: cannot decode source bytes 4096-4159 (from the start or the last seek): block at byte "
       "4096: predictor 9 in channel 1, the format has 7 coefficient pairs"},
      {"IMA ADPCM in the ACM stage", ImaAdpcmFormat(), ImaAdpcmBlock, 20, 89, 3, 1, kImaSamples,
       "IMA ADPCM: cannot decode source bytes 0-107 (from the start or the last seek)"},
  };
  for (const auto& c : cases) {
    for (const size_t corruptAt : {kNone, c.corruptAt}) {
      SCOPED_TRACE(std::string(c.what) + (corruptAt == kNone ? ", intact" : ", corrupt"));
      test::MemorySource source(Blocks(c.block, c.blocks, corruptAt, c.good, c.bad));
      TMMADPCMConverter adpcm;
      TMMACMConverter acm;
      test::HandPuller puller;
      source.SetWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(c.format.data()));
      adpcm.SetInput(&source);
      acm.SetInput(&adpcm);
      puller.SetInput(&acm);
      ASSERT_NE(acm.WaveFormat(), nullptr);
      ASSERT_EQ(acm.WaveFormat()->wFormatTag, WAVE_FORMAT_PCM);
      puller.NotifyOpened();
      puller.NotifyStarted();
      std::string error, detail;
      size_t delivered = 0;
      try {
        delivered = puller.PullAll(4096).size();
      } catch (const EMMError& e) {
        error = e.what();
        detail = e.Detail();
        EXPECT_EQ(c.format[0] == 0x02, dynamic_cast<const EMMADPCMError*>(&e) != nullptr);
        EXPECT_EQ(c.format[0] == 0x11, dynamic_cast<const EMMConverterError*>(&e) != nullptr);
      }
      if (corruptAt == kNone) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(delivered, c.blocks * c.samplesPerBlock * 2);
      } else {
        EXPECT_EQ(error, "Unable to convert to destination format");
        EXPECT_EQ(detail, c.detail);
      }
      puller.NotifyStopped();
      puller.NotifyClosed();
    }
  }
}

// A long run of the largest codes grows the Microsoft ADPCM step past any int (found by
// fuzzing: the growth overflowed). The step stops growing where it already spans the
// whole sample range, so the first code of the other sign after the run still swings
// the sample to the other end, as a step that large must.
TEST(ConversionStages, MicrosoftAdpcmStepsGrowingWithoutEndStayInRange) {
  Bytes block{0};  // predictor 0: the last sample carries on, the one before counts not
  Put16(block, 16);
  Put16(block, 0);
  Put16(block, 0);
  block.resize(7 + 50, 0x77);  // 100 codes of +7
  block.resize(kMsBlock, 0x99);  // then -7
  test::MemorySource source(block);
  TMMADPCMConverter adpcm;
  test::HandPuller puller;
  const Bytes format = MsAdpcmFormat();
  source.SetWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(format.data()));
  adpcm.SetInput(&source);
  puller.SetInput(&adpcm);
  puller.NotifyOpened();
  puller.NotifyStarted();
  const Bytes pcm = puller.PullAll(4096);
  puller.NotifyStopped();
  puller.NotifyClosed();
  ASSERT_EQ(pcm.size(), size_t(kMsSamples) * 2);
  std::vector<int16_t> s(kMsSamples);
  std::memcpy(s.data(), pcm.data(), pcm.size());
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 0);
  for (int i = 2; i < 102; ++i) EXPECT_GE(s[size_t(i)], 0) << "sample " << i;
  EXPECT_EQ(s[101], 32767);
  for (int i = 102; i < kMsSamples; ++i) EXPECT_EQ(s[size_t(i)], -32768) << "sample " << i;
}

}  // namespace
}  // namespace kelvara
