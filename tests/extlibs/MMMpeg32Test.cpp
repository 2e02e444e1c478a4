// The MPEG decoder library mmmpeg32.so, called through its exported entry points.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "extlibs/mmmpeg32/mmmpeg32.h"
#include "files/MPEGLibrary.h"
#include "platform/DynLib.h"
#include "platform/MessageBox.h"
#include "support/Mp3Fixtures.h"
#include "support/ScratchFolder.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using test::EncodeMp3;
using test::Mp3Bytes;
using test::Mp3EncodeOptions;

// Tests the MPEG decoder library, which LoadMpegLibrary loads once into a shared TMpegLibrary of
// resolved entry points. Each test encodes a tone with EncodeMp3, writes it to a scratch folder,
// names it on a handle, opens it, reads PCM until the end, and compares the result with the source
// or with a reference decode of the same stream. Decoder owns one handle and records the change
// notifications it receives. The memory-stream entry points are looked up separately by name and
// are driven by FeedStream. A handle is named first, then opened, then read; the tests check which
// calls are refused in the wrong state.
const TMpegLibrary& Lib() {
  static TMpegLibrary lib;
  // A failed load is retried on the next call, because loaded stays false.
  if (!lib.loaded) {
    // While loading, any message box the loader raises is reported as a test failure and answered
    // with OK, so nothing waits for a user; the previous handler is restored afterwards.
    auto old = platform::SetMessageBoxHandler(
        [](const std::string& text, const std::string&, platform::TMsgDlgType, platform::TMsgDlgButtons) {
          ADD_FAILURE() << "message box: " << text;
          return platform::mrOk;
        });
    LoadMpegLibrary(lib, std::string(KELVARA_BIN_DIR) + "/mmmpeg32.so");
    platform::SetMessageBoxHandler(old);
  }
  return lib;
}

// One decoder handle, freed at the end of the test.
class Decoder {
public:
  // The handle carries this object's address as user data for Changed, so the Decoder must stay
  // where it is for as long as the handle lives.
  Decoder() {
    int32_t code = 0;
    // code goes in as the wanted version and comes back as the result; a wanted version above the
    // library's fails with MPEG_ERR_VERSION, as UnknownHandlesAreRefused shows.
    h_ = Lib().mpeg_Init(&code, &Decoder::Changed, this);
    EXPECT_EQ(code, 0);
    EXPECT_NE(h_, nullptr);
  }
  ~Decoder() {
    // mpeg_Done takes the handle by address and clears it on success.
    if (h_) Lib().mpeg_Done(&h_);
  }
  TMpegHandle h() const { return h_; }
  int32_t Name(const std::string& file) const { return Lib().mpeg_SetFileName(h_, file.c_str()); }
  TMpegFileInfo Info() const {
    TMpegFileInfo i{};
    EXPECT_EQ(Lib().mpeg_GetFileInfo(h_, &i), 0);
    return i;
  }
  // Reads until the stream ends; fails the test on an error or on a loop that does
  // not end.
  std::vector<int16_t> ReadAll(int chunk = 4096) const {
    std::vector<int16_t> out;
    // chunk is in bytes, so the buffer holds chunk / 2 int16 samples.
    std::vector<int16_t> buf(chunk / 2);
    for (int guard = 0; guard < 1000000; ++guard) {
      // The read returns bytes delivered, 0 at the end, or a negated error code, which is turned
      // back into a positive code for the error text.
      int32_t n = Lib().mpeg_ReadDataBytes(h_, buf.data(), chunk);
      // The guard allows a million reads; a stream still delivering after that counts as one that
      // never ends.
      EXPECT_GE(n, 0) << MpegErrorText(Lib(), -n);
      if (n <= 0) return out;
      out.insert(out.end(), buf.begin(), buf.begin() + n / 2);
    }
    ADD_FAILURE() << "the stream never ended";
    return out;
  }
  std::vector<int16_t> DecodeFile(const std::string& file) const {
    EXPECT_EQ(Name(file), 0);
    EXPECT_EQ(Lib().mpeg_OpenFile(h_), 0);
    auto pcm = ReadAll();
    // After the end has been read, the handle must report that it is done.
    EXPECT_NE(Lib().mpeg_GetDone(h_), 0);
    return pcm;
  }

  // Every (reason, value) pair the library announces, in arrival order; the tests compare whole
  // sequences, so the order matters.
  std::vector<std::pair<int32_t, int32_t>> changes;

private:
  static void Changed(int32_t reason, int32_t value, void* user) {
    static_cast<Decoder*>(user)->changes.emplace_back(reason, value);
  }
  TMpegHandle h_ = nullptr;
};

class MMMpeg32Test : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Lib().loaded); }
  std::string Write(const std::string& name, const Mp3Bytes& bytes) {
    std::string path = dir_.File(name);
    EXPECT_TRUE(test::WriteFileBytes(path, bytes));
    return path;
  }
  test::ScratchFolder dir_;
};

// Half amplitude leaves headroom so the encoder and decoder do not clip.
std::vector<int16_t> Tone(int rate, int channels, int frames, double freq = 440.0) {
  return test::SineSamples(freq, rate, frames, channels, 0.5);
}

// Normalised correlation of two equally long signals.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  // The result lies between -1 and 1; either signal being all zeros gives 0 and not a division by
  // zero.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Power of one frequency in a mono signal (Goertzel), per sample.
double PowerAt(const std::vector<int16_t>& s, double freq, int rate) {
  // This is the Goertzel recurrence with coefficient 2cos(w). For 440 Hz at 44100 Hz, w ≈ 0.0627
  // rad and c ≈ 1.996.
  double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (int16_t x : s) {
    double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The squared magnitude from the last two states is divided by the sample count, so signals of
  // different lengths compare.
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(s.size());
}

std::vector<int16_t> Channel(const std::vector<int16_t>& stereo, int c) {
  std::vector<int16_t> out;
  // Takes every second sample starting at c, with 0 for the left channel and 1 for the right in
  // interleaved stereo.
  for (size_t i = c; i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

TEST_F(MMMpeg32Test, ReportsAVersionOfAtLeast25AndExportsEveryEntryPoint) {
  EXPECT_GE(Lib().mpeg_Version(), 25);
  EXPECT_NE(Lib().mpeg_GetErrorText, nullptr);  // LoadMpegLibrary resolved all of them
}

// version, release, mode and spf are the values mpeg_GetFileInfo must report; spf is the number of
// samples per frame.
struct FormatCase {
  int rate, channels, bitrate;
  uint8_t version;
  int32_t release, mode, spf;
};

TEST_F(MMMpeg32Test, DecodesEveryMpegVersionGaplesslyToTheSourceLength) {
  const FormatCase cases[] = {
      {44100, 2, 128, v1, 10, smJointStereo, 1152}, {48000, 1, 96, v1, 10, smSingleChannel, 1152},
      {32000, 2, 96, v1, 10, smJointStereo, 1152},  {22050, 2, 64, v2LSF, 20, smJointStereo, 576},
      {24000, 1, 64, v2LSF, 20, smSingleChannel, 576}, {16000, 1, 48, v2LSF, 20, smSingleChannel, 576},
      {11025, 1, 32, v2LSF, 25, smSingleChannel, 576}, {12000, 2, 32, v2LSF, 25, smJointStereo, 576},
      {8000, 1, 32, v2LSF, 25, smSingleChannel, 576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // For 44100 Hz: 66150 + 123 = 66273 frames, which does not divide evenly into 1152-sample
    // frames.
    const int frames = c.rate * 3 / 2 + 123;  // 1.5 s and a part frame
    auto pcm = Tone(c.rate, c.channels, frames);
    Mp3EncodeOptions o;
    o.bitrate = c.bitrate;
    std::string file = Write("f" + std::to_string(c.rate) + ".mp3", EncodeMp3(pcm, c.channels, c.rate, o));
    Decoder d;
    auto out = d.DecodeFile(file);
    TMpegFileInfo info = d.Info();
    EXPECT_EQ(info.Version, c.version);
    EXPECT_EQ(+info.Release, c.release);
    EXPECT_EQ(+info.Layer, 3);
    EXPECT_EQ(+info.SampleRate, c.rate);
    EXPECT_EQ(info.Mode, c.mode);
    EXPECT_EQ(+info.BitRate, c.bitrate);
    // For 44100 Hz: 1152 × 1000 / 44100 ≈ 26.122 ms.
    EXPECT_DOUBLE_EQ(info.FrameDuration, c.spf * 1000.0 / c.rate);
    EXPECT_NE(+info.Flags & MPEG_FLAG_GAPLESS, 0);
    // PlayingTime is in milliseconds, rounded from the source length: 66273 × 1000 / 44100 ≈
    // 1502.8 gives 1503.
    EXPECT_EQ(+info.PlayingTime, std::lround(frames * 1000.0 / c.rate));
    // The stream holds the encoder's delay (576 + 529 samples) and its flush.
    EXPECT_GE(int64_t(+info.Frames) * c.spf, frames + 1105);
    EXPECT_LE(int64_t(+info.Frames) * c.spf, frames + 1105 + 2 * c.spf);
    // Both vectors are interleaved with the same channel count, so equal sizes mean the same
    // number of sample frames, with no delay or padding left.
    ASSERT_EQ(out.size(), pcm.size()) << "no encoder delay or padding delivered";
    EXPECT_GT(Correlation(pcm, out), 0.9);
  }
}

TEST_F(MMMpeg32Test, VariableBitRateFilesReportTheirTrueLengthWithOrWithoutInfoFrame) {
  const int rate = 44100, frames = rate * 4;
  auto pcm = Tone(rate, 2, frames);
  for (bool infoTag : {true, false}) {
    SCOPED_TRACE(infoTag);
    Mp3EncodeOptions o;
    o.vbr = true;
    o.infoTag = infoTag;
    Mp3Bytes mp3 = EncodeMp3(pcm, 2, rate, o);
    std::string file = Write(infoTag ? "vbr.mp3" : "vbr_noinfo.mp3", mp3);
    Decoder d;
    auto out = d.DecodeFile(file);
    TMpegFileInfo info = d.Info();
    if (infoTag) {
      EXPECT_NE(+info.Flags & MPEG_FLAG_VBR, 0);
    }
    // The tone is stereo, so half the samples is the number of sample frames.
    int64_t decodedFrames = out.size() / 2;
    if (infoTag) {
      EXPECT_EQ(decodedFrames, frames);
    } else {
      // Without the info frame the encoder's delay and padding stay in, but the length
      // comes from counting frames, not from a guess at the bit rate.
      EXPECT_GE(decodedFrames, frames);
      EXPECT_LE(decodedFrames, frames + 3 * 1152);
    }
    EXPECT_EQ(+info.PlayingTime, std::lround(decodedFrames * 1000.0 / rate));
    EXPECT_GE(int64_t(+info.Frames) * 1152, decodedFrames);
    EXPECT_LE(int64_t(+info.Frames) * 1152, frames + 1105 + 2 * 1152);
    double seconds = double(frames) / rate;
    // The expected bitrate is the file size in kbit/s over the source duration: bytes × 8 /
    // seconds / 1000, with a tolerance of 8.
    EXPECT_NEAR(+info.BitRate, mp3.size() * 8 / seconds / 1000, 8);
  }
}

TEST_F(MMMpeg32Test, FreeFormatStreamsDecodeWithTheirLengthAndAverageBitRate) {
  const int rate = 44100, frames = rate * 2;
  auto pcm = Tone(rate, 2, frames);
  Mp3EncodeOptions o;
  o.freeFormat = true;
  o.bitrate = 200;
  o.infoTag = false;
  std::string file = Write("free.mp3", EncodeMp3(pcm, 2, rate, o));
  Decoder d;
  auto out = d.DecodeFile(file);
  TMpegFileInfo info = d.Info();
  EXPECT_NE(+info.Flags & MPEG_FLAG_FREEFORMAT, 0);
  EXPECT_NEAR(+info.BitRate, 200, 4);
  // The length cannot be exact without an info frame, so it is bounded: at least the source, and
  // at most three 1152-sample frames more.
  EXPECT_GE(out.size() / 2, size_t(frames));
  EXPECT_LE(out.size() / 2, size_t(frames + 3 * 1152));
  EXPECT_EQ(+info.PlayingTime, std::lround(out.size() / 2 * 1000.0 / rate));
}

TEST_F(MMMpeg32Test, LayerOneAndLayerTwoStreamsDecode) {
  {
    std::string file = Write("l1.mp1", test::MakeLayer1Stream(100));
    Decoder d;
    auto out = d.DecodeFile(file);
    TMpegFileInfo info = d.Info();
    EXPECT_EQ(+info.Layer, 1);
    EXPECT_EQ(+info.Frames, 100);
    EXPECT_EQ(info.Mode, smSingleChannel);
    EXPECT_DOUBLE_EQ(info.FrameDuration, 384 * 1000.0 / 44100);
    ASSERT_EQ(out.size(), 100u * 384);
    // A constant level in subband 2 comes out as a steady tone of 2 × 44100 / 64 Hz.
    std::vector<int16_t> steady(out.begin() + 2000, out.end());
    // 2 × 44100 / 64 = 1378.125 Hz; this power must be over 1000 times that at 440 Hz and at 5000
    // Hz.
    const double tone = PowerAt(steady, 2 * 44100.0 / 64, 44100);
    EXPECT_GT(tone, 1000 * PowerAt(steady, 440, 44100));
    EXPECT_GT(tone, 1000 * PowerAt(steady, 5000, 44100));
    EXPECT_GT(tone, 1e9);
  }
  {
    std::string file = Write("l2.mp2", test::MakeLayer2SilentStream(50));
    Decoder d;
    auto out = d.DecodeFile(file);
    TMpegFileInfo info = d.Info();
    EXPECT_EQ(+info.Layer, 2);
    EXPECT_EQ(+info.Frames, 50);
    EXPECT_EQ(info.Mode, smStereo);
    ASSERT_EQ(out.size(), 50u * 1152 * 2);
    // This stream is silent, so every decoded sample must be exactly zero.
    for (int16_t s : out) ASSERT_EQ(s, 0);
  }
}

TEST_F(MMMpeg32Test, PositioningByFrameGivesTheSameSamplesAsDecodingFromTheStart) {
  const int rate = 44100;
  auto pcm = Tone(rate, 2, rate * 3);
  std::string file = Write("seek.mp3", EncodeMp3(pcm, 2, rate));
  Decoder d;
  auto all = d.DecodeFile(file);
  // Whole 1152-sample frames in the stereo decode; a part frame at the end is dropped.
  const int frames = int(all.size() / 2 / 1152);
  // The order seeks both forwards and backwards, including to the last frame and back to frame 5.
  for (int f : {0, 1, 37, frames - 1, frames / 2, 5}) {
    SCOPED_TRACE(f);
    ASSERT_EQ(Lib().mpeg_SetPosition(d.h(), f), 0);
    EXPECT_EQ(Lib().mpeg_GetPosition(d.h()), f);
    std::vector<int16_t> buf(1152 * 2);
    int32_t n = Lib().mpeg_ReadDataBytes(d.h(), buf.data(), int32_t(buf.size() * 2));
    // One stereo frame is 1152 × 2 samples, or 4608 bytes; the read must deliver it in full and
    // advance the position by one.
    ASSERT_EQ(n, int32_t(buf.size() * 2));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), all.begin() + size_t(f) * 1152 * 2));
    EXPECT_EQ(Lib().mpeg_GetPosition(d.h()), f + 1);
  }
  // Past the end: positioned at the end, nothing more to read.
  ASSERT_EQ(Lib().mpeg_SetPosition(d.h(), frames + 100), 0);
  std::vector<int16_t> buf(4096);
  EXPECT_EQ(Lib().mpeg_ReadDataBytes(d.h(), buf.data(), 8192), 0);
  EXPECT_NE(Lib().mpeg_GetDone(d.h()), 0);
  EXPECT_EQ(Lib().mpeg_SetPosition(d.h(), -1), MPEG_ERR_PARAM);
  // Reset starts again at frame 0.
  ASSERT_EQ(Lib().mpeg_ResetFile(d.h()), 0);
  EXPECT_EQ(Lib().mpeg_GetDone(d.h()), 0);
  EXPECT_EQ(d.ReadAll(), all);
}

TEST_F(MMMpeg32Test, PositionSetWhileClosedIsWhereTheOpenedFileStarts) {
  const int rate = 44100;
  std::string file = Write("pending.mp3", EncodeMp3(Tone(rate, 1, rate * 2), 1, rate));
  Decoder d;
  auto all = d.DecodeFile(file);
  ASSERT_EQ(Lib().mpeg_CloseFile(d.h()), 0);
  // A position set on a closed handle is kept and takes effect when the file is opened.
  ASSERT_EQ(Lib().mpeg_SetPosition(d.h(), 20), 0);
  EXPECT_EQ(Lib().mpeg_GetPosition(d.h()), 20);
  ASSERT_EQ(Lib().mpeg_OpenFile(d.h()), 0);
  auto rest = d.ReadAll(1000);
  // The tone is mono, so 20 frames are 20 × 1152 samples.
  ASSERT_EQ(rest.size(), all.size() - 20 * 1152);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + 20 * 1152));
}

TEST_F(MMMpeg32Test, ChannelModesPickOrMixTheChannelsAndAreRefusedWhileOpen) {
  const int rate = 44100, frames = rate;
  std::vector<int16_t> pcm(frames * 2);
  auto left = Tone(rate, 1, frames, 440), right = Tone(rate, 1, frames, 1000);
  for (int i = 0; i < frames; ++i) {
    pcm[2 * i] = left[i];
    pcm[2 * i + 1] = right[i];
  }
  std::string file = Write("lr.mp3", EncodeMp3(pcm, 2, rate));
  Decoder d;
  auto both = d.DecodeFile(file);
  // The channel mode can only be changed on a closed handle.
  ASSERT_EQ(Lib().mpeg_SetChannelMode(d.h(), MPEG_CM_LEFT), MPEG_ERR_ISOPEN);
  ASSERT_EQ(Lib().mpeg_CloseFile(d.h()), 0);
  auto l = Channel(both, 0), r = Channel(both, 1);
  struct Case {
    int32_t mode;
    std::vector<int16_t> expected;
  };
  std::vector<int16_t> mix(l.size());
  // The expected downmix is the average of the two channels using a right shift, e.g. 3 and 4 give
  // 7 >> 1 = 3.
  for (size_t i = 0; i < l.size(); ++i) mix[i] = int16_t((int32_t(l[i]) + r[i]) >> 1);
  for (const Case& c : {Case{MPEG_CM_LEFT, l}, Case{MPEG_CM_RIGHT, r}, Case{MPEG_CM_DOWNMIX, mix}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(Lib().mpeg_SetChannelMode(d.h(), c.mode), 0);
    int32_t got = -1;
    Lib().mpeg_GetChannelMode(d.h(), &got);
    EXPECT_EQ(got, c.mode);
    // The previous case read to the end, so the position goes back to 0 before reopening.
    ASSERT_EQ(Lib().mpeg_SetPosition(d.h(), 0), 0);
    ASSERT_EQ(Lib().mpeg_OpenFile(d.h()), 0);
    EXPECT_EQ(d.ReadAll(), c.expected);
    ASSERT_EQ(Lib().mpeg_CloseFile(d.h()), 0);
  }
  // These checks confirm that the decoded left channel holds the 440 Hz tone and the right the
  // 1000 Hz tone, so the left, right and downmix cases above compare distinct signals.
  EXPECT_GT(PowerAt(l, 440, rate), 100 * PowerAt(l, 1000, rate));
  EXPECT_GT(PowerAt(r, 1000, rate), 100 * PowerAt(r, 440, rate));
  // The mode value 4 lies outside the four modes used here and is refused.
  EXPECT_EQ(Lib().mpeg_SetChannelMode(d.h(), 4), MPEG_ERR_PARAM);
}

// The read entry points take a byte buffer: one at an odd address (a caller's buffer
// offset by a byte) gets the same samples as an aligned one, in every channel mode.
TEST_F(MMMpeg32Test, ReadsIntoABufferAtAnOddAddressGiveTheSameSamples) {
  const int rate = 22050;
  const std::string file = Write("odd.mp3", EncodeMp3(Tone(rate, 2, rate / 2), 2, rate));
  for (int32_t mode : {MPEG_CM_BOTH, MPEG_CM_LEFT, MPEG_CM_RIGHT, MPEG_CM_DOWNMIX}) {
    SCOPED_TRACE(mode);
    Decoder d;
    ASSERT_EQ(Lib().mpeg_SetChannelMode(d.h(), mode), 0);
    const std::vector<int16_t> aligned = d.DecodeFile(file);
    ASSERT_FALSE(aligned.empty());
    ASSERT_EQ(Lib().mpeg_CloseFile(d.h()), 0);
    ASSERT_EQ(Lib().mpeg_SetPosition(d.h(), 0), 0);
    ASSERT_EQ(Lib().mpeg_OpenFile(d.h()), 0);
    // One spare byte, so that data() + 1 is an odd address for a buffer from the standard
    // allocator.
    std::vector<uint8_t> bytes(4096 + 1), got;
    int32_t n = 0, frame = -1;
    // The loop ends on a return of 0 or below; the check after it requires that it ended on 0 and
    // not on an error.
    for (int i = 0; i < 100000 && (n = Lib().mpeg_ReadDataBytesEx(d.h(), bytes.data() + 1, 4096, &frame)) > 0; ++i)
      got.insert(got.end(), bytes.begin() + 1, bytes.begin() + 1 + n);
    // A negative n here would be an error code, not the end of the stream.
    ASSERT_EQ(n, 0);
    ASSERT_EQ(got.size(), aligned.size() * sizeof(int16_t));
    EXPECT_EQ(std::memcmp(got.data(), aligned.data(), got.size()), 0);
  }
}

TEST_F(MMMpeg32Test, TagsAroundTheStreamAreNotDecodedAsAudio) {
  const int rate = 44100;
  Mp3Bytes mp3 = EncodeMp3(Tone(rate, 2, rate), 2, rate);
  Decoder plain;
  auto reference = plain.DecodeFile(Write("plain.mp3", mp3));
  // An ID3v1 tag with the title "Tagged", track 3 and genre 17, whose bytes the library must
  // report unchanged.
  Mp3Bytes tag = test::Id3v1Image("Tagged", 3, 17);

  struct Case {
    const char* name;
    Mp3Bytes bytes;
    bool hasTag;
  };
  Mp3Bytes v2 = test::Id3v2Header(3000, true);
  // This header claims a size of 0x0FFFFFFF bytes, far beyond the file; the audio after it must
  // still decode the same as the plain stream.
  Mp3Bytes bogus = test::Id3v2Header(0x0FFFFFFF, false);
  auto join = [](std::initializer_list<const Mp3Bytes*> parts) {
    Mp3Bytes out;
    for (auto* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
  };
  const Case cases[] = {
      {"v1.mp3", join({&mp3, &tag}), true},
      {"v2.mp3", join({&v2, &mp3}), false},
      {"v2v1.mp3", join({&v2, &mp3, &tag}), true},
      {"bogusv2.mp3", join({&bogus, &mp3}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    auto out = d.DecodeFile(Write(c.name, c.bytes));
    EXPECT_EQ(out, reference);
    TMpegID3Tag image{};
    // mpeg_ReadID3Tag returns 1 only when the file ends in an ID3v1 tag; an ID3v2 tag at the start
    // alone gives 0.
    EXPECT_EQ(Lib().mpeg_ReadID3Tag(d.h(), &image), c.hasTag ? 1 : 0);
    TMpegFileInfo info = d.Info();
    if (c.hasTag) {
      // The tag is compared byte for byte over its 128 bytes, both in the direct read and in the
      // file info.
      EXPECT_EQ(std::memcmp(&image, tag.data(), 128), 0);
      EXPECT_EQ(std::memcmp(&info.ID3Tag, tag.data(), 128), 0);
      EXPECT_EQ(info.ID3Tag.Track, 3);
      EXPECT_EQ(info.ID3Tag.Genre, 17);
    }
  }
}

TEST_F(MMMpeg32Test, MpegFramesInAWaveFileDecodeLikeTheBareStream) {
  const int rate = 44100;
  Mp3Bytes mp3 = EncodeMp3(Tone(rate, 2, rate), 2, rate);
  Decoder plain;
  auto reference = plain.DecodeFile(Write("bare.mp3", mp3));
  // The same frames are wrapped with each of the two format tags, and both must decode exactly
  // like the bare stream.
  for (uint16_t tag : {uint16_t(0x0055), uint16_t(0x0050)}) {
    Decoder d;
    auto out = d.DecodeFile(Write("riff" + std::to_string(tag) + ".wav", test::WrapInRiff(mp3, tag, rate, 2)));
    EXPECT_EQ(out, reference);
    EXPECT_NE(+d.Info().Flags & MPEG_FLAG_RIFF, 0);
  }
  Decoder pcmWave;
  std::string pcm = Write("pcm.wav", test::MakePcmWave(16, 2, rate, test::PatternBytes(40000)));
  // A PCM WAVE is refused at naming, and the handle is left empty.
  EXPECT_EQ(pcmWave.Name(pcm), MPEG_ERR_NOTMPEG);
  EXPECT_NE(Lib().mpeg_GetEmpty(pcmWave.h()), 0);
}

TEST_F(MMMpeg32Test, DataThatIsNotMpegIsRefusedWithAClearError) {
  struct Case {
    const char* name;
    Mp3Bytes bytes;
    int32_t code;
  };
  std::string text = "This is a text file, not an MPEG stream.\n";
  Mp3Bytes noise = test::PatternBytes(200000, 7);
  // Each case is refused when named, leaves the handle empty, and then makes the open and read
  // calls fail as well.
  const Case cases[] = {
      {"zeros.mp3", Mp3Bytes(300000, 0), MPEG_ERR_NOTMPEG},
      {"text.mp3", Mp3Bytes(text.begin(), text.end()), MPEG_ERR_NOTMPEG},
      {"empty.mp3", Mp3Bytes(), MPEG_ERR_NOTMPEG},
      {"ff.mp3", Mp3Bytes(5000, 0xFF), MPEG_ERR_NOTMPEG},
      {"onlytag.mp3", test::Id3v1Image("x", 0, 0), MPEG_ERR_NOTMPEG},
      {"bogusv2only.mp3", test::Id3v2Header(0x0FFFFFFF, false), MPEG_ERR_NOTMPEG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    EXPECT_EQ(d.Name(Write(c.name, c.bytes)), c.code);
    EXPECT_NE(Lib().mpeg_GetEmpty(d.h()), 0);
    // After a failed naming there is no file to open, and a read reports the negated
    // MPEG_ERR_NOTOPEN.
    EXPECT_EQ(Lib().mpeg_OpenFile(d.h()), MPEG_ERR_NOFILE);
    std::vector<int16_t> buf(1024);
    EXPECT_EQ(Lib().mpeg_ReadDataBytes(d.h(), buf.data(), 2048), -MPEG_ERR_NOTOPEN);
  }
  // Random bytes may hold chance frame headers; either they are refused, or what
  // decodes ends by itself.
  Decoder d;
  // Either result is accepted; when naming succeeds, ReadAll's guard fails the test if reading
  // never ends.
  if (d.Name(Write("noise.mp3", noise)) == 0) {
    ASSERT_EQ(Lib().mpeg_OpenFile(d.h()), 0);
    d.ReadAll();
  }
  Decoder missing;
  // Both a missing file and a folder fail with MPEG_ERR_OPEN.
  EXPECT_EQ(missing.Name(dir_.File("missing.mp3")), MPEG_ERR_OPEN);
  EXPECT_EQ(missing.Name(dir_.Path()), MPEG_ERR_OPEN);
}

TEST_F(MMMpeg32Test, DamagedStreamsEndCleanlyAfterWhatTheyHold) {
  const int rate = 44100;
  Mp3Bytes mp3 = EncodeMp3(Tone(rate, 2, rate * 2), 2, rate);
  Decoder plain;
  auto reference = plain.DecodeFile(Write("whole.mp3", mp3));
  Mp3Bytes garbage = test::PatternBytes(50000, 3);

  struct Case {
    const char* name;
    Mp3Bytes bytes;
    size_t minFrames, maxFrames;  // decoded sample frames
  };
  // The stream is cut at half its size plus 77 bytes.
  Mp3Bytes half(mp3.begin(), mp3.begin() + mp3.size() / 2 + 77);
  Mp3Bytes withGarbage = mp3;
  withGarbage.insert(withGarbage.end(), garbage.begin(), garbage.end());
  Mp3Bytes withZeros = mp3;
  withZeros.resize(mp3.size() + 100000, 0);
  Mp3Bytes twice = mp3;
  twice.insert(twice.end(), mp3.begin(), mp3.end());
  // The number of stereo sample frames in the reference decode; the other cases must match it
  // exactly.
  const size_t all = reference.size() / 2;
  // The truncated file may give up to three frames less than half the stream, or one frame more;
  // the bytes appended in the other cases must add nothing.
  const Case cases[] = {
      {"half.mp3", half, all / 2 - 3 * 1152, all / 2 + 1152},
      {"garbage.mp3", withGarbage, all, all},
      {"zeros.mp3", withZeros, all, all},
      {"twice.mp3", twice, all, all},  // the info frame's length ends the first stream
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    auto out = d.DecodeFile(Write(c.name, c.bytes));
    EXPECT_GE(out.size() / 2, c.minFrames);
    EXPECT_LE(out.size() / 2, c.maxFrames);
    std::vector<int16_t> buf(1024);
    // Once the end is reached, further reads keep returning 0.
    EXPECT_EQ(Lib().mpeg_ReadDataBytes(d.h(), buf.data(), 2048), 0) << "stays at the end";
  }
}

TEST_F(MMMpeg32Test, TrailingHeaderAndFileOffsetCutBytesOffTheData) {
  const int rate = 44100;
  Mp3Bytes mp3 = EncodeMp3(Tone(rate, 1, rate), 1, rate);
  Decoder plain;
  auto reference = plain.DecodeFile(Write("clean.mp3", mp3));
  // The 0xFF runs before and after the stream are excluded by the offset of 1000 and the trailing
  // length of 700, so the decode must equal the plain one.
  Mp3Bytes framed(1000, 0xFF);  // bytes that would disturb the decoder
  framed.insert(framed.end(), mp3.begin(), mp3.end());
  framed.insert(framed.end(), 700, 0xFF);
  Decoder d;
  Lib().mpeg_SetFileOffset(d.h(), 1000);
  Lib().mpeg_SetTrailingHeader(d.h(), 700);
  std::string file = Write("framed.mp3", framed);
  EXPECT_EQ(d.DecodeFile(file), reference);
  // A negative trailing length is refused with MPEG_ERR_PARAM.
  EXPECT_EQ(Lib().mpeg_SetTrailingHeader(d.h(), -1), MPEG_ERR_PARAM);
  // Set after naming: the closed file is parsed again with the new range.
  Decoder later;
  ASSERT_EQ(later.Name(file), 0);
  ASSERT_EQ(Lib().mpeg_SetFileOffset(later.h(), 1000), 0);
  ASSERT_EQ(Lib().mpeg_SetTrailingHeader(later.h(), 700), 0);
  // The test expects three announcements after naming and the two setters.
  EXPECT_EQ(later.changes.size(), 3u);
  ASSERT_EQ(Lib().mpeg_OpenFile(later.h()), 0);
  EXPECT_EQ(later.ReadAll(), reference);
}

TEST_F(MMMpeg32Test, EncryptedFilesDecodeThroughTheDecryptCallback) {
  const int rate = 22050;
  Mp3Bytes mp3 = EncodeMp3(Tone(rate, 1, rate), 1, rate, Mp3EncodeOptions{0, 64});
  std::string plainFile = Write("p.mp3", mp3);
  Decoder plain;
  auto reference = plain.DecodeFile(plainFile);
  // Each byte is XORed with a value that depends only on its position in the file, so pieces can
  // be handled at any offset, and the same callback both scrambles and unscrambles.
  auto xorWithOffset = [](void*, uint8_t* data, int32_t size, int64_t offset) {
    for (int32_t i = 0; i < size; ++i) data[i] ^= uint8_t(0x5A + (offset + i) * 7);
  };
  Decoder d;
  std::string secret = dir_.File("secret.mp3");
  // Without a decrypt callback, mpeg_EncryptFile fails with MPEG_ERR_NODECRYPT.
  EXPECT_EQ(Lib().mpeg_EncryptFile(d.h(), plainFile.c_str(), secret.c_str()), MPEG_ERR_NODECRYPT);
  ASSERT_EQ(Lib().mpeg_SetDecryptCallback(d.h(), xorWithOffset, nullptr), 0);
  ASSERT_EQ(Lib().mpeg_EncryptFile(d.h(), plainFile.c_str(), secret.c_str()), 0);
  // With decrypt mode not yet on, the scrambled file is read as it is and refused.
  EXPECT_EQ(d.Name(secret), MPEG_ERR_NOTMPEG) << "scrambled bytes are no MPEG stream";
  ASSERT_EQ(Lib().mpeg_SetDecryptMode(d.h(), 1), 0);
  EXPECT_EQ(d.DecodeFile(secret), reference);
}

TEST_F(MMMpeg32Test, AbortStopsReadingUntilTheNextReset) {
  const int rate = 44100;
  Decoder d;
  ASSERT_EQ(d.Name(Write("a.mp3", EncodeMp3(Tone(rate, 2, rate), 2, rate))), 0);
  ASSERT_EQ(Lib().mpeg_OpenFile(d.h()), 0);
  std::vector<int16_t> buf(4096);
  ASSERT_GT(Lib().mpeg_ReadDataBytes(d.h(), buf.data(), 8192), 0);
  ASSERT_EQ(Lib().mpeg_AbortReadData(d.h()), 0);
  // After an abort, reads return 0 but the handle does not count as done, unlike a real end of
  // stream.
  EXPECT_EQ(Lib().mpeg_ReadDataBytes(d.h(), buf.data(), 8192), 0);
  EXPECT_EQ(Lib().mpeg_GetDone(d.h()), 0);
  ASSERT_EQ(Lib().mpeg_ResetFile(d.h()), 0);
  // The reset clears the abort, and reading resumes with full 8192-byte reads.
  EXPECT_EQ(Lib().mpeg_ReadDataBytes(d.h(), buf.data(), 8192), 8192);
  int32_t frame = -1;
  EXPECT_EQ(Lib().mpeg_ReadDataBytesEx(d.h(), buf.data(), 8192, &frame), 8192);
  // The two reads delivered 16384 bytes, which is 4096 stereo sample frames; 4096 / 1152 rounds
  // down to frame 3.
  EXPECT_EQ(frame, 16384 / 4 / 1152);
}

TEST_F(MMMpeg32Test, FileChangesAreAnnouncedThroughTheCallback) {
  Decoder d;
  std::string file = Write("c.mp3", EncodeMp3(Tone(44100, 1, 20000), 1, 44100));
  ASSERT_EQ(d.Name(file), 0);
  char name[256];
  ASSERT_EQ(Lib().mpeg_GetFileName(d.h(), name, sizeof name), 0);
  EXPECT_EQ(std::string(name), file);
  ASSERT_EQ(Lib().mpeg_Clear(d.h()), 0);
  EXPECT_NE(Lib().mpeg_GetEmpty(d.h()), 0);
  // After mpeg_Clear the handle is empty and its file info is zeroed.
  EXPECT_EQ(+d.Info().SampleRate, 0);
  using P = std::pair<int32_t, int32_t>;
  // Naming announces (MPEG_CHANGE_FILE, 1), and clearing announces (MPEG_CHANGE_FILE, 0).
  EXPECT_EQ(d.changes, (std::vector<P>{P{MPEG_CHANGE_FILE, 1}, P{MPEG_CHANGE_FILE, 0}}));
}

TEST_F(MMMpeg32Test, ScanningAgainKeepsTheCountsAndRefusesWhileOpen) {
  Decoder d;
  ASSERT_EQ(d.Name(Write("s.mp3", EncodeMp3(Tone(44100, 2, 50000), 2, 44100))), 0);
  TMpegFileInfo before = d.Info();
  std::vector<int32_t> progress;
  auto onProgress = [](int32_t percent, void* user) -> int32_t {
    static_cast<std::vector<int32_t>*>(user)->push_back(percent);
    // Returning 0 lets the scan run to its end; this short file reports only 0 and 100 percent.
    return 0;
  };
  ASSERT_EQ(Lib().mpeg_ScanFileEx(d.h(), onProgress, &progress), 0);
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 100}));
  ASSERT_EQ(Lib().mpeg_ScanFile(d.h()), 0);
  // A second scan must report the same frame count and playing time as the first scan made at
  // naming.
  EXPECT_EQ(+d.Info().Frames, +before.Frames);
  EXPECT_EQ(+d.Info().PlayingTime, +before.PlayingTime);
  ASSERT_EQ(Lib().mpeg_OpenFile(d.h()), 0);
  // Scanning is refused while the file is open.
  EXPECT_EQ(Lib().mpeg_ScanFile(d.h()), MPEG_ERR_ISOPEN);
}

TEST_F(MMMpeg32Test, EveryErrorCodeHasItsOwnTextAndUnknownCodesFail) {
  std::vector<std::string> texts;
  for (int32_t code = 0; code <= MPEG_ERR_LAST; ++code) {
    char buf[256] = {};
    // Every code from 0 to MPEG_ERR_LAST must have a text longer than 5 characters that no other
    // code shares.
    ASSERT_EQ(Lib().mpeg_GetErrorText(code, buf, sizeof buf), 0) << code;
    EXPECT_GT(std::strlen(buf), 5u);
    for (const auto& t : texts) EXPECT_NE(t, buf);
    texts.emplace_back(buf);
  }
  char small[8];
  ASSERT_EQ(Lib().mpeg_GetErrorText(MPEG_ERR_NOTMPEG, small, sizeof small), 0);
  // The text is cut to fit the buffer: 7 characters plus the terminator.
  EXPECT_EQ(std::string(small), "The fil");
  char buf[256];
  EXPECT_NE(Lib().mpeg_GetErrorText(MPEG_ERR_LAST + 1, buf, sizeof buf), 0);
  // Codes above MPEG_ERR_LAST and negative codes return non-zero.
  EXPECT_NE(Lib().mpeg_GetErrorText(-3, buf, sizeof buf), 0);
}

TEST_F(MMMpeg32Test, UnknownHandlesAreRefusedAndInitChecksTheWantedVersion) {
  int dummy = 0;
  // The address of a local is a handle the library never issued; every call must refuse it.
  TMpegHandle bogus = &dummy;
  EXPECT_EQ(Lib().mpeg_OpenFile(bogus), MPEG_ERR_HANDLE);
  EXPECT_EQ(Lib().mpeg_ReadDataBytes(bogus, nullptr, 0), -MPEG_ERR_HANDLE);
  EXPECT_NE(Lib().mpeg_GetEmpty(bogus), 0);
  EXPECT_EQ(Lib().mpeg_Done(&bogus), MPEG_ERR_HANDLE);
  // Asking for one version above the library's fails with MPEG_ERR_VERSION and no handle, while 25
  // is accepted.
  int32_t code = Lib().mpeg_Version() + 1;
  EXPECT_EQ(Lib().mpeg_Init(&code, nullptr, nullptr), nullptr);
  EXPECT_EQ(code, MPEG_ERR_VERSION);
  code = 25;
  TMpegHandle h = Lib().mpeg_Init(&code, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Lib().mpeg_Done(&h), 0);
  EXPECT_EQ(h, nullptr);
}

// The memory-stream entry points, looked up as the WAVE decoder looks them up.
struct StreamEntries {
  // Each pointer type comes from the library's declaration through decltype; a name the lookup
  // does not find leaves that member null.
  decltype(&::mpeg_StreamOpen) open;
  decltype(&::mpeg_StreamDecode) decode;
  decltype(&::mpeg_StreamReset) reset;
  decltype(&::mpeg_StreamClose) close;
};
StreamEntries Streams() {
  auto get = [](const char* name) { return platform::GetProcAddress(Lib().module, name); };
  return {reinterpret_cast<decltype(&::mpeg_StreamOpen)>(get("mpeg_StreamOpen")),
          reinterpret_cast<decltype(&::mpeg_StreamDecode)>(get("mpeg_StreamDecode")),
          reinterpret_cast<decltype(&::mpeg_StreamReset)>(get("mpeg_StreamReset")),
          reinterpret_cast<decltype(&::mpeg_StreamClose)>(get("mpeg_StreamClose"))};
}

// Feeds the bytes in pieces and drains after each; the PCM bytes, or -code at the
// first error.
long FeedStream(const StreamEntries& e, MPEG_STREAM s, const Mp3Bytes& bytes, size_t piece) {
  std::vector<uint8_t> out(16384);
  long total = 0;
  // Each piece is passed in once; the inner loop then calls decode with no input until a call
  // gives no output. For example, 5000 bytes fed in pieces of 700 make 8 pieces: seven of 700 and
  // one of 100.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const uint8_t* in = bytes.data() + at;
    int32_t inBytes = int32_t(std::min(piece, bytes.size() - at));
    // At most 10000 drain calls per piece, so a decoder that never stops producing cannot hang the
    // test.
    for (int guard = 0; guard < 10000; ++guard) {
      int32_t got = -1;
      const int32_t rc = e.decode(s, in, inBytes, out.data(), int32_t(out.size()), &got);
      // The error is returned negated, so any result below 0 is an error and any result of 0 or
      // more is a count of PCM bytes.
      if (rc != MPEG_OK) return -rc;
      total += got;
      in = nullptr;
      inBytes = 0;
      if (got == 0) break;
    }
  }
  return total;
}

// A stream whose frames are of another rate than the stream's is refused before any
// sample, also when its info frame claims hundreds of millions of frames (set up for
// resampling, such a frame took the decoder half a minute).
TEST_F(MMMpeg32Test, AStreamOfAnotherRateIsADecodingErrorEvenWithADamagedInfoFrame) {
  const auto e = Streams();
  ASSERT_TRUE(e.open && e.decode && e.reset && e.close);
  Mp3Bytes mp3 = EncodeMp3(Tone(22050, 2, 11025), 2, 22050);
  // The info frame's frame count (big-endian, behind "Info" or "Xing" and the flags).
  const std::string text(mp3.begin(), mp3.begin() + std::min<size_t>(mp3.size(), 200));
  // Only the first 200 bytes are searched, where the info frame of an encoded stream sits.
  size_t at = text.find("Info");
  if (at == std::string::npos) at = text.find("Xing");
  ASSERT_NE(at, std::string::npos);
  // The four flag bytes follow the tag name, big-endian, so their lowest bit is in the byte at at
  // + 7.
  ASSERT_TRUE(mp3[at + 7] & 1) << "the info frame has a frame count";
  mp3[at + 8] = 0x0F;
  // The count becomes 0x0FFFFFFF, which is 268435455 frames.
  mp3[at + 9] = mp3[at + 10] = mp3[at + 11] = 0xFF;

  int32_t code = -1;
  // The stream is opened for 44100 Hz while the file's frames are 22050 Hz.
  MPEG_STREAM other = e.open(&code, 44100, 2);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(FeedStream(e, other, mp3, mp3.size()), -MPEG_ERR_DECODE);
  // The second and third feeds use 700-byte pieces, and the refusal must hold for these as well,
  // also after a reset.
  EXPECT_EQ(FeedStream(e, other, mp3, 700), -MPEG_ERR_DECODE);  // stays refused
  ASSERT_EQ(e.reset(other), MPEG_OK);
  EXPECT_EQ(FeedStream(e, other, mp3, 700), -MPEG_ERR_DECODE);  // and again after a reset
  EXPECT_EQ(e.close(&other), MPEG_OK);

  MPEG_STREAM same = e.open(&code, 22050, 2);
  ASSERT_NE(same, nullptr);
  // The same damaged bytes decode on a stream opened at their own rate.
  EXPECT_GT(FeedStream(e, same, mp3, 700), 0);
  EXPECT_EQ(e.close(&same), MPEG_OK);
}

// The size an ID3v2 header claims is not allocated: fed in pieces, the decoder would
// otherwise allocate (and, under a checking allocator, clear) 256 MB on every call. The
// process may map no more than 128 MB beyond what it has while the stream is decoded.
TEST_F(MMMpeg32Test, AStreamSkipsID3v2TagsWithoutAllocatingTheSizeTheyClaim) {
  const auto e = Streams();
  ASSERT_TRUE(e.open && e.decode && e.reset && e.close);
  const Mp3Bytes mp3 = EncodeMp3(Tone(44100, 2, 4410), 2, 44100);
  // The header claims 0x0FFFFFFF bytes; the tag is placed before the stream in the bytes fed under
  // the limit.
  Mp3Bytes bytes = test::Id3v2Header(0x0FFFFFFF, false);
  bytes.insert(bytes.end(), mp3.begin(), mp3.end());
  int32_t code = -1;
  MPEG_STREAM s = e.open(&code, 44100, 2);
  ASSERT_NE(s, nullptr);
  // The warm-up decodes the plain stream, so allocations made on first use happen before the limit
  // is measured and set.
  FeedStream(e, s, mp3, 4096);  // everything the decoder sets up once is in place

  long vmKb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) vmKb = std::stol(line.substr(7));
  ASSERT_GT(vmKb, 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  // The limit is in bytes: the current size plus 131072 kB, times 1024. For VmSize 500000 kB this
  // is 631072 kB, about 646 MB.
  tight.rlim_cur = rlim_t(vmKb + 128 * 1024) * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  // The reset lets the same stream take the tagged bytes from their start under the limit.
  ASSERT_EQ(e.reset(s), MPEG_OK);
  const long got = FeedStream(e, s, bytes, 512);
  // The old limit is restored before any expectation runs, so failure output and later tests are
  // not bound by the tight limit.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  EXPECT_GE(got, 0) << "decoding failed under the limit";
  EXPECT_EQ(e.close(&s), MPEG_OK);
}

}  // namespace
}  // namespace kelvara
