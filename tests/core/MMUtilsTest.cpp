/*
 * Each test calls the free PCM helpers directly on formats built with MakePcmFormat and checks
 * them against worked values: format validity and copying, byte, millisecond and sample
 * conversions, peak search in raw sample data, time and level text, and device id names. No test
 * shares state with another, so they can run in any order.
 */
#include "core/MMUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelvara {
namespace {

// The table fixes the limits: the rate is valid from 4000 to 100000 Hz inclusive, 8 and 16 bits
// pass while 24 fails, 1, 2 and 4 channels pass while 0 and 3 fail, and only tag 1 is accepted.
TEST(PcmFormat, ValidityFollowsTagBitsChannelsAndRateLimits) {
  struct Case {
    uint16_t tag, bits, channels;
    uint32_t rate;
    bool valid;
  } cases[] = {
      {1, 16, 2, 4000, true},   {1, 16, 2, 100000, true}, {1, 16, 2, 3999, false}, {1, 16, 2, 100001, false},
      {1, 8, 1, 11025, true},   {1, 16, 4, 44100, true},  {1, 16, 3, 44100, false}, {1, 24, 2, 44100, false},
      {3, 16, 2, 44100, false}, {1, 16, 0, 44100, false},
  };
  for (const auto& c : cases) {
    WAVEFORMATEX f = MakePcmFormat(c.bits, c.channels, c.rate);
    // The tag is set after MakePcmFormat, so block align and byte rate stay consistent and only
    // the tag decides the case.
    f.wFormatTag = c.tag;
    EXPECT_EQ(IsValidPcmFormat(&f), c.valid) << c.tag << "/" << c.bits << "/" << c.channels << "/" << c.rate;
  }
  EXPECT_FALSE(IsValidPcmFormat(nullptr));
}

TEST(PcmFormat, MakeFillsBlockAlignAndByteRate) {
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  // Block align is bits / 8 times channels, 2 * 2 = 4, and the byte rate is that times the rate.
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.nAvgBytesPerSec, 4u * 44100);
  EXPECT_EQ(f.cbSize, 0);
  WAVEFORMATEX g = MakePcmFormat(8, 1, 11025);
  EXPECT_EQ(g.nBlockAlign, 1);
  EXPECT_EQ(g.nAvgBytesPerSec, 11025u);
}

TEST(PcmFormat, CopyDropsExtraBytesOfPcmAndKeepsThemOtherwise) {
  // The buffer holds an 18-byte header plus 22 extra bytes; because the tag is PCM, the copy comes
  // back at 18 bytes with cbSize cleared even though the source claims 22.
  std::vector<uint8_t> block(18 + 22, 0xAB);
  auto* pcm = reinterpret_cast<WAVEFORMATEX*>(block.data());
  *pcm = MakePcmFormat(16, 2, 44100);
  pcm->cbSize = 22;
  auto copy = CopyWaveFormat(pcm);
  EXPECT_EQ(WaveFormatSize(copy.get()), 18u);
  EXPECT_EQ(copy->cbSize, 0);

  // Tag 2 is not PCM, so its two extra bytes (0x12, 0x34) must survive the copy; memcmp checks all
  // 20 bytes.
  std::vector<uint8_t> adpcm(20, 0);
  auto* f = reinterpret_cast<WAVEFORMATEX*>(adpcm.data());
  *f = MakePcmFormat(4, 1, 8000);
  f->wFormatTag = 2;
  f->cbSize = 2;
  adpcm[18] = 0x12;
  adpcm[19] = 0x34;
  auto c2 = CopyWaveFormat(f);
  ASSERT_EQ(WaveFormatSize(c2.get()), 20u);
  EXPECT_EQ(std::memcmp(c2.get(), adpcm.data(), 20), 0);

  // A null format yields a null copy and a size of 0.
  EXPECT_EQ(CopyWaveFormat(nullptr), nullptr);
  EXPECT_EQ(WaveFormatSize(nullptr), 0u);
}

TEST(UnitConversions, RoundToNearestAndWholeFrames) {
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  // 16-bit stereo is 176400 bytes per second, so 10 ms gives 1764 bytes; 1763 bytes is 9.994 ms,
  // which rounds to 10.
  EXPECT_EQ(MsToBytes(&f, 10), 1764);
  EXPECT_EQ(BytesToMs(&f, 1763), 10);
  EXPECT_EQ(BytesToSamples(&f, 4 * 44100), 44100);
  EXPECT_EQ(SamplesToMs(&f, 22050), 500);
  EXPECT_EQ(MsToSamples(&f, 1000), 44100);
  // Whatever the count, the byte results are whole frames, so they are multiples of the block
  // align of 4.
  for (int s : {0, 1, 3, 7, 1001, 44099}) EXPECT_EQ(SamplesToBytes(&f, s) % 4, 0) << s;
  for (int ms : {1, 3, 7, 999}) EXPECT_EQ(MsToBytes(&f, ms) % 4, 0) << ms;
  // 1 ms of 22050 Hz mono 8-bit is 22.05 bytes: nearest is 22.
  WAVEFORMATEX g = MakePcmFormat(8, 1, 22050);
  EXPECT_EQ(MsToBytes(&g, 1), 22);
  // 5 * 1 / 2 = 2.5 rounds to 3, and -2.5 rounds to -3.
  EXPECT_EQ(MulDivRound(5, 1, 2), 3);    // half rounds away from zero
  EXPECT_EQ(MulDivRound(-5, 1, 2), -3);
  EXPECT_EQ(MulDivRound(7, 3, 0), 0);    // no divisor, no crash
  WAVEFORMATEX empty{};
  // An all-zero format has a zero byte rate, and the conversion returns 0 instead of dividing by
  // it.
  EXPECT_EQ(BytesToMs(&empty, 100), 0);
}

// Encodes each value as a little-endian 16-bit sample, low byte first, with negatives in two's
// complement.
std::vector<uint8_t> S16(std::initializer_list<int> samples) {
  std::vector<uint8_t> v;
  for (int s : samples) {
    v.push_back(static_cast<uint8_t>(s & 0xFF));
    v.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return v;
}

TEST(FindPeakSamples, ReturnsFirstLargestRawSamplePerChannel) {
  WAVEFORMATEX st = MakePcmFormat(16, 2, 44100);
  // Interleaved, the left samples are 100, -32768, 32767, 3 and the right are -5, 7, -9, 9;
  // |-32768| beats 32767, and the signed raw value comes back, not its magnitude.
  auto data = S16({100, -5, -32768, 7, 32767, -9, 3, 9});
  int l, r;
  FindPeakSamples(&st, data.data(), data.size(), l, r);
  EXPECT_EQ(l, -32768);
  EXPECT_EQ(r, -9);  // |-9| == |9|: the earlier one wins

  WAVEFORMATEX mono = MakePcmFormat(16, 1, 44100);
  auto m = S16({1, -300, 300, 2});
  // For mono both outputs receive the single channel's peak; the one byte beyond the last whole
  // sample is not read as a sample.
  FindPeakSamples(&mono, m.data(), m.size() + 1, l, r);  // odd trailing byte ignored
  EXPECT_EQ(l, -300);
  EXPECT_EQ(r, -300);

  WAVEFORMATEX m8 = MakePcmFormat(8, 1, 8000);
  // 8-bit samples are unsigned around 128, so a buffer of 128s reports 0 for both channels.
  std::vector<uint8_t> silence(64, 128);
  FindPeakSamples(&m8, silence.data(), silence.size(), l, r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  std::vector<uint8_t> b8 = {128, 130, 20, 236, 128};
  FindPeakSamples(&m8, b8.data(), b8.size(), l, r);
  // Measured from 128 the samples are 0, 2, -108, 108, 0; the reported value is the raw byte 20,
  // not its offset.
  EXPECT_EQ(l, 20);  // |20-128| = 108 beats |236-128| = 108 by coming first
}

// Below an hour the form is m:ss, from an hour it is h:mm:ss, and from a day it is d:hh:mm:ss; the
// millisecond form adds .mmm.
TEST(FormatTimeText, SwitchesFormAtHourAndDay) {
  struct Case {
    int64_t ms;
    const char* plain;
    const char* withMs;
  } cases[] = {
      {0, "0:00", "0:00.000"},
      {3599999, "59:59", "59:59.999"},
      {3600000, "1:00:00", "1:00:00.000"},
      {86400000 + 3600000 + 60000 + 1000 + 1, "1:01:01:01", "1:01:01:01.001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimeText(c.ms, false), c.plain);
    EXPECT_EQ(FormatTimeText(c.ms, true), c.withMs);
  }
}

TEST(FormatLevelDb, GivesTwoDecimalsAndMinusInfForSilence) {
  EXPECT_EQ(FormatLevelDb(0, 32768, 0), "-Inf");
  // 20 * log10(16384 / 32768) = -6.0206, shown as -6.02; the sign of the sample is ignored, as the
  // next line checks.
  EXPECT_EQ(FormatLevelDb(16384, 32768, 0), "-6.02");
  EXPECT_EQ(FormatLevelDb(-16384, 32768, 0), "-6.02");
  EXPECT_EQ(FormatLevelDb(10, 0, 0), "20.00");   // reference 0 counts as 1
  // A reference of -4 also acts as 1, so 10 gives 20 dB, and the third argument adds 3 to make
  // 23.00.
  EXPECT_EQ(FormatLevelDb(10, -4, 3), "23.00");
}

// The named ids map to their names and other ids to decimal text; parsing ignores case, and text
// that is neither a name nor a number gives InvalidId.
TEST(DeviceId, NamesRoundTripWithoutRegardToCase) {
  EXPECT_EQ(DeviceIdToString(MapperId), "MapperId");
  EXPECT_EQ(DeviceIdToString(InvalidId), "InvalidId");
  EXPECT_EQ(DeviceIdToString(3), "3");
  EXPECT_EQ(StringToDeviceId("mapperid"), MapperId);
  EXPECT_EQ(StringToDeviceId("INVALIDID"), InvalidId);
  EXPECT_EQ(StringToDeviceId("2"), 2);
  EXPECT_EQ(StringToDeviceId("two"), InvalidId);
}

}  // namespace
}  // namespace kelvara
