// The MP3 encoder element in both variants: the records it fills, its open checks,
// the chunking of pushed buffers, what it hands on, the files it writes (checked by
// walking the frames and by decoding with mpg123), and what it does when the disk
// fills up or a write fails.

#include "files/TMMMP3Encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "files/TMMAudioFile.h"
#include "files/TMMMPEGFile.h"
#include "files/TMMWaveFile.h"
#include "platform/Dispatcher.h"
#include "platform/DynLib.h"
#include "platform/MMIO.h"
#include "support/ChainFixtures.h"
#include "support/Mp3Analysis.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// Each test runs against one of the two encoder implementations behind the common
// TMMCustomMP3Encoder base.
enum Variant { Lame, Blade };
const char* VariantName(Variant v) { return v == Lame ? "Lame" : "Blade"; }

// Adds the build's binary folder to the library search before the encoder is created, so that the
// encoder library can be loaded at open. LAME takes the bit rate in kbit/s as given. BladeEnc
// takes an enumerated rate, so only 320 maps to br320, and any other kbps value becomes br128.
std::unique_ptr<TMMCustomMP3Encoder> MakeEncoder(Variant v, int kbps = 128) {
  platform::AddLibrarySearchFolder(KELVARA_BIN_DIR);
  if (v == Lame) {
    auto e = std::make_unique<lame::TMMMP3Encoder>();
    e->SetBitrate(kbps);
    return e;
  }
  auto e = std::make_unique<blade::TMMMP3Encoder>();
  e->SetBitrate(kbps == 320 ? blade::br320 : blade::br128);
  return e;
}

uint32_t LE32(const Bytes& b, size_t at) { return test::GetLE32(b, at); }

// The "data" chunk of a RIFF file: offset of its body and its size field (0, 0 when
// there is none).
std::pair<size_t, uint32_t> DataChunk(const Bytes& b, const char* id = "data") {
  // Starts at 12, past "RIFF", the RIFF size and "WAVE". Each chunk has an 8-byte header and a
  // body padded to an even length. For example, a "fmt " chunk at 12 with size 30 puts the next
  // chunk at 12 + 8 + 30 = 50, and a size of 31 would put it at 52.
  size_t pos = 12;
  // Only the 8-byte header must fit inside the buffer. The returned size is the chunk's own field
  // and is not checked against the bytes that follow it.
  while (pos + 8 <= b.size()) {
    const uint32_t size = LE32(b, pos + 4);
    if (std::memcmp(&b[pos], id, 4) == 0) return {pos + 8, size};
    pos += 8 + size + (size & 1);
  }
  return {0, 0};
}

// Source → trigger → encoder, run to the end as the WAV-to-MP3 tool runs it: close
// on stop.
struct OfflineRun {
  test::TempDir dir;
  TMMWaveFile source;
  TMMTrigger trigger;
  std::unique_ptr<TMMCustomMP3Encoder> encoder;
  std::string wav, mp3;
  // Number of sample frames in the source file, for example 10 s at 44100 Hz gives 441000.
  size_t frames = 0;
  // Counts the trigger's OnError calls; a clean run leaves it at 0.
  std::atomic<int> errors{0};

  OfflineRun(Variant v, TMMFileType type, int channels, uint32_t rate, double seconds, const char* leaf = nullptr) {
    const double freq = 1000;
    wav = dir.File("in.wav");
    // An explicit leaf wins. Otherwise the WAVE container is written as out.wav and a raw stream
    // as out.mp3.
    mp3 = dir.File(leaf ? leaf : type == ftWAV ? "out.wav" : "out.mp3");
    frames = static_cast<size_t>(seconds * rate);
    EXPECT_TRUE(test::WritePcmWaveFile(wav, 16, channels, rate,
                                       test::SamplesToBytes16(test::SineSamples(freq, rate, frames, channels))));
    source.SetFileName(wav);
    encoder = MakeEncoder(v);
    encoder->SetFileName(mp3);
    encoder->SetFileType(type);
    // 4096 bytes is 1024 stereo 16-bit frames, while an encoder chunk is 2304 samples (4608
    // bytes). Chunk boundaries therefore fall inside buffers, and the encoder has to carry
    // remainders between pushes.
    trigger.SetBufferSize(4096);  // not a multiple of the encoder's chunk
    trigger.SetInput(&source);
    trigger.SetOutput(encoder.get());
    // Closing on stop is what ends Run. Without it the trigger would stay open and RunLoopUntil
    // would give up after 60 s and return false.
    trigger.OnStop = [this](TMMDSPComponent*) { trigger.Close(); };
    trigger.OnError = [this](TMMDSPComponent*) { ++errors; };
  }
  bool Run() {
    trigger.Start();
    return platform::RunLoopUntil([&] { return !trigger.IsOpen(); }, 60s);
  }
};

struct RoundTripCase {
  Variant variant;
  TMMFileType type;
  int channels;
};
// Builds names such as "LameWav2" or "BladeRaw1". These serve both for gtest's printing of the
// parameter and for the instantiation's test names below.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << VariantName(c.variant) << (c.type == ftWAV ? "Wav" : "Raw") << c.channels;
}

class EncoderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(EncoderRoundTrip, TenSecondToneDecodesToTheSameDurationPeakAndAGoodSnr) {
  const RoundTripCase& rc = GetParam();
  OfflineRun run(rc.variant, rc.type, rc.channels, 44100, 10.0);
  ASSERT_TRUE(run.Run());
  EXPECT_EQ(run.errors.load(), 0);
  EXPECT_FALSE(run.encoder->IsEncoderOpen());

  auto decoded = test::DecodeWithMpg123(run.mp3);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.rate, 44100);
  ASSERT_EQ(decoded.channels, rc.channels);
  // With the LAME variant's info frame the decoder removes the encoder delay and the
  // padding; a BladeEnc stream has none, so its 576 samples of delay are counted.
  const long expected = static_cast<long>(run.frames) + (rc.variant == Blade ? 576 : 0);
  // The allowed difference is 1152 samples, the length of one MPEG-1 layer III frame.
  EXPECT_LE(std::labs(static_cast<long>(decoded.Frames()) - expected), 1152) << decoded.Frames();
  for (int ch = 0; ch < rc.channels; ++ch) {
    // The decoded spectrum must peak within 6 Hz of the 1 kHz input and keep more than 20 dB of
    // signal over noise in every channel.
    EXPECT_NEAR(test::SpectralPeakHz(decoded, ch), 1000.0, 6.0) << "channel " << ch;
    EXPECT_GT(test::ToneSnrDb(decoded, ch, 1000.0), 20.0) << "channel " << ch;
  }

  const Bytes file = test::ReadFileBytes(run.mp3);
  size_t start = 0, size = file.size();
  // A WAVE container must have a RIFF size of file size − 8 and a 30-byte "fmt " chunk (the
  // 18-byte WAVEFORMATEX plus 12 extra bytes). Offset 16 of that chunk is cbSize, which must be
  // 12. The format tag must be 0x0055, the MPEG layer 3 tag.
  if (rc.type == ftWAV) {
    ASSERT_GE(file.size(), 12u);
    ASSERT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    ASSERT_EQ(std::memcmp(file.data() + 8, "WAVE", 4), 0);
    EXPECT_EQ(LE32(file, 4), file.size() - 8);
    auto [fmt, fmtSize] = DataChunk(file, "fmt ");
    ASSERT_EQ(fmtSize, 30u);
    EXPECT_EQ(test::GetLE16(file, fmt), 0x0055);
    EXPECT_EQ(test::GetLE16(file, fmt + 2), rc.channels);
    EXPECT_EQ(LE32(file, fmt + 4), 44100u);
    EXPECT_EQ(test::GetLE16(file, fmt + 16), 12);
    EXPECT_NE(DataChunk(file, "fact").first, 0u) << "a compressed WAVE carries its sample count";
    std::tie(start, size) = DataChunk(file);
    ASSERT_NE(start, 0u);
  }
  // Set to a nonzero value first, so the check below only passes if WalkMp3Frames writes 0 back.
  size_t trailing = 1;
  // For a raw stream start is 0 and size is the whole file. For a WAVE they are the body of the
  // "data" chunk.
  const Bytes mpeg(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + size));
  auto frames = test::WalkMp3Frames(mpeg, 0, &trailing);
  EXPECT_EQ(trailing, 0u) << "the MPEG data is whole frames";
  ASSERT_GT(frames.size(), 1u);
  // frames[1] is the first audio frame for both variants. In the header's channel-mode field, 3 is
  // single channel, 1 is joint stereo and 0 is stereo. Stereo input is therefore expected as joint
  // stereo from LAME and plain stereo from BladeEnc.
  EXPECT_EQ(frames[0].infoTag, rc.variant == Lame) << "only the LAME variant writes the info frame";
  EXPECT_EQ(frames[1].bitrateKbps, 128);
  EXPECT_EQ(frames[1].mode, rc.channels == 1 ? 3 : rc.variant == Lame ? 1 : 0);
}

// Both variants are run as stereo in a raw stream and in a WAVE container, and as mono in a raw
// stream.
INSTANTIATE_TEST_SUITE_P(TMMMP3Encoder, EncoderRoundTrip,
                         testing::Values(RoundTripCase{Lame, ftRAW, 2}, RoundTripCase{Lame, ftWAV, 2},
                                         RoundTripCase{Blade, ftRAW, 2}, RoundTripCase{Blade, ftWAV, 2},
                                         RoundTripCase{Lame, ftRAW, 1}, RoundTripCase{Blade, ftRAW, 1}),
                         [](const testing::TestParamInfo<RoundTripCase>& i) {
                           std::ostringstream os;
                           PrintTo(i.param, &os);
                           return os.str();
                         });

// Even with a WAVE wrapper under an .mp3 name, the file must be recognised as MPEG, both by the
// static probe and by the generic audio-file source.
TEST(TMMMP3Encoder, WaveContainerNamedMp3IsProbedAsMpegByTheAudioFileSource) {
  for (Variant v : {Lame, Blade}) {
    OfflineRun run(v, ftWAV, 2, 44100, 2.0, "wrapped.mp3");
    ASSERT_TRUE(run.Run());
    EXPECT_TRUE(TMMMPEGFile::IsMpegFile(run.mp3)) << VariantName(v);
    TMMAudioFile source;
    source.SetFileName(run.mp3);
    EXPECT_EQ(source.FileType(), ftMpeg) << VariantName(v);
  }
}

// An encoder fed directly by a test: a source element only gives it its format.
struct DirectEncoder {
  test::TempDir dir;
  test::MemorySource source;
  std::unique_ptr<TMMCustomMP3Encoder> encoder;
  // Held as a member because the source is given a pointer to it and reads it later, at open.
  WAVEFORMATEX format;

  explicit DirectEncoder(Variant v, int bits = 16, int channels = 2, uint32_t rate = 44100, int kbps = 128)
      : encoder(MakeEncoder(v, kbps)), format(MakePcmFormat(bits, channels, rate)) {
    source.SetWaveFormat(&format);
    encoder->SetInput(&source);
  }
  // Sends the open and start notifications in the order a running chain would, without a trigger.
  void Open() {
    encoder->NotifyOpened();
    encoder->NotifyStarted();
  }
  void Push(const Bytes& pcm) {
    // The block is a ChainBufferHeader followed at once by the PCM bytes. The extra byte keeps
    // lpData inside the block even for an empty push.
    std::vector<uint8_t> block(kChainHeaderSize + pcm.size() + 1);
    auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
    std::memset(h, 0, kChainHeaderSize);
    h->lpData = reinterpret_cast<char*>(block.data() + kChainHeaderSize);
    std::memcpy(h->lpData, pcm.data(), pcm.size());
    h->dwBufferLength = h->dwBytesRecorded = static_cast<uint32_t>(pcm.size());
    // The block is freed when Push returns. The tests read HeldBytes and the output right after a
    // push, so the buffer is expected to be fully consumed within this call.
    encoder->BufferReady(h);
  }
  // Stop comes before close. Stop is where the held remainder of an unfinished chunk gets encoded,
  // as the chunking test below shows.
  void Finish() {
    encoder->NotifyStopped();
    encoder->NotifyClosed();
  }
};

Bytes Tone(size_t frames, int channels = 2, uint32_t rate = 44100) {
  return test::SamplesToBytes16(test::SineSamples(1000, rate, frames, channels));
}

// Returns the exception text when opening throws, and an empty string when opening succeeds.
std::string OpenError(DirectEncoder& d) {
  try {
    d.encoder->NotifyOpened();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct RefusedFormatCase {
  const char* name;
  Variant variant;
  int bits;
  int channels;
  uint32_t rate;
};
void PrintTo(const RefusedFormatCase& c, std::ostream* os) { *os << c.name; }

class EncoderRefusedFormat : public testing::TestWithParam<RefusedFormatCase> {};

// A refused format must give exactly this message, leave the encoder closed and create no output
// file.
TEST_P(EncoderRefusedFormat, IsRefusedWithTheExactMessageAndNoFile) {
  const auto& c = GetParam();
  DirectEncoder d(c.variant, c.bits, c.channels, c.rate);
  const std::string out = d.dir.File("refused.mp3");
  d.encoder->SetFileName(out);
  EXPECT_EQ(OpenError(d), "Unsupported Input Format");
  EXPECT_FALSE(d.encoder->IsEncoderOpen());
  EXPECT_FALSE(std::filesystem::exists(out));
}

// 8-bit input is refused by both variants, 22050 Hz is refused by BladeEnc, and four channels are
// refused by both.
INSTANTIATE_TEST_SUITE_P(TMMMP3Encoder, EncoderRefusedFormat,
                         testing::Values(RefusedFormatCase{"LameEightBit", Lame, 8, 2, 44100},
                                         RefusedFormatCase{"BladeEightBit", Blade, 8, 2, 44100},
                                         RefusedFormatCase{"BladeAt22050", Blade, 16, 2, 22050},
                                         RefusedFormatCase{"LameFourChannels", Lame, 16, 4, 44100},
                                         RefusedFormatCase{"BladeFourChannels", Blade, 16, 4, 48000}),
                         [](const testing::TestParamInfo<RefusedFormatCase>& i) { return std::string(i.param.name); });

TEST(TMMMP3Encoder, AMissingOrForeignLibraryGivesTheStatedErrorNotACrash) {
  const std::string bladeText =
      "Unable to load Blade Encoder DLL\n\rYou can download the BladeEncoder at:\n\rhttps://lame.sourceforge.io/";
  // One name is missing outright, and the other is a library that loads but lacks the encoder
  // entry points. Both must give the same message for a given variant.
  for (const char* library : {"NO_SUCH_ENCODER.DLL", "MMMPEG32.DLL"}) {  // the decoder has no be* entry points
    for (Variant v : {Lame, Blade}) {
      DirectEncoder d(v);
      d.encoder->SetFileName(d.dir.File("x.mp3"));
      d.encoder->SetLibraryName(library);
      EXPECT_EQ(OpenError(d), v == Lame ? "Unable to load Lame Encoder DLL (Lame_Enc.dll)" : bladeText) << library;
      EXPECT_FALSE(d.encoder->IsEncoderOpen());
    }
  }
}

// The folder does not exist, so creating the file fails for both containers and both variants.
TEST(TMMMP3Encoder, AnUncreatableFileIsRefused) {
  for (Variant v : {Lame, Blade}) {
    for (TMMFileType t : {ftRAW, ftWAV}) {
      DirectEncoder d(v);
      d.encoder->SetFileName(d.dir.File("no/such/folder/x.mp3"));
      d.encoder->SetFileType(t);
      EXPECT_EQ(OpenError(d), "Unable to create file");
      EXPECT_FALSE(d.encoder->IsEncoderOpen());
    }
  }
}

// While the encoder is open, both setters throw and leave the old values (the default file type is
// ftRAW). Once Finish has closed it, the same change is accepted.
TEST(TMMMP3Encoder, FileNameAndFileTypeCannotChangeWhileOpen) {
  DirectEncoder d(Lame);
  const std::string out = d.dir.File("a.mp3");
  d.encoder->SetFileName(out);
  d.Open();
  ASSERT_TRUE(d.encoder->IsEncoderOpen());
  for (auto change : std::vector<std::function<void()>>{[&] { d.encoder->SetFileName(d.dir.File("b.mp3")); },
                                                        [&] { d.encoder->SetFileType(ftWAV); }}) {
    try {
      change();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Change to property while device was open");
    }
  }
  EXPECT_EQ(d.encoder->FileName(), out);
  EXPECT_EQ(d.encoder->FileType(), ftRAW);
  d.Finish();
  d.encoder->SetFileType(ftWAV);  // closed again: allowed
  EXPECT_EQ(d.encoder->FileType(), ftWAV);
}

// BladeEnc needs a file name to open: with none, opening neither throws nor opens. LAME, by
// contrast, opens without one (see below).
TEST(TMMMP3Encoder, BladeWithoutAFileNameStaysClosed) {
  DirectEncoder d(Blade);
  d.Open();
  EXPECT_FALSE(d.encoder->IsEncoderOpen());
}

struct LameModeCase {
  int channels;
  lame::TMMChannelMode mode;
  int bitrate;
  int32_t expected;
};

// A single channel always gives mono, whatever mode is set. For stereo, cmAuto depends on the bit
// rate: joint stereo at 128 and plain stereo at 160. cmMono with two channels still gives stereo.
TEST(TMMMP3Encoder, LameModeFollowsTheChannelsAndChannelMode) {
  const LameModeCase cases[] = {
      {1, lame::cmStereo, 128, BE_MP3_MODE_MONO},      {1, lame::cmDualChannel, 320, BE_MP3_MODE_MONO},
      {2, lame::cmAuto, 128, BE_MP3_MODE_JSTEREO},     {2, lame::cmAuto, 160, BE_MP3_MODE_STEREO},
      {2, lame::cmStereo, 64, BE_MP3_MODE_STEREO},     {2, lame::cmJointStereo, 256, BE_MP3_MODE_JSTEREO},
      {2, lame::cmDualChannel, 128, BE_MP3_MODE_DUALCHANNEL}, {2, lame::cmMono, 128, BE_MP3_MODE_STEREO},
  };
  for (const auto& c : cases) {
    lame::TMMMP3Encoder e;
    e.SetChannelMode(c.mode);
    e.SetBitrate(c.bitrate);
    BE_CONFIG cfg;
    e.FillConfig(MakePcmFormat(16, c.channels, 44100), cfg);
    EXPECT_EQ(cfg.format.lhv1.nMode, c.expected) << c.channels << " channels, mode " << c.mode << ", " << c.bitrate;
  }
}

// BladeEnc has no automatic mode and no bit-rate dependence here. One channel gives mono, and two
// channels follow the mode, except that cmMono stays stereo.
TEST(TMMMP3Encoder, BladeModeFollowsTheChannelsAndChannelMode) {
  const std::tuple<int, blade::TMMChannelMode, uint8_t> cases[] = {
      {1, blade::cmStereo, BE_MP3_MODE_MONO},
      {1, blade::cmDualChannel, BE_MP3_MODE_MONO},
      {2, blade::cmStereo, BE_MP3_MODE_STEREO},
      {2, blade::cmDualChannel, BE_MP3_MODE_DUALCHANNEL},
      {2, blade::cmMono, BE_MP3_MODE_STEREO},
  };
  for (auto [channels, mode, expected] : cases) {
    blade::TMMMP3Encoder e;
    e.SetChannelMode(mode);
    BE_CONFIG cfg;
    e.FillConfig(MakePcmFormat(16, channels, 32000), cfg);
    EXPECT_EQ(cfg.format.mp3.byMode, expected);
  }
}

// These are the defaults as written to the record: config id 256, struct size 331, 160 kbit/s with
// a 320 maximum, no preset (-1), MPEG version 1 and quality 2. Flags are stored as -1 for true and
// 0 for false.
TEST(TMMMP3Encoder, LameRecordCarriesEveryProperty) {
  lame::TMMMP3Encoder e;
  BE_CONFIG c;
  e.FillConfig(MakePcmFormat(16, 2, 48000), c);
  const auto& l = c.format.lhv1;
  EXPECT_EQ(c.dwConfig, 256u);
  EXPECT_EQ(l.dwStructVersion, 1u);
  EXPECT_EQ(l.dwStructSize, 331u);
  EXPECT_EQ(l.dwSampleRate, 48000u);
  EXPECT_EQ(l.dwReSampleRate, 0u);
  EXPECT_EQ(l.dwBitrate, 160u);
  EXPECT_EQ(l.dwMaxBitrate, 320u);
  EXPECT_EQ(l.nPreset, -1);
  EXPECT_EQ(l.dwMpegVersion, 1u);
  EXPECT_EQ(l.bWriteVBRHeader, -1);
  EXPECT_EQ(l.bEnableVBR, 0);
  EXPECT_EQ(l.nVBRQuality, 5);
  EXPECT_EQ(l.dwVbrAbr_bps, 0u);
  EXPECT_EQ(l.nVbrMethod, 0);
  EXPECT_EQ(l.nQuality, 2);
  EXPECT_EQ(l.bPrivate | l.bCRC | l.bCopyright | l.bOriginal | l.bNoRes | l.bStrictIso, 0);

  // With every property changed, the record must follow. A quality of 12 is clamped to 9. The ABR
  // preset also copies the bit rate (96) into the ABR field. The resample rate comes from
  // SetSampleRate, not from the 44100 Hz input format.
  e.SetSampleRate(22050);
  e.SetMpegVersion(lame::v25);
  e.SetPreset(lame::prABR);
  e.SetBitrate(96);
  e.SetQuality(12);
  e.SetVBREnabled(true);
  e.SetVBRMethod(lame::vbrMTRH);
  e.SetCRC(true);
  e.SetOriginal(true);
  e.SetPrivat(true);
  e.SetCopyright(true);
  e.SetStrictISO(true);
  e.SetNoBitRes(true);
  e.SetWriteVBRHeader(false);
  e.FillConfig(MakePcmFormat(16, 2, 44100), c);
  EXPECT_EQ(l.dwReSampleRate, 22050u);
  EXPECT_EQ(l.dwMpegVersion, 2u);
  EXPECT_EQ(l.nPreset, 11);
  EXPECT_EQ(l.dwVbrAbr_bps, 96u) << "ABR takes the bit rate";
  EXPECT_EQ(l.nQuality, 9) << "quality is 0 to 9";
  EXPECT_EQ(l.bEnableVBR, -1);
  EXPECT_EQ(l.nVbrMethod, 3);
  EXPECT_EQ(l.bWriteVBRHeader, 0);
  for (int32_t flag : {l.bPrivate, l.bCRC, l.bCopyright, l.bOriginal, l.bNoRes, l.bStrictIso}) EXPECT_EQ(flag, -1);

  // Without a preset, the vbrABR method still puts the bit rate into the ABR field. vbrNone writes
  // method -1 and clears that field.
  e.SetPreset(lame::prNoPreset);
  e.SetVBRMethod(lame::vbrABR);
  e.FillConfig(MakePcmFormat(16, 2, 44100), c);
  EXPECT_EQ(l.dwVbrAbr_bps, 96u);
  e.SetVBRMethod(lame::vbrNone);
  e.FillConfig(MakePcmFormat(16, 2, 44100), c);
  EXPECT_EQ(l.nVbrMethod, -1);
  EXPECT_EQ(l.dwVbrAbr_bps, 0u);
}

// BladeEnc's record uses config id 0. The unary plus turns each record field into a plain value
// before it is compared.
TEST(TMMMP3Encoder, BladeRecordCarriesRateBitRateAndFlags) {
  blade::TMMMP3Encoder e;
  BE_CONFIG c;
  e.FillConfig(MakePcmFormat(16, 2, 44100), c);
  EXPECT_EQ(c.dwConfig, 0u);
  EXPECT_EQ(+c.format.mp3.dwSampleRate, 44100u);
  EXPECT_EQ(+c.format.mp3.wBitrate, 128);
  EXPECT_EQ(+c.format.mp3.bCRC, 0);
  const int kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  // The enumeration runs from br32 to br320 in index order, so each index is checked against the
  // 14-entry kbps table.
  for (int b = blade::br32; b <= blade::br320; ++b) EXPECT_EQ(blade::BitrateKbps(static_cast<blade::TMMBitrates>(b)), kbps[b]);
  e.SetBitrate(blade::br320);
  e.SetCRC(true);
  e.SetCopyright(true);
  e.FillConfig(MakePcmFormat(16, 2, 44100), c);
  EXPECT_EQ(+c.format.mp3.wBitrate, 320);
  EXPECT_EQ(+c.format.mp3.bCRC, -1);
  EXPECT_EQ(+c.format.mp3.bCopyright, -1);
  EXPECT_EQ(+c.format.mp3.bPrivate, 0);
}

struct ContainerCase {
  const char* name;
  Variant variant;
  uint32_t rate;
  int channels;
  int kbps;
  bool vbr;
  uint32_t avgBytes;
  uint32_t flags;
  uint16_t blockSize;
  uint16_t codecDelay;
};
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class EncoderContainer : public testing::TestWithParam<ContainerCase> {};

// The record is filled with 0xAB first, so any field the encoder fails to write shows up as a
// mismatch rather than passing as zero.
TEST_P(EncoderContainer, FormatDescribesTheFrames) {
  const auto& c = GetParam();
  MPEGLAYER3WAVEFORMAT f;
  std::memset(&f, 0xAB, sizeof f);
  const WAVEFORMATEX in = MakePcmFormat(16, c.channels, c.rate);
  if (c.variant == Lame) {
    lame::TMMMP3Encoder e;
    e.SetBitrate(c.kbps);
    e.SetVBREnabled(c.vbr);
    e.FillContainer(in, f);
  } else {
    blade::TMMMP3Encoder e;
    e.SetBitrate(c.kbps == 320 ? blade::br320 : blade::br128);
    e.FillContainer(in, f);
  }
  EXPECT_EQ(f.wfx.wFormatTag, 0x0055);
  EXPECT_EQ(f.wfx.nChannels, c.channels);
  EXPECT_EQ(f.wfx.nSamplesPerSec, c.rate);
  EXPECT_EQ(f.wfx.nAvgBytesPerSec, c.avgBytes);
  EXPECT_EQ(f.wfx.nBlockAlign, 1);
  EXPECT_EQ(f.wfx.wBitsPerSample, 0);
  EXPECT_EQ(f.wfx.cbSize, 12);
  EXPECT_EQ(f.wID, 1);
  EXPECT_EQ(f.fdwFlags, c.flags);
  EXPECT_EQ(f.nBlockSize, c.blockSize);
  EXPECT_EQ(f.nFramesPerBlock, 1);
  EXPECT_EQ(f.nCodecDelay, c.codecDelay);
}

// nAvgBytesPerSec is kbps × 1000 / 8, for example 160 gives 20000. The block size is 144 × bit
// rate / sample rate, rounded down, for example 144 × 160000 / 44100 = 522.4 gives 522. At 22050
// Hz (MPEG-2) the factor is 72, so 72 × 64000 / 22050 = 208.98 gives 208. The flags value is 2 for
// constant bit rate and 0 for VBR. The codec delay is 1393 for BladeEnc and 0 for LAME.
INSTANTIATE_TEST_SUITE_P(
    TMMMP3Encoder, EncoderContainer,
    testing::Values(ContainerCase{"LameCbr44100At160", Lame, 44100, 2, 160, false, 20000, 2, 522, 0},
                    ContainerCase{"LameVbr22050At64", Lame, 22050, 1, 64, true, 8000, 0, 208, 0},
                    ContainerCase{"Blade44100At128", Blade, 44100, 2, 128, false, 16000, 2, 417, 1393},
                    ContainerCase{"Blade32000At320", Blade, 32000, 2, 320, false, 40000, 2, 1440, 1393}),
    [](const testing::TestParamInfo<ContainerCase>& i) { return std::string(i.param.name); });

// A chunk is 2304 samples, or 4608 bytes of stereo 16-bit PCM, and the encoder holds the remainder
// of the pushed total. Traced: 1000 holds 1000. Adding 3608 reaches 4608, which holds 0. Adding
// 10000 gives 14608 − 3 × 4608 = 784. Adding 6 gives 790. Adding 20000 gives 34614 − 7 × 4608 =
// 2358, which is still held when the stop arrives.
TEST(TMMMP3Encoder, PushesAreCutIntoChunksAndTheRestIsEncodedAtStop) {
  DirectEncoder d(Lame);
  const std::string out = d.dir.File("chunks.mp3");
  d.encoder->SetFileName(out);
  static_cast<lame::TMMMP3Encoder*>(d.encoder.get())->SetWriteVBRHeader(false);
  Bytes handedOn;
  d.encoder->OnBufferReady = [&](TMMDSPComponent*, PWaveHdr h) {
    handedOn.insert(handedOn.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    EXPECT_GE(h->dwBufferLength, h->dwBytesRecorded);
  };
  d.Open();
  ASSERT_TRUE(d.encoder->IsEncoderOpen());
  ASSERT_EQ(d.encoder->ChunkSamples(), 2304u);
  const uint32_t chunk = 2304 * 2;
  const Bytes pcm = Tone(44100);
  size_t pos = 0;
  uint32_t expectHeld = 0;
  for (size_t size : {1000u, 3608u, 10000u, 6u, 20000u}) {  // the second completes the first chunk
    d.Push(Bytes(pcm.begin() + static_cast<long>(pos), pcm.begin() + static_cast<long>(pos + size)));
    pos += size;
    expectHeld = static_cast<uint32_t>(pos % chunk);
    EXPECT_EQ(d.encoder->HeldBytes(), expectHeld) << "after " << pos << " bytes";
  }
  ASSERT_NE(expectHeld, 0u);
  d.Finish();
  EXPECT_EQ(d.encoder->HeldBytes(), 0u);
  const Bytes file = test::ReadFileBytes(out);
  EXPECT_EQ(handedOn, file) << "OnBufferReady sees exactly the bytes written";
  auto decoded = test::DecodeWithMpg123(out);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // Every pushed sample is in the stream, the rest included (plus delay and padding).
  EXPECT_GE(decoded.Frames(), pos / 4 + 576);
  EXPECT_LE(decoded.Frames(), pos / 4 + 576 + 2 * 1152);
}

// 300 frames is less than one 1152-frame chunk, so nothing reaches the file until the stop. After
// the stop there must still be at least one frame, and it must decode to no fewer samples than
// were pushed.
TEST(TMMMP3Encoder, PushesOfLessThanOneChunkStillMakeAnMp3File) {
  for (Variant v : {Lame, Blade}) {
    DirectEncoder d(v);
    const std::string out = d.dir.File("short.mp3");
    d.encoder->SetFileName(out);
    d.Open();
    d.Push(Tone(300));
    EXPECT_EQ(test::ReadFileBytes(out).size(), 0u) << "nothing is encoded before the stop";
    d.Finish();
    auto frames = test::WalkMp3Frames(test::ReadFileBytes(out), 0);
    EXPECT_GE(frames.size(), 1u) << VariantName(v);
    auto decoded = test::DecodeWithMpg123(out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_GE(decoded.Frames(), 300u);
  }
}

// Without a file name, LAME still opens and writes no file. It sends each encoded buffer both to
// OnBufferReady and to its output element, one event per push. One second of audio is about 38
// frames of 1152 samples, hence more than 30. The stream must end on a frame boundary.
TEST(TMMMP3Encoder, LameWithoutAFileNameWritesNothingButHandsTheFramesToItsOutput) {
  DirectEncoder d(Lame);
  test::CollectingSink sink;
  d.encoder->SetOutput(&sink);
  std::atomic<int> events{0};
  d.encoder->OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { ++events; };
  d.Open();
  ASSERT_TRUE(d.encoder->IsEncoderOpen());
  const Bytes pcm = Tone(44100);
  d.Push(pcm);
  d.Finish();
  EXPECT_TRUE(std::filesystem::is_empty(d.dir.Path()));
  const Bytes mp3 = sink.Bytes();
  EXPECT_EQ(static_cast<size_t>(events.load()), sink.Pushes().size());
  size_t trailing = 1;
  auto frames = test::WalkMp3Frames(mp3, 0, &trailing);
  EXPECT_GT(frames.size(), 30u);
  EXPECT_EQ(trailing, 0u);
}

// BladeEnc forwards the input PCM to its output unchanged, one push per input buffer and with the
// same sizes, even when the bytes are a pattern rather than audio.
TEST(TMMMP3Encoder, BladePassesThePcmOnUnchanged) {
  DirectEncoder d(Blade);
  test::CollectingSink sink;
  d.encoder->SetOutput(&sink);
  d.encoder->SetFileName(d.dir.File("pass.mp3"));
  d.Open();
  const Bytes a = Tone(5000), b = test::PatternBytes(3000);
  d.Push(a);
  d.Push(b);
  d.Finish();
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(sink.Bytes(), both);
  EXPECT_EQ(sink.Pushes(), (std::vector<uint32_t>{static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size())}));
}

// Every frame, the first included, must carry 320 kbit/s and 48000 Hz. That also confirms BladeEnc
// writes no info frame.
TEST(TMMMP3Encoder, BladeAt320ConfiguresA320kbitStream) {
  DirectEncoder d(Blade, 16, 2, 48000, 320);
  const std::string out = d.dir.File("320.mp3");
  d.encoder->SetFileName(out);
  d.Open();
  d.Push(Tone(48000, 2, 48000));
  d.Finish();
  auto frames = test::WalkMp3Frames(test::ReadFileBytes(out), 0);
  ASSERT_GT(frames.size(), 10u);
  for (const auto& f : frames) {
    EXPECT_EQ(f.bitrateKbps, 320);
    EXPECT_EQ(f.rate, 48000);
  }
}

// ---- the disk fills up, writes fail ---------------------------------------------

struct FreeSpaceHook {
  // Installs the hook for the lifetime of the object, and the destructor clears it so a failing
  // test cannot leave it set for the next test.
  explicit FreeSpaceHook(platform::TFreeSpaceHook h) { platform::SetFreeSpaceHook(std::move(h)); }
  ~FreeSpaceHook() { platform::SetFreeSpaceHook(nullptr); }
};
struct WriteFailureHook {
  explicit WriteFailureHook(platform::TWriteFailureHook h) { platform::SetWriteFailureHook(std::move(h)); }
  ~WriteFailureHook() { platform::SetWriteFailureHook(nullptr); }
};

// Checks a file left behind by a failed run: whole frames (in the data chunk of a
// WAVE whose sizes match the file), at most limit bytes, and decodable.
void ExpectWholeFramesUpTo(const std::string& path, TMMFileType type, size_t limit) {
  const Bytes file = test::ReadFileBytes(path);
  ASSERT_GT(file.size(), 0u);
  EXPECT_LE(file.size(), limit);
  size_t start = 0, size = file.size();
  if (type == ftWAV) {
    EXPECT_EQ(LE32(file, 4), file.size() - 8);
    std::tie(start, size) = DataChunk(file);
    ASSERT_NE(start, 0u);
    // The data chunk must end exactly at the end of the file, pad byte included, so nothing is
    // left after the last whole frame.
    EXPECT_EQ(start + size + (size & 1), file.size());
  }
  size_t trailing = 1;
  const Bytes mpeg(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + size));
  auto frames = test::WalkMp3Frames(mpeg, 0, &trailing);
  EXPECT_GT(frames.size(), 10u);
  EXPECT_EQ(trailing, 0u) << "no partial frame at the end";
  auto decoded = test::DecodeWithMpg123(path);
  EXPECT_TRUE(decoded.ok) << decoded.error;
  EXPECT_GT(decoded.Frames(), 10u * 1152);
}

struct FailureCase {
  Variant variant;
  TMMFileType type;
  int error;  // errno of the failing write
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << VariantName(c.variant) << (c.type == ftWAV ? "Wav" : "Raw") << (c.error == ENOSPC ? "DiskFull" : "IoError");
}

class EncoderWriteFailure : public testing::TestWithParam<FailureCase> {};

// 20 s at 128 kbit/s is about 320000 bytes, so the 100000-byte limit is reached mid-stream. The
// hook fails only writes to the output whose end would pass the limit; all other writes succeed.
// The output's name is compared as an absolute path.
TEST_P(EncoderWriteFailure, MidStreamLeavesWholeFramesClosesTheElementAndReports) {
  const auto& fc = GetParam();
  OfflineRun run(fc.variant, fc.type, 2, 44100, 20.0);
  const std::string out = std::filesystem::absolute(run.mp3).string();
  constexpr int64_t kLimit = 100000;
  const int error = fc.error;
  WriteFailureHook hook([out, error](const std::string& name, int64_t offset, int64_t count) {
    return name == out && offset + count > kLimit ? error : 0;
  });
  test::MessageBoxCapture boxes;
  ASSERT_TRUE(run.Run());
  // ENOSPC must be reported as disk full, and the other errno (EIO here) as a failed write.
  const std::string reason = fc.error == ENOSPC ? msg::Mp3DiskFull : msg::Mp3WriteFailed;
  // A failure must be reported exactly once through the trigger, must close the encoder, must
  // record the reason as LastError, and must show that reason in the first message box.
  EXPECT_EQ(run.errors.load(), 1) << "the trigger reports the error";
  EXPECT_FALSE(run.encoder->IsEncoderOpen());
  EXPECT_EQ(run.encoder->LastError(), reason);
  const auto texts = boxes.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.front().find(reason), std::string::npos) << texts.front();
  ExpectWholeFramesUpTo(out, fc.type, kLimit);
}

INSTANTIATE_TEST_SUITE_P(TMMMP3Encoder, EncoderWriteFailure,
                         testing::Values(FailureCase{Lame, ftRAW, ENOSPC}, FailureCase{Lame, ftWAV, ENOSPC}, FailureCase{Lame, ftRAW, EIO}, FailureCase{Blade, ftRAW, ENOSPC},
                                         FailureCase{Blade, ftRAW, EIO}, FailureCase{Blade, ftWAV, EIO}),
                         [](const testing::TestParamInfo<FailureCase>& i) {
                           std::ostringstream os;
                           PrintTo(i.param, &os);
                           return os.str();
                         });

// The first 20 free-space queries report 1 GiB. The 21st reports 10240 bytes, and in the second
// round the query itself also fails. Both rounds must end the same way: the push throws the
// disk-full message and the encoder closes.
TEST(TMMMP3Encoder, TooLittleFreeSpaceClosesTheEncoderWithoutHandingOnTheRefusedBytes) {
  for (bool queryFails : {false, true}) {
    DirectEncoder d(Lame);
    const std::string out = d.dir.File("space.mp3");
    d.encoder->SetFileName(out);
    std::atomic<int> queries{0};
    // Plenty of room for the first 20 writes, then too little (or a failing query).
    FreeSpaceHook hook([&](const std::string&, uint64_t& freeBytes) {
      const bool plenty = ++queries <= 20;
      freeBytes = plenty ? (1ull << 30) : 10240;
      return plenty || !queryFails;
    });
    Bytes handedOn;
    d.encoder->OnBufferReady = [&](TMMDSPComponent*, PWaveHdr h) {
      handedOn.insert(handedOn.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    };
    d.Open();
    std::string error;
    try {
      d.Push(Tone(44100 * 5));
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, msg::Mp3DiskFull);
    // A count of exactly 21 shows that no further query is made after the refusal within the same
    // buffer.
    EXPECT_EQ(queries.load(), 21) << "processing of the buffer stops at the refusal";
    EXPECT_FALSE(d.encoder->IsEncoderOpen());
    d.Finish();  // a closed element ignores the rest of the run
    const Bytes file = test::ReadFileBytes(out);
    // The encoder's output does not end on frame boundaries: the file keeps the whole
    // frames of what was written, and the refused bytes were not handed on either.
    ASSERT_LE(file.size(), handedOn.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), handedOn.begin()));
    size_t trailing = 1;
    EXPECT_GT(test::WalkMp3Frames(file, 0, &trailing).size(), 10u);
    EXPECT_EQ(trailing, 0u);
    trailing = 0;
    test::WalkMp3Frames(handedOn, 0, &trailing);
    // The frames handed on may end in part of a frame. Removing that trailing part must give
    // exactly the size of the file.
    EXPECT_EQ(handedOn.size() - trailing, file.size()) << "only the partial frame at the end was cut";
  }
}

// CutMp3ToWholeFrames is checked on a raw stream and on a WAVE container. In both, a partial frame
// is appended and must be cut away, and in the WAVE the chunk and RIFF sizes must be rewritten to
// match.
TEST(TMMMP3Encoder, CuttingBackKeepsOnlyWholeFrames) {
  test::TempDir dir;
  // A stream and a copy in a WAVE container, both with half a frame too many.
  DirectEncoder d(Blade);
  const std::string raw = dir.File("cut.mp3");
  d.encoder->SetFileName(raw);
  d.Open();
  d.Push(Tone(44100));
  d.Finish();
  Bytes mp3 = test::ReadFileBytes(raw);
  const size_t whole = mp3.size();
  // A BladeEnc stream starts with an audio frame, and at 128 kbit/s and 44100 Hz a frame is 417
  // bytes. Its first 200 bytes therefore begin with a frame header but stop short of a whole
  // frame.
  const Bytes extra(mp3.begin(), mp3.begin() + 200);  // the start of a frame, cut short
  mp3.insert(mp3.end(), extra.begin(), extra.end());
  ASSERT_TRUE(test::WriteFileBytes(raw, mp3));
  ASSERT_TRUE(CutMp3ToWholeFrames(raw, ftRAW));
  EXPECT_EQ(test::ReadFileBytes(raw).size(), whole);

  // A minimal "fmt " body of 30 bytes whose only nonzero byte is the 0x55 format tag.
  Bytes fmt(30, 0);
  fmt[0] = 0x55;
  const std::string wav = dir.File("cut.wav");
  ASSERT_TRUE(test::WriteFileBytes(wav, test::RiffBuilder().Chunk("fmt ", fmt).Chunk("data", mp3, false).Build()));
  ASSERT_TRUE(CutMp3ToWholeFrames(wav, ftWAV));
  const Bytes cut = test::ReadFileBytes(wav);
  auto [start, size] = DataChunk(cut);
  EXPECT_EQ(size, whole);
  EXPECT_EQ(cut.size(), start + whole + (whole & 1));
  EXPECT_EQ(LE32(cut, 4), cut.size() - 8);
}

}  // namespace
}  // namespace kelvara
