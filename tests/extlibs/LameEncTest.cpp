// The two encoder libraries (lame_enc.so, bladeenc.so) through their be* entry
// points, loaded as the program loads them. Their output is checked by walking the
// frame headers and by decoding with mpg123.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "extlibs/lame_enc/lame_enc.h"
#include "platform/DynLib.h"
#include "support/Mp3Analysis.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using test::Bytes;

// Loads the two encoder libraries once each and drives them through their be* entry points the way
// the program does. EncoderLib holds the library handle and the resolved function pointers; a null
// handle or pointer means the load or lookup failed. BladeConfig and LameConfig build the two
// kinds of BE_CONFIG record, and Encode runs init, chunked encode, deinit and close. The tests
// check the output by walking MPEG frame headers with WalkMp3Frames and by decoding with mpg123.
// The tag tests keep the stream handle after close, so that writeInfoTag or writeVbrHeader can
// patch the placeholder frame of a file already written.
struct EncoderLib {
  // Null until Load succeeds; each pointer below is meaningful only when this is non-null.
  platform::TLibHandle lib = nullptr;
  BEINITSTREAM init = nullptr;
  BEENCODECHUNK encode = nullptr;
  BEDEINITSTREAM deinit = nullptr;
  BECLOSESTREAM close = nullptr;
  BEVERSION version = nullptr;
  // The two tag writers are optional: the first test expects them in the LAME library and null in
  // the Blade one.
  BEWRITEVBRHEADER writeVbrHeader = nullptr;
  BEWRITEINFOTAG writeInfoTag = nullptr;

  static EncoderLib Load(const char* name) {
    // The build's binary folder is added before loading, so the bare library name passed in is
    // found there.
    platform::AddLibrarySearchFolder(KELVARA_BIN_DIR);
    EncoderLib e;
    e.lib = platform::LoadLibrary(name);
    // On a failed load every function pointer stays null, and callers check lib before calling
    // through them.
    if (!e.lib) return e;
    // GetProcAddress returns an untyped address, and each result is cast to the matching BE*
    // pointer type; a missing export leaves that pointer null.
    auto sym = [&](const char* n) { return platform::GetProcAddress(e.lib, n); };
    e.init = reinterpret_cast<BEINITSTREAM>(sym("beInitStream"));
    e.encode = reinterpret_cast<BEENCODECHUNK>(sym("beEncodeChunk"));
    e.deinit = reinterpret_cast<BEDEINITSTREAM>(sym("beDeinitStream"));
    e.close = reinterpret_cast<BECLOSESTREAM>(sym("beCloseStream"));
    e.version = reinterpret_cast<BEVERSION>(sym("beVersion"));
    e.writeVbrHeader = reinterpret_cast<BEWRITEVBRHEADER>(sym("beWriteVBRHeader"));
    e.writeInfoTag = reinterpret_cast<BEWRITEINFOTAG>(sym("beWriteInfoTag"));
    return e;
  }
};

const EncoderLib& Lame() {
  // The function-local static loads the library on first use only, so all tests share one handle
  // and one set of pointers for the whole process.
  static const EncoderLib e = EncoderLib::Load("LAME_ENC.DLL");
  return e;
}
const EncoderLib& Blade() {
  static const EncoderLib e = EncoderLib::Load("BLADEENC.DLL");
  return e;
}

BE_CONFIG BladeConfig(uint32_t rate, uint8_t mode, uint16_t kbps) {
  BE_CONFIG c;
  // Zeroing the whole record first leaves every field the caller does not set at 0, including the
  // header flags that HeaderFlagsFollowTheRecordInBothKinds later sets to -1.
  std::memset(&c, 0, sizeof c);
  c.dwConfig = BE_CONFIG_MP3;
  c.format.mp3.dwSampleRate = rate;
  c.format.mp3.byMode = mode;
  c.format.mp3.wBitrate = kbps;
  return c;
}

BE_CONFIG LameConfig(uint32_t rate, int32_t mode, uint32_t kbps, uint16_t quality = 2) {
  BE_CONFIG c;
  std::memset(&c, 0, sizeof c);
  c.dwConfig = BE_CONFIG_LAME;
  auto& l = c.format.lhv1;
  // The version and size fields let the library tell how much of the LAME record to read; the
  // refused case with dwStructSize 60 shows that a short record is rejected.
  l.dwStructVersion = 1;
  l.dwStructSize = BE_CONFIG_LAME_SIZE;
  l.dwSampleRate = rate;
  l.nMode = mode;
  l.dwBitrate = kbps;
  // The remaining fields fix a CBR MPEG-1 encode with no preset, so only rate, mode, bitrate and
  // quality change between the tests that use this helper.
  l.dwMaxBitrate = 320;
  l.nPreset = LQP_NOPRESET;
  l.dwMpegVersion = MPEG1;
  l.nVbrMethod = VBR_METHOD_DEFAULT;
  l.nVBRQuality = 5;
  l.nQuality = quality;
  return c;
}

int ChannelsOf(const BE_CONFIG& c) {
  // Any kind other than BE_CONFIG_MP3 is read as the LAME record, so this also works for the
  // MP3-kind records that the LAME library is given.
  const int mode = c.dwConfig == BE_CONFIG_MP3 ? c.format.mp3.byMode : c.format.lhv1.nMode;
  // Only mono gives one channel; stereo, joint stereo and dual channel all give two interleaved
  // channels.
  return mode == BE_MP3_MODE_MONO ? 1 : 2;
}
uint32_t RateOf(const BE_CONFIG& c) {
  // This is the input rate; a resampling rate set with Resampled is not consulted, so Tone always
  // produces samples at the rate the encoder is fed.
  return c.dwConfig == BE_CONFIG_MP3 ? c.format.mp3.dwSampleRate : c.format.lhv1.dwSampleRate;
}

// One encoder run over a PCM signal, chunk by chunk as the element feeds it; the
// stream is closed at the end unless keepOpen (a tag is to be written).
struct Encoded {
  // Set to the init result; when init fails, Encode returns at once with the remaining fields as
  // init left them.
  BE_ERR initResult = 0;
  // Counts int16 samples over all channels as the library reports them, e.g. 2304 for stereo and
  // 1152 for mono with Blade at MPEG-1 rates.
  uint32_t chunkSamples = 0;
  // Size in bytes of the output buffer the library asks for; each encode and flush call writes at
  // most this much.
  uint32_t bufferSize = 0;
  HBE_STREAM stream = 0;
  Bytes mp3;
};

Encoded Encode(const EncoderLib& e, const BE_CONFIG& c, const std::vector<int16_t>& pcm, bool closeStream = true) {
  Encoded r;
  r.initResult = e.init(&c, &r.chunkSamples, &r.bufferSize, &r.stream);
  if (r.initResult != BE_ERR_SUCCESSFUL) return r;
  std::vector<uint8_t> out(r.bufferSize);
  uint32_t n = 0;
  // The input is cut into chunks of at most chunkSamples samples. For example, 1 s of 44100 Hz
  // stereo is 88200 samples: 38 chunks of 2304 and a last chunk of 648.
  for (size_t i = 0; i < pcm.size(); i += r.chunkSamples) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(r.chunkSamples, pcm.size() - i));
    EXPECT_EQ(e.encode(r.stream, count, &pcm[i], out.data(), &n), BE_ERR_SUCCESSFUL);
    // Only the first n bytes of the reused buffer are valid for this call.
    r.mp3.insert(r.mp3.end(), out.begin(), out.begin() + n);
  }
  // The flush emits the frames still held inside the encoder, and its bytes are appended like
  // those of any chunk.
  EXPECT_EQ(e.deinit(r.stream, out.data(), &n), BE_ERR_SUCCESSFUL);
  r.mp3.insert(r.mp3.end(), out.begin(), out.begin() + n);
  // With closeStream false the handle is left for the caller to close.
  if (closeStream) {
    EXPECT_EQ(e.close(r.stream), BE_ERR_SUCCESSFUL);
  }
  return r;
}

std::vector<int16_t> Tone(const BE_CONFIG& c, double seconds, double freq = 1000) {
  // The length is seconds × rate sample frames, with the channels interleaved, so 2.0 s of stereo
  // at 44100 Hz is 88200 frames and 176400 samples.
  return test::SineSamples(freq, RateOf(c), static_cast<size_t>(seconds * RateOf(c)), ChannelsOf(c));
}

TEST(LameEnc, BothLibrariesLoadByTheirWindowsNamesAndResolveTheirEntryPoints) {
  for (const EncoderLib* e : {&Lame(), &Blade()}) {
    // ASSERT stops the loop on the first library that failed, and it reports the platform's load
    // error.
    ASSERT_NE(e->lib, nullptr) << platform::LastLibraryError();
    EXPECT_TRUE(e->init && e->encode && e->deinit && e->close && e->version);
  }
  EXPECT_NE(Lame().writeInfoTag, nullptr);
  EXPECT_NE(Lame().writeVbrHeader, nullptr);
  // The Blade library exports no tag writers, so these lookups stay null.
  EXPECT_EQ(Blade().writeInfoTag, nullptr);
  EXPECT_EQ(Blade().writeVbrHeader, nullptr);
}

TEST(LameEnc, RecordsKeepTheirByteLayout) {
  // The size and offsets pin the record layout that both libraries read. byMode at 8 with wBitrate
  // at 9 shows there is no padding between fields.
  EXPECT_EQ(sizeof(BE_CONFIG), 331u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.mp3.dwSampleRate), 4u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.mp3.byMode), 8u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.mp3.wBitrate), 9u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.mp3.bOriginal), 23u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.lhv1.dwSampleRate), 12u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.lhv1.nMode), 20u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.lhv1.dwMpegVersion), 36u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.lhv1.bWriteVBRHeader), 64u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.lhv1.dwVbrAbr_bps), 76u);
  EXPECT_EQ(offsetof(BE_CONFIG, format.lhv1.nQuality), 92u);
  // Handles must be pointer-sized, since the handle test casts an address to HBE_STREAM.
  EXPECT_EQ(sizeof(HBE_STREAM), sizeof(void*));
}

// One encode case. chunkSamples is the expected init result, and the four ints are expected
// per-frame header values; in the cases below stereo goes with mode 0, joint with 1, dual with 2
// and mono with 3.
struct FormatCase {
  const char* name;
  bool lame;
  BE_CONFIG config;
  uint32_t chunkSamples;
  int mpegVersion;
  int rate;
  int kbps;
  int mode;
};

// Test names and failure output show only the case name instead of a byte dump of the whole
// record.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class EncodedFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(EncodedFormat, FramesCarryTheConfiguredRateBitRateAndMode) {
  const FormatCase& fc = GetParam();
  const EncoderLib& e = fc.lame ? Lame() : Blade();
  ASSERT_NE(e.lib, nullptr);
  Encoded r = Encode(e, fc.config, Tone(fc.config, 1.0));
  ASSERT_EQ(r.initResult, BE_ERR_SUCCESSFUL);
  EXPECT_EQ(r.chunkSamples, fc.chunkSamples);
  EXPECT_GE(r.bufferSize, 7200u);
  // Starts non-zero, so the check below fails unless the walker reports that no bytes are left
  // over.
  size_t trailing = 1;
  auto frames = test::WalkMp3Frames(r.mp3, 0, &trailing);
  ASSERT_GT(frames.size(), 10u);
  EXPECT_EQ(trailing, 0u) << "the stream is made of whole frames";
  for (const auto& f : frames) {
    // An info-tag frame is not audio and is left out of the per-frame comparison.
    if (f.infoTag) continue;
    EXPECT_EQ(f.mpegVersion, fc.mpegVersion);
    EXPECT_EQ(f.rate, fc.rate);
    EXPECT_EQ(f.bitrateKbps, fc.kbps);
    EXPECT_EQ(f.mode, fc.mode);
  }
}

// Only meaningful for the LAME kind of record; the refused cases show that 37000 is rejected while
// 22050 is accepted.
BE_CONFIG Resampled(BE_CONFIG c, uint32_t out) {
  c.format.lhv1.dwReSampleRate = out;
  return c;
}

// The resampling case expects MPEG version 2 frames at 22050 Hz, while its chunk size of 1152 is
// counted in input samples. LameTakesTheMp3Kind gives the LAME library a Blade-style record, which
// it accepts.
INSTANTIATE_TEST_SUITE_P(
    LameEnc, EncodedFormat,
    testing::Values(
        FormatCase{"BladeStereo44100At128", false, BladeConfig(44100, BE_MP3_MODE_STEREO, 128), 2304, 1, 44100, 128, 0},
        FormatCase{"BladeMono32000At64", false, BladeConfig(32000, BE_MP3_MODE_MONO, 64), 1152, 1, 32000, 64, 3},
        FormatCase{"BladeDual48000At320", false, BladeConfig(48000, BE_MP3_MODE_DUALCHANNEL, 320), 2304, 1, 48000, 320, 2},
        FormatCase{"LameJoint44100At128", true, LameConfig(44100, BE_MP3_MODE_JSTEREO, 128), 2304, 1, 44100, 128, 1},
        FormatCase{"LameStereo48000At192", true, LameConfig(48000, BE_MP3_MODE_STEREO, 192), 2304, 1, 48000, 192, 0},
        FormatCase{"LameMono22050At64", true, LameConfig(22050, BE_MP3_MODE_MONO, 64), 576, 2, 22050, 64, 3},
        FormatCase{"LameMono8000At16", true, LameConfig(8000, BE_MP3_MODE_MONO, 16), 576, 25, 8000, 16, 3},
        FormatCase{"LameLowBitRateKeepsTheInputRate", true, LameConfig(44100, BE_MP3_MODE_STEREO, 32), 2304, 1, 44100,
                   32, 0},
        FormatCase{"LameResamples44100To22050", true, Resampled(LameConfig(44100, BE_MP3_MODE_STEREO, 64), 22050),
                   1152, 2, 22050, 64, 0},
        FormatCase{"LameTakesTheMp3Kind", true, BladeConfig(44100, BE_MP3_MODE_STEREO, 160), 2304, 1, 44100, 160, 0}),
    [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(LameEnc, HeaderFlagsFollowTheRecordInBothKinds) {
  BE_CONFIG blade = BladeConfig(44100, BE_MP3_MODE_STEREO, 128);
  // -1 sets every bit, so each flag reads as true in the record; the third case below uses
  // LameConfig's zeroed flags and expects every header bit cleared.
  blade.format.mp3.bPrivate = blade.format.mp3.bCRC = blade.format.mp3.bCopyright = blade.format.mp3.bOriginal = -1;
  BE_CONFIG lame = LameConfig(44100, BE_MP3_MODE_STEREO, 128);
  auto& l = lame.format.lhv1;
  l.bPrivate = l.bCRC = l.bCopyright = l.bOriginal = -1;
  for (auto [e, c, flags] : {std::tuple{&Blade(), blade, true}, std::tuple{&Lame(), lame, true},
                             std::tuple{&Lame(), LameConfig(44100, BE_MP3_MODE_STEREO, 128), false}}) {
    Encoded r = Encode(*e, c, Tone(c, 0.3));
    ASSERT_EQ(r.initResult, BE_ERR_SUCCESSFUL);
    auto frames = test::WalkMp3Frames(r.mp3, 0);
    ASSERT_GT(frames.size(), 2u);
    const auto& f = frames[1];
    EXPECT_EQ(f.crc, flags);
    EXPECT_EQ(f.privateBit, flags);
    EXPECT_EQ(f.copyright, flags);
    EXPECT_EQ(f.original, flags);
  }
}

struct RefusedCase {
  const char* name;
  bool lame;
  BE_CONFIG config;
  BE_ERR expected;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedConfig : public testing::TestWithParam<RefusedCase> {};

// A refused init must return the expected error and must leave the handle at 0, so no stream is
// ever created.
TEST_P(RefusedConfig, IsRefusedWithoutAHandle) {
  const RefusedCase& rc = GetParam();
  const EncoderLib& e = rc.lame ? Lame() : Blade();
  ASSERT_NE(e.lib, nullptr);
  // The out-values start at 0, so a handle written even though init failed would show up.
  uint32_t samples = 0, size = 0;
  HBE_STREAM h = 0;
  EXPECT_EQ(e.init(&rc.config, &samples, &size, &h), rc.expected);
  EXPECT_EQ(h, 0u);
}

BE_CONFIG WithKind(BE_CONFIG c, uint32_t kind) {
  c.dwConfig = kind;
  return c;
}
// A size below BE_CONFIG_LAME_SIZE marks a truncated record.
BE_CONFIG WithStructSize(BE_CONFIG c, uint32_t size) {
  c.format.lhv1.dwStructSize = size;
  return c;
}
BE_CONFIG WithPreset(BE_CONFIG c, int32_t preset) {
  c.format.lhv1.nPreset = preset;
  return c;
}

// BladeWithTheLameKind fails with INVALID_FORMAT, while the LAME library takes the MP3 kind; the
// other cases are valid kinds with bad values and fail with INVALID_FORMAT_PARAMETERS.
INSTANTIATE_TEST_SUITE_P(
    LameEnc, RefusedConfig,
    testing::Values(
        RefusedCase{"BladeAt22050", false, BladeConfig(22050, BE_MP3_MODE_STEREO, 128), BE_ERR_INVALID_FORMAT_PARAMETERS},
        RefusedCase{"BladeAtAnOddBitRate", false, BladeConfig(44100, BE_MP3_MODE_STEREO, 100),
                    BE_ERR_INVALID_FORMAT_PARAMETERS},
        RefusedCase{"BladeWithAnUnknownMode", false, BladeConfig(44100, 7, 128), BE_ERR_INVALID_FORMAT_PARAMETERS},
        RefusedCase{"BladeWithTheLameKind", false, LameConfig(44100, BE_MP3_MODE_STEREO, 128), BE_ERR_INVALID_FORMAT},
        RefusedCase{"LameWithAnUnknownKind", true, WithKind(LameConfig(44100, 0, 128), 5), BE_ERR_INVALID_FORMAT},
        RefusedCase{"LameWithATruncatedRecord", true, WithStructSize(LameConfig(44100, 0, 128), 60),
                    BE_ERR_INVALID_FORMAT_PARAMETERS},
        RefusedCase{"LameAtARateMpegCannotCarryWithoutResampling", true, Resampled(LameConfig(44100, 0, 128), 37000),
                    BE_ERR_INVALID_FORMAT_PARAMETERS},
        RefusedCase{"LameWithAnUnknownPreset", true, WithPreset(LameConfig(44100, 0, 128), 4711),
                    BE_ERR_INVALID_FORMAT_PARAMETERS}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST(LameEnc, QualitySettingChangesTheEncoding) {
  // Mode 1 is not mono, so ChannelsOf gives two channels and the tone is stereo, matching the
  // joint-stereo encodes below.
  const auto pcm = Tone(LameConfig(44100, 1, 128), 1.0, 3000);
  Encoded best = Encode(Lame(), LameConfig(44100, BE_MP3_MODE_JSTEREO, 128, 0), pcm);
  Encoded worst = Encode(Lame(), LameConfig(44100, BE_MP3_MODE_JSTEREO, 128, 9), pcm);
  // Two encodes at the same quality must give identical bytes, so the inequality below can only
  // come from the quality setting.
  Encoded bestAgain = Encode(Lame(), LameConfig(44100, BE_MP3_MODE_JSTEREO, 128, 0), pcm);
  EXPECT_EQ(best.mp3, bestAgain.mp3) << "the encoding is deterministic";
  EXPECT_NE(best.mp3, worst.mp3);
}

TEST(LameEnc, UnknownOrClosedHandlesAreRefusedNotFollowed) {
  for (const EncoderLib* e : {&Lame(), &Blade()}) {
    uint8_t out[8192];
    int16_t pcm[16] = {};
    uint32_t n = 0;
    // The static's address is a non-null value the library never issued as a handle.
    static int notAStream;
    const auto bogus = reinterpret_cast<HBE_STREAM>(&notAStream);
    EXPECT_EQ(e->encode(bogus, 16, pcm, out, &n), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(e->deinit(bogus, out, &n), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(e->close(bogus), BE_ERR_INVALID_HANDLE);
    const BE_CONFIG c = BladeConfig(44100, BE_MP3_MODE_STEREO, 128);
    // Encode closes its stream, so r.stream is now a released handle, and both calls below must
    // refuse it.
    Encoded r = Encode(*e, c, Tone(c, 0.1));
    EXPECT_EQ(e->encode(r.stream, 16, pcm, out, &n), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(e->close(r.stream), BE_ERR_INVALID_HANDLE);
  }
}

TEST(LameEnc, MoreSamplesThanOneChunkAreRefusedAndShortChunksAreTaken) {
  const BE_CONFIG c = LameConfig(44100, BE_MP3_MODE_STEREO, 128);
  uint32_t samples = 0, size = 0, n = 0;
  HBE_STREAM h = 0;
  ASSERT_EQ(Lame().init(&c, &samples, &size, &h), BE_ERR_SUCCESSFUL);
  // Two samples more than one chunk allows; the oversized call must be refused without ending the
  // stream, since a short chunk is then accepted on the same handle.
  std::vector<int16_t> pcm(samples + 2);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(Lame().encode(h, samples + 2, pcm.data(), out.data(), &n), BE_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(Lame().encode(h, 100, pcm.data(), out.data(), &n), BE_ERR_SUCCESSFUL);
  EXPECT_EQ(Lame().deinit(h, out.data(), &n), BE_ERR_SUCCESSFUL);
  EXPECT_GT(n, 0u) << "the flush gives the frames of the short chunk";
  EXPECT_EQ(Lame().close(h), BE_ERR_SUCCESSFUL);
}

TEST(LameEnc, VersionNamesTheEncodingEngine) {
  BE_VERSION v;
  // Filling with 0xEE makes any field the call leaves unwritten fail the checks, and strnlen
  // bounds the read when the homepage has no terminator.
  std::memset(&v, 0xEE, sizeof v);
  Lame().version(&v);
  EXPECT_EQ(v.byMajorVersion, 3);
  EXPECT_GE(v.byMinorVersion, 99);
  EXPECT_NE(std::string(v.zHomepage, strnlen(v.zHomepage, sizeof v.zHomepage)), "");
}

class LameEncFiles : public testing::Test {
protected:
  // Each test gets a fresh temporary folder for the files it writes.
  test::TempDir dir;
};

// A LAME stream with its info frame wanted, written to a file and closed.
Encoded EncodeTagged(const BE_CONFIG& c, const std::vector<int16_t>& pcm) {
  // The stream is closed, but r.stream is kept so that writeInfoTag can still identify it; the
  // later tests show the handle is refused once a tag writer has used it.
  Encoded r = Encode(Lame(), c, pcm, false);
  EXPECT_EQ(Lame().close(r.stream), BE_ERR_SUCCESSFUL);
  return r;
}

BE_CONFIG Tagged(BE_CONFIG c, bool vbr = false) {
  // Asks the encoder to reserve a placeholder first frame for the info tag. The VBR branch also
  // switches on VBR with the new method and sets dwBitrate to 32.
  c.format.lhv1.bWriteVBRHeader = -1;
  if (vbr) {
    c.format.lhv1.bEnableVBR = -1;
    c.format.lhv1.nVbrMethod = VBR_METHOD_NEW;
    c.format.lhv1.dwBitrate = 32;
  }
  return c;
}

TEST_F(LameEncFiles, InfoTagReplacesThePlaceholderFrameAndMakesDecodingGapless) {
  const BE_CONFIG c = Tagged(LameConfig(44100, BE_MP3_MODE_JSTEREO, 128));
  const auto pcm = Tone(c, 2.0);
  Encoded r = EncodeTagged(c, pcm);
  const std::string file = dir.File("tone.mp3");
  ASSERT_TRUE(test::WriteFileBytes(file, r.mp3));
  ASSERT_EQ(Lame().writeInfoTag(r.stream, file.c_str()), BE_ERR_SUCCESSFUL);

  const Bytes tagged = test::ReadFileBytes(file);
  // The tag is written in place, so the file size is unchanged.
  ASSERT_EQ(tagged.size(), r.mp3.size());
  auto frames = test::WalkMp3Frames(tagged, 0);
  ASSERT_GT(frames.size(), 2u);
  EXPECT_TRUE(frames[0].infoTag);
  EXPECT_EQ(std::memcmp(tagged.data() + frames[0].offset + 36, "Info", 4), 0) << "CBR streams carry an Info tag";
  // Every byte from the second frame on must match the encoder's output.
  EXPECT_TRUE(std::equal(tagged.begin() + static_cast<long>(frames[1].offset), tagged.end(),
                         r.mp3.begin() + static_cast<long>(frames[1].offset)))
      << "only the first frame changes";

  auto decoded = test::DecodeWithMpg123(file);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // The tone is stereo, so pcm.size() / 2 is the frame count (88200 for 2 s at 44100 Hz); an exact
  // match means the decoder removed all of the encoder's delay and padding.
  EXPECT_EQ(decoded.Frames(), pcm.size() / 2) << "delay and padding are removed exactly";
}

TEST_F(LameEncFiles, VbrStreamGetsAXingTagAndFramesOfVaryingSize) {
  const BE_CONFIG c = Tagged(LameConfig(44100, BE_MP3_MODE_JSTEREO, 128), true);
  // Silence, then a tone: a VBR encoder spends very different bit rates on them.
  auto pcm = Tone(c, 2.0, 5000);
  // The first half of the interleaved samples is the first second of both channels, so that second
  // is silent.
  std::fill(pcm.begin(), pcm.begin() + static_cast<long>(pcm.size() / 2), 0);
  Encoded r = EncodeTagged(c, pcm);
  const std::string file = dir.File("vbr.mp3");
  ASSERT_TRUE(test::WriteFileBytes(file, r.mp3));
  ASSERT_EQ(Lame().writeInfoTag(r.stream, file.c_str()), BE_ERR_SUCCESSFUL);
  const Bytes tagged = test::ReadFileBytes(file);
  auto frames = test::WalkMp3Frames(tagged, 0);
  ASSERT_GT(frames.size(), 10u);
  // Offset 36 is past the 4-byte frame header and the 32 bytes of MPEG-1 stereo side information,
  // where the tag name begins.
  EXPECT_EQ(std::memcmp(tagged.data() + frames[0].offset + 36, "Xing", 4), 0);
  // 999 is above any layer-3 bitrate, so the first frame seen sets lowest; frame 0, the Xing
  // frame, is skipped.
  int lowest = 999, highest = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    lowest = std::min(lowest, frames[i].bitrateKbps);
    highest = std::max(highest, frames[i].bitrateKbps);
  }
  EXPECT_LT(lowest, highest);
  auto decoded = test::DecodeWithMpg123(file);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.Frames(), pcm.size() / 2);
}

TEST_F(LameEncFiles, InfoTagLandsAtTheStartOfTheWaveDataChunk) {
  const BE_CONFIG c = Tagged(LameConfig(44100, BE_MP3_MODE_JSTEREO, 128));
  Encoded r = EncodeTagged(c, Tone(c, 1.0));
  // An MPEG layer-3 WAVE: "fmt " of 30 bytes, a "fact" chunk, then "data".
  Bytes fmt(30, 0);
  // The first byte of fmt carries the low byte of the WAVE format tag, which makes the format tag
  // 0x0055.
  fmt[0] = 0x55;
  Bytes fact = {1, 2, 3, 4};
  // The data chunk is last, so the info frame must be found at its payload and not at the start of
  // the RIFF file.
  const Bytes wave = test::RiffBuilder().Chunk("fmt ", fmt).Chunk("fact", fact).Chunk("data", r.mp3).Build();
  const std::string file = dir.File("tone.wav");
  ASSERT_TRUE(test::WriteFileBytes(file, wave));
  ASSERT_EQ(Lame().writeInfoTag(r.stream, file.c_str()), BE_ERR_SUCCESSFUL);
  const Bytes after = test::ReadFileBytes(file);
  ASSERT_EQ(after.size(), wave.size());
  // The data payload starts this far into the file: the total size less the payload and the pad
  // byte RIFF adds after an odd-length chunk, e.g. less 1 more when mp3.size() is odd.
  const size_t data = wave.size() - r.mp3.size() - (r.mp3.size() & 1);
  EXPECT_TRUE(std::equal(wave.begin(), wave.begin() + static_cast<long>(data), after.begin()))
      << "the RIFF header and the chunks before the data stay as they were";
  auto frames = test::WalkMp3Frames(after, data);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames[0].infoTag);
}

TEST_F(LameEncFiles, InfoTagLeavesAFileWithoutItsPlaceholderFrameUntouched) {
  const BE_CONFIG c = Tagged(LameConfig(44100, BE_MP3_MODE_JSTEREO, 128));
  Encoded r = EncodeTagged(c, Tone(c, 0.5));
  const std::string file = dir.File("other.bin");
  const Bytes other = test::PatternBytes(4096);
  ASSERT_TRUE(test::WriteFileBytes(file, other));
  // A file without a placeholder frame gets BE_ERR_NO_TAG_FRAME, and its bytes are left as they
  // were.
  EXPECT_EQ(Lame().writeInfoTag(r.stream, file.c_str()), BE_ERR_NO_TAG_FRAME);
  EXPECT_EQ(test::ReadFileBytes(file), other);
  // The handle is released even when tagging fails, so a second attempt is refused.
  EXPECT_EQ(Lame().writeInfoTag(r.stream, file.c_str()), BE_ERR_INVALID_HANDLE) << "the stream is released";
}

TEST_F(LameEncFiles, WriteVBRHeaderTagsTheLastClosedStream) {
  const BE_CONFIG c = Tagged(LameConfig(44100, BE_MP3_MODE_JSTEREO, 128));
  Encoded r = EncodeTagged(c, Tone(c, 0.5));
  const std::string file = dir.File("last.mp3");
  ASSERT_TRUE(test::WriteFileBytes(file, r.mp3));
  // writeVbrHeader takes no handle and tags the stream closed last; afterwards that stream's
  // handle is refused by writeInfoTag too.
  ASSERT_EQ(Lame().writeVbrHeader(file.c_str()), BE_ERR_SUCCESSFUL);
  EXPECT_TRUE(test::WalkMp3Frames(test::ReadFileBytes(file), 0).at(0).infoTag);
  EXPECT_EQ(Lame().writeInfoTag(r.stream, file.c_str()), BE_ERR_INVALID_HANDLE);
}

TEST_F(LameEncFiles, StreamsWithoutTheTagFlagBeginWithAudio) {
  for (auto [e, c] : {std::pair{&Blade(), BladeConfig(44100, BE_MP3_MODE_STEREO, 128)},
                      std::pair{&Lame(), LameConfig(44100, BE_MP3_MODE_STEREO, 128)}}) {
    Encoded r = Encode(*e, c, Tone(c, 0.5));
    auto frames = test::WalkMp3Frames(r.mp3, 0);
    ASSERT_FALSE(frames.empty());
    // Without bWriteVBRHeader, and always with Blade, frame 0 is audio and not a placeholder.
    EXPECT_FALSE(frames[0].infoTag);
  }
}

TEST_F(LameEncFiles, EncodedToneDecodesToTheSameToneAt128kbit) {
  for (auto [e, c] : {std::pair{&Blade(), BladeConfig(44100, BE_MP3_MODE_STEREO, 128)},
                      std::pair{&Lame(), LameConfig(44100, BE_MP3_MODE_JSTEREO, 128)},
                      std::pair{&Lame(), LameConfig(32000, BE_MP3_MODE_MONO, 128)}}) {
    const auto pcm = Tone(c, 3.0, 1000);
    Encoded r = Encode(*e, c, pcm);
    const std::string file = dir.File("tone.mp3");
    ASSERT_TRUE(test::WriteFileBytes(file, r.mp3));
    auto decoded = test::DecodeWithMpg123(file);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // ASSERT here because the loop below indexes channels by the decoded count.
    ASSERT_EQ(decoded.channels, ChannelsOf(c));
    for (int ch = 0; ch < decoded.channels; ++ch) {
      // The decoded peak must lie within 6 Hz of 1000 Hz, and the tone must stand more than 20 dB
      // above the rest in every channel.
      EXPECT_NEAR(test::SpectralPeakHz(decoded, ch), 1000.0, 6.0);
      EXPECT_GT(test::ToneSnrDb(decoded, ch, 1000.0), 20.0);
    }
  }
}

}  // namespace
}  // namespace kelvara
