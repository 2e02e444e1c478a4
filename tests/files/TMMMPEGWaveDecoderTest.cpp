/*
 * Checks that MPEG audio stored inside a RIFF WAVE file is decoded to 16-bit PCM. It does this
 * through TMMAudioFile and a hand-driven puller, and also through the platform converter directly.
 * Each test builds its input from a generated sine tone encoded by the test fixtures, or from
 * random bytes. It then checks the reported format, the decoded length, how close the decoded
 * signal is to the source, that feeding input in pieces gives the same output as one call, and
 * that junk data ends without hanging.
 */
#include "files/TMMMPEGWaveDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/MMUtils.h"
#include "files/TMMAudioFile.h"
#include "platform/AudioConverter.h"
#include "platform/DynLib.h"
#include "support/ChainFixtures.h"
#include "support/Mp3Fixtures.h"
#include "support/HandPuller.h"
#include "support/ScratchFolder.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using Puller = test::HandPuller;

// Reinterprets raw bytes as native 16-bit samples; an odd trailing byte is dropped, so 5 bytes
// give 2 samples.
std::vector<int16_t> AsS16(const std::vector<uint8_t>& b) {
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

// Signal to error ratio of a decoded signal against its source, in dB.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double s = 0, e = 0;
  // Only the overlapping part is compared, so a decoded stream shorter or longer than the source
  // does not read past either vector.
  for (size_t i = 0; i < std::min(ref.size(), got.size()); ++i) {
    s += double(ref[i]) * ref[i];
    e += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
  }
  // The error energy is floored at 1, so an exact match gives 10·log10(s) instead of dividing by
  // zero.
  return 10 * std::log10(s / std::max(e, 1.0));
}

// SetUp adds the build's binary folder to the library search path before each test, and each test
// gets its own scratch folder for files.
class MpegWaveTest : public ::testing::Test {
protected:
  void SetUp() override { platform::AddLibrarySearchFolder(KELVARA_BIN_DIR); }
  test::ScratchFolder dir;
};

TEST_F(MpegWaveTest, MpegDataInAWaveFileNamedWavPlaysAsPcmOfTheSourceLength) {
  const struct {
    uint16_t tag;
    int channels, rate;
  } cases[] = {{0x0055, 2, 44100}, {0x0050, 1, 44100}, {0x0055, 2, 22050}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Half a second of audio, e.g. 22050 frames at 44100 Hz.
    const size_t frames = static_cast<size_t>(c.rate) / 2;
    const auto pcm = test::SineSamples(440, static_cast<uint32_t>(c.rate), frames, c.channels, 0.5);
    const auto mp3 = test::EncodeMp3(pcm, c.channels, c.rate);
    const std::string name = dir.File("riff" + std::to_string(c.tag) + "_" + std::to_string(c.rate) + ".wav");
    // The encoded MPEG bytes go into a RIFF container that carries the case's format tag, rate and
    // channel count, with a .wav name.
    ASSERT_TRUE(test::WriteFileBytes(name, test::WrapInRiff(mp3, c.tag, c.rate, c.channels)));
    TMMAudioFile f;
    f.SetFileName(name);
    EXPECT_EQ(f.FileType(), ftWave);
    ASSERT_NE(f.WaveFormat(), nullptr);
    // The file must report the decoded PCM format, not the tag that was written into the header.
    EXPECT_EQ(f.WaveFormat()->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.WaveFormat()->wBitsPerSample, 16);
    EXPECT_EQ(f.WaveFormat()->nChannels, c.channels);
    EXPECT_EQ(f.WaveFormat()->nSamplesPerSec, static_cast<uint32_t>(c.rate));
    Puller p;
    p.SetInput(&f);
    p.NotifyOpened();
    p.NotifyStarted();
    const auto out = AsS16(p.PullAll(4096));
    p.NotifyStopped();
    p.NotifyClosed();
    const double outFrames = double(out.size()) / c.channels;
    // The decoded length may differ from the source by up to one MPEG frame's worth of samples at
    // that rate.
    EXPECT_NEAR(outFrames, double(frames), test::Mp3SamplesPerFrame(c.rate)) << out.size();
    // the music, not noise: the decoded tone follows the source
    const size_t skip = 2000 * static_cast<size_t>(c.channels);
    const std::vector<int16_t> ref(pcm.begin() + static_cast<long>(skip), pcm.end() - static_cast<long>(skip));
    // The end is clamped to the source length less the skip, so got is never longer than ref even
    // if the decoder produced extra samples.
    const std::vector<int16_t> got(out.begin() + static_cast<long>(skip),
                                   out.begin() + static_cast<long>(std::min(out.size(), pcm.size() - skip)));
    // 15 dB means the error energy is below about 1/31.6 of the signal energy, which a decoded
    // tone meets and noise does not.
    EXPECT_GT(SnrDb(ref, got), 15.0);
  }
}

TEST_F(MpegWaveTest, FeedingInSmallPiecesDecodesLikeOnePiece) {
  const auto pcm = test::SineSamples(1000, 44100, 22050, 2, 0.4);
  const auto mp3 = test::EncodeMp3(pcm, 2, 44100);
  RegisterMpegWaveDecoders();
  WAVEFORMATEX in = MakePcmFormat(16, 2, 44100);
  in.wFormatTag = 0x0055;
  in.wBitsPerSample = 0;
  in.nBlockAlign = 1;
  in.nAvgBytesPerSec = 16000;
  WAVEFORMATEX pcmOut{};
  ASSERT_TRUE(platform::SuggestPcmFormat(&in, pcmOut));
  // Two independent converters with the same formats: one gets the whole stream in a single call,
  // the other gets it in pieces.
  auto whole = platform::CreateConverter(&in, &pcmOut);
  auto pieces = platform::CreateConverter(&in, &pcmOut);
  ASSERT_TRUE(whole && pieces);
  std::vector<uint8_t> a, b;
  EXPECT_TRUE(whole->Convert(mp3.data(), mp3.size(), a));
  // Pieces are 37 bytes long, with a shorter last piece; frames that cross piece boundaries must
  // decode exactly as in the one-piece call.
  for (size_t at = 0; at < mp3.size(); at += 37) EXPECT_TRUE(pieces->Convert(mp3.data() + at, std::min<size_t>(37, mp3.size() - at), b));
  whole->Flush(a);
  pieces->Flush(b);
  // 22050 stereo 16-bit frames are 88200 bytes; the output may fall short by less than one
  // 1152-sample frame (4608 bytes), so it must exceed 83592.
  EXPECT_GT(a.size(), 22050u * 4 - 1152 * 4);
  EXPECT_EQ(a, b);
  // after a reset the stream decodes again from the start
  pieces->Reset();
  // After Reset the converter must drop any buffered partial frame and decoder state, so a full
  // second pass equals the first output before any Flush.
  std::vector<uint8_t> c;
  EXPECT_TRUE(pieces->Convert(mp3.data(), mp3.size(), c));
  EXPECT_EQ(c, a);
}

TEST_F(MpegWaveTest, AWaveWithAnMpegTagButNoMpegDataEndsWithoutHanging) {
  std::vector<uint8_t> junk(200000);
  uint32_t x = 12345;
  for (auto& v : junk) {
    // A fixed seed, so every run writes the same 200000 bytes of junk.
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 24);
  }
  const std::string name = dir.File("junk.wav");
  ASSERT_TRUE(test::WriteFileBytes(name, test::WrapInRiff(junk, 0x0055, 44100, 2)));
  TMMAudioFile f;
  f.SetFileName(name);
  Puller p;
  p.SetInput(&f);
  bool failed = false;
  std::vector<int16_t> out;
  try {
    p.NotifyOpened();
    p.NotifyStarted();
    out = AsS16(p.PullAll(4096));
  } catch (const EMMError& e) {
    failed = true;
    EXPECT_STRNE(e.what(), "");
  }
  // Either a clear error, or a clean end that is not a whole file of noise.
  if (!failed) {
    // Without an error, the decoder may emit some output but must stop before one second of stereo
    // audio (88200 samples).
    EXPECT_LT(out.size(), 44100u * 2);
  }
  // Stop and close run after both outcomes, so the puller is shut down even when the pull threw.
  p.NotifyStopped();
  p.NotifyClosed();
}

}  // namespace
}  // namespace kelvara
