/*
 * Tests the WaveIO layer, the C-style functions that parse RIFF wave files into a descriptor, read
 * and seek their samples, and write new files finished with format, fact, DISP and INFO chunks. A
 * parsed or created descriptor goes through WaveIOOpenData or WaveIOCreate, then WaveIORead,
 * WaveIOSeek or WaveIOWrite, then WaveIOFinish, and TWaveIOInfoPtr frees it. RiffBuilder assembles
 * malformed files byte by byte. A pread replacement, fork, rlimit and platform hooks bring about
 * read failures, killed writers, size limits and full volumes. The text functions for tags,
 * encodings and speaker layouts are checked against tables of expected strings.
 */
#include "files/WaveIO.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/MMUtils.h"
#include "support/WaveFixtures.h"

// A disk that fails under the parse. The file layer reads a chunk body of a buffer's
// size or more straight from the file with pread; this definition stands in front of
// the C library's and fails the reads of exactly gFailingReadSize bytes with EIO.
namespace {
// Read size to fail; 0 disarms it, because zero-length reads are never failed.
std::atomic<size_t> gFailingReadSize{0};
// Counts failed reads, so a test can show that the failing path was reached.
std::atomic<int> gFailedReads{0};
}  // namespace

// Looks up the next pread once through RTLD_NEXT and forwards every read whose size differs from
// the armed size.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  using Fn = ssize_t (*)(int, void*, size_t, off_t);
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pread"));
  if (count != 0 && count == gFailingReadSize.load()) {
    ++gFailedReads;
    errno = EIO;
    return -1;
  }
  return next(fd, buf, count, offset);
}

namespace kelvara {
namespace {

using platform::mmioFOURCC;
using test::Bytes;
using test::GetLE32;
using test::ReadFileBytes;
using test::RiffBuilder;
using test::TempDir;

constexpr FOURCC kWAVE = mmioFOURCC('W', 'A', 'V', 'E');

WAVEFORMATEX Pcm(int bits, int channels, uint32_t rate) { return MakePcmFormat(bits, channels, rate); }

// Result of a parse: its return code and the descriptor, owned so that it is freed with the test.
struct Parsed {
  int rc = -1;
  TWaveIOInfoPtr info;
};

// Opens path with WIOF_OPEN_FILE and hands the descriptor, null on failure, to the owning pointer.
Parsed Parse(const std::string& path) {
  PWaveIOInfo p = nullptr;
  Parsed r;
  r.rc = WaveIOOpen(path, kWAVE, WIOF_OPEN_FILE, &p);
  r.info.reset(p);
  return r;
}

// Opens the data, drains it in 1000-byte reads until WaveIORead returns 0 or -1, then finishes; if
// WaveIOOpenData fails the result is empty.
Bytes ReadAll(PWaveIOInfo info) {
  Bytes out;
  if (WaveIOOpenData(info) != WAVEIO_ERR_NOERROR) return out;
  uint8_t buf[1000];
  for (;;) {
    int64_t n = WaveIORead(info, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  WaveIOFinish(info);
  return out;
}

// The chunk identifiers of a file in order, with their sizes.
std::vector<std::pair<std::string, uint32_t>> ChunkList(const Bytes& b) {
  std::vector<std::pair<std::string, uint32_t>> out;
  // Skips the 12-byte RIFF header and form type. Each chunk then takes 8 header bytes, its size,
  // and a pad byte when the size is odd, so a 5-byte data chunk moves off on by 14.
  size_t off = 12;
  // A trailing fragment shorter than a chunk header ends the list.
  while (off + 8 <= b.size()) {
    uint32_t size = GetLE32(b, off + 4);
    out.emplace_back(std::string(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off) + 4), size);
    off += 8 + size + (size & 1);
  }
  return out;
}

// Writes a file through the layer: format, data, then optional lists.
std::string WriteWave(const TempDir& dir, const char* leaf, const WAVEFORMATEX& f, const Bytes& data,
                      const std::function<void(PWaveIOInfo)>& lists = {}, const Bytes& extra = {}) {
  // The format buffer is WAVEFORMATEX followed by extra, with cbSize set to the length of extra.
  Bytes fmt(sizeof(WAVEFORMATEX) + extra.size());
  std::memcpy(fmt.data(), &f, sizeof f);
  if (!extra.empty()) std::memcpy(fmt.data() + sizeof f, extra.data(), extra.size());
  reinterpret_cast<WAVEFORMATEX*>(fmt.data())->cbSize = static_cast<uint16_t>(extra.size());
  PWaveIOInfo info = nullptr;
  // EXPECT rather than ASSERT, so a failure is reported and the path is still returned.
  EXPECT_EQ(WaveIOFromFormat(reinterpret_cast<WAVEFORMATEX*>(fmt.data()), &info), WAVEIO_ERR_NOERROR);
  TWaveIOInfoPtr hold(info);
  // Lists are added before WaveIOCreate, so they belong to the descriptor from the create on.
  if (lists) lists(info);
  std::string path = dir.File(leaf);
  EXPECT_EQ(WaveIOCreate(info, path), WAVEIO_ERR_NOERROR);
  if (!data.empty()) {
    EXPECT_EQ(WaveIOWrite(info, data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
  }
  EXPECT_EQ(WaveIOFinish(info), WAVEIO_ERR_NOERROR);
  return path;
}

TEST(WaveIOTest, AWrittenFileWithListsParsesBackToTheSameDescriptorAndBytes) {
  TempDir dir;
  const WAVEFORMATEX f = Pcm(16, 2, 22050);
  // 1001 frames of a 440 Hz sine in 16-bit stereo.
  const Bytes data = test::SamplesToBytes16(test::SineSamples(440, 22050, 1001, 2));
  const std::string caption = "A caption";
  std::string path = WriteWave(dir, "rt.wav", f, data, [&](PWaveIOInfo info) {
    Bytes text(caption.begin(), caption.end());
    text.push_back(0);
    ASSERT_EQ(WaveIOAddDisp(info, CF_TEXT, text.data(), text.size()), WIOERR_NOERROR);
    ASSERT_EQ(WaveIOAddDisp(info, 77, "x", 1), WIOERR_NOERROR);  // other types are dropped
    ASSERT_EQ(WaveIOSetInfoText(info, mmioFOURCC('I', 'N', 'A', 'M'), "Title"), WIOERR_NOERROR);
    ASSERT_EQ(WaveIOSetInfoText(info, mmioFOURCC('I', 'A', 'R', 'T'), "Odd"), WIOERR_NOERROR);
  });

  const Bytes file = ReadFileBytes(path);
  const auto chunks = ChunkList(file);
  // fmt, data, then DISP and LIST after the data; the DISP item of type 77 left no chunk.
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0], std::make_pair(std::string("fmt "), 16u)) << "PCM is written with 16 format bytes";
  EXPECT_EQ(chunks[1], std::make_pair(std::string("data"), static_cast<uint32_t>(data.size())));
  EXPECT_EQ(chunks[2].first, "DISP");
  EXPECT_EQ(chunks[3].first, "LIST");
  EXPECT_EQ(GetLE32(file, 4), file.size() - 8) << "RIFF size patched";

  Parsed p = Parse(path);
  ASSERT_EQ(p.rc, WAVEIO_ERR_NOERROR);
  // Only the 16 PCM fields are compared, since a 16-byte fmt chunk stores no cbSize.
  EXPECT_EQ(std::memcmp(p.info->wfx(), &f, 16), 0);
  EXPECT_EQ(p.info->dwDataBytes, data.size());
  // For a file just parsed, dwDataSamples and dwLastSample both equal the frame count.
  EXPECT_EQ(p.info->dwDataSamples, 1001u);
  EXPECT_EQ(p.info->dwLastSample, 1001u);
  EXPECT_EQ(p.info->dwFileSize, file.size());
  ASSERT_EQ(p.info->disp.size(), 1u);
  EXPECT_EQ(p.info->disp[0].dwType, CF_TEXT);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.info->disp[0].data.data())), caption);
  EXPECT_EQ(WaveIOGetInfoText(p.info.get(), mmioFOURCC('I', 'N', 'A', 'M')), "Title");
  EXPECT_EQ(WaveIOGetInfoText(p.info.get(), mmioFOURCC('I', 'A', 'R', 'T')), "Odd");
  // An absent INFO item reads as an empty string.
  EXPECT_EQ(WaveIOGetInfoText(p.info.get(), mmioFOURCC('I', 'C', 'M', 'T')), "");
  EXPECT_EQ(ReadAll(p.info.get()), data);
}

TEST(WaveIOTest, ACompressedFileGetsItsFullFormatAndAFactChunkAfterTheData) {
  TempDir dir;
  WAVEFORMATEX f{};
  // Tag 0x0011 with 256-byte blocks and 2 extra format bytes; the data is three blocks.
  f.wFormatTag = 0x0011;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.nAvgBytesPerSec = 4055;
  f.nBlockAlign = 256;
  f.wBitsPerSample = 4;
  const Bytes extra = {0xF9, 0x01};
  const Bytes data = test::PatternBytes(256 * 3, 5);
  std::string path = WriteWave(dir, "ima.wav", f, data, {}, extra);
  const Bytes file = ReadFileBytes(path);
  const auto chunks = ChunkList(file);
  ASSERT_EQ(chunks.size(), 3u);
  // The fmt chunk holds all 18 + 2 bytes, and a 4-byte fact chunk follows the data.
  EXPECT_EQ(chunks[0], std::make_pair(std::string("fmt "), 20u));
  EXPECT_EQ(chunks[1].first, "data");
  EXPECT_EQ(chunks[2], std::make_pair(std::string("fact"), 4u));

  Parsed p = Parse(path);
  ASSERT_EQ(p.rc, WAVEIO_ERR_NOERROR);
  EXPECT_EQ(p.info->wfx()->cbSize, 2u);
  // formatBytes keeps the extra bytes right after the 18-byte WAVEFORMATEX.
  EXPECT_EQ(p.info->formatBytes[18], 0xF9);
  // The fact chunk is the file's last 4 bytes and holds the sample count that the parse computed.
  EXPECT_EQ(GetLE32(file, file.size() - 4), p.info->dwDataSamples);
  EXPECT_EQ(ReadAll(p.info.get()), data);
}

TEST(WaveIOTest, ANewFileWithoutInfoTextHasNoListChunk) {
  TempDir dir;
  std::string path = WriteWave(dir, "plain.wav", Pcm(8, 1, 8000), Bytes(5, 128));
  const auto chunks = ChunkList(ReadFileBytes(path));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], std::make_pair(std::string("data"), 5u));
  // 12 bytes of RIFF header, 24 of fmt chunk, 8 of data header, and 5 data bytes padded to 6.
  EXPECT_EQ(ReadFileBytes(path).size(), 12u + 24u + 8u + 6u) << "odd data gets its pad byte";
}

// ---- malformed and unusual files ------------------------------------------------

struct ParseCase {
  const char* name;
  std::function<Bytes()> make;
  // 0 for success, otherwise the WAVEIO_ERR code WaveIOOpen must return.
  int rc;
  int64_t dataBytes;  // expected data bytes when rc is 0
};

const WAVEFORMATEX kStereo16 = MakePcmFormat(16, 2, 8000);
const WAVEFORMATEX kMono8 = MakePcmFormat(8, 1, 8000);
const Bytes kSine = test::SamplesToBytes16(test::SineSamples(500, 8000, 100, 2));  // 400 bytes

Bytes Fmt(const WAVEFORMATEX& f) { return test::FormatChunkBody(f); }

// Overwrites width bytes at offset with value, least significant first; in the fmt body, offsets
// 2, 4, 8 and 12 are the channel count, sample rate, bytes per second and block align.
Bytes WithField(Bytes fmt, size_t offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) fmt[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  return fmt;
}

const std::vector<ParseCase>& ParseCases() {
  static const std::vector<ParseCase> cases = {
      {"WellFormed", [] { return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).Build(); }, 0, 400},
      {"RiffSizeBeyondTheFile",
       [] {
         RiffBuilder r;
         // A RIFF size far beyond the file, like one below the chunks, still gives the 400 data
         // bytes.
         r.Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).SetRiffSize(0xFFFFFFF0u);
         return r.Build();
       },
       0, 400},
      {"RiffSizeSmallerThanTheChunks",
       [] {
         RiffBuilder r;
         r.Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).SetRiffSize(20);
         return r.Build();
       },
       0, 400},
      {"DataSizeZeroAsAKilledRecorderLeavesIt",
       [] { return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).ChunkWithSize("data", 0, kSine).Build(); }, 0, 400},
      {"DataSizeAllOnes",
       [] { return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).ChunkWithSize("data", 0xFFFFFFFF, kSine).Build(); }, 0,
       400},
      {"TruncatedDataGivesWholeFrames",
       [] {
         // 333 bytes behind a data header that claims 100000: the data ends at the file end and is
         // cut to 332 bytes, 83 whole 4-byte frames.
         return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).ChunkWithSize("data", 100000, Bytes(kSine.begin(), kSine.begin() + 333)).Build();
       },
       0, 332},
      {"OddDataWithoutPadAtTheEnd",
       [] { return RiffBuilder().Chunk("fmt ", Fmt(kMono8)).Chunk("data", Bytes(11, 7), false).Build(); }, 0, 11},
      {"OddDataWithPadIsNotOneSampleLonger",
       [] { return RiffBuilder().Chunk("fmt ", Fmt(kMono8)).Chunk("data", Bytes(11, 7)).Build(); }, 0, 11},
      {"OddDataWithPadBeforeAnotherChunk",
       [] {
         // The pad byte after the 11 odd data bytes is neither data nor part of the next chunk;
         // the data stays 11 bytes.
         return RiffBuilder().Chunk("fmt ", Fmt(kMono8)).Chunk("data", Bytes(11, 7)).Chunk("junk", Bytes(4, 1)).Build();
       },
       0, 11},
      {"OddChunkBeforeTheFormatKeepsItsPad",
       [] {
         // The 3-byte junk chunk has its pad byte, so the fmt chunk starts one byte after the junk
         // body.
         return RiffBuilder().Chunk("junk", Bytes(3, 9)).Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).Build();
       },
       0, 400},
      {"DataBeforeFormat", [] { return RiffBuilder().Chunk("data", kSine).Chunk("fmt ", Fmt(kStereo16)).Build(); }, 0, 400},
      {"JunkBeyondTheRiffEndIsNotData",
       [] {
         Bytes good = RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).Build();
         Bytes tail = RiffBuilder().Build();  // a stray header after the RIFF chunk
         // The 12 stray bytes after the RIFF chunk must not be counted into the data.
         good.insert(good.end(), tail.begin(), tail.end());
         return good;
       },
       0, 400},
      {"UnknownChunksAreSkipped",
       [] {
         return RiffBuilder().Chunk("bext", Bytes(31, 0)).Chunk("fmt ", Fmt(kStereo16)).Chunk("cue ", Bytes(28, 0)).Chunk("data", kSine).Chunk("smpl", Bytes(9, 0)).Build();
       },
       0, 400},
      {"SecondFormatEndsTheWalk",
       [] {
         // A second fmt after the data ends the walk, so the first format and data are kept.
         return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).Chunk("fmt ", Fmt(kMono8)).Build();
       },
       0, 400},
      {"SecondDataAfterARealOneEndsTheWalk",
       [] {
         return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).Chunk("data", Bytes(800, 0)).Build();
       },
       0, 400},
      {"EmptyDataChunkGivesWayToALaterOne",
       [] {
         // A zero-length data chunk is passed over and the later 800-byte one is used.
         return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", {}).Chunk("data", Bytes(800, 0)).Build();
       },
       0, 800},
      {"FormatShorterThanSixteenBytes",
       [] {
         // 14 bytes are too few for the 16 PCM fields.
         Bytes f = Fmt(kStereo16);
         f.resize(14);
         return RiffBuilder().Chunk("fmt ", f).Chunk("data", kSine).Build();
       },
       WAVEIO_ERR_ERROR, 0},
      {"ZeroBlockAlign",
       [] { return RiffBuilder().Chunk("fmt ", WithField(Fmt(kStereo16), 12, 0, 2)).Chunk("data", kSine).Build(); },
       WAVEIO_ERR_ERROR, 0},
      {"ZeroBytesPerSecond",
       [] { return RiffBuilder().Chunk("fmt ", WithField(Fmt(kStereo16), 8, 0, 4)).Chunk("data", kSine).Build(); },
       WAVEIO_ERR_ERROR, 0},
      {"ZeroSampleRate",
       [] { return RiffBuilder().Chunk("fmt ", WithField(Fmt(kStereo16), 4, 0, 4)).Chunk("data", kSine).Build(); },
       WAVEIO_ERR_ERROR, 0},
      {"ZeroChannels",
       [] { return RiffBuilder().Chunk("fmt ", WithField(Fmt(kStereo16), 2, 0, 2)).Chunk("data", kSine).Build(); },
       WAVEIO_ERR_ERROR, 0},
      {"FormatWithoutData", [] { return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Build(); }, WAVEIO_ERR_ERROR, 0},
      {"DataWithoutFormat", [] { return RiffBuilder().Chunk("data", kSine).Build(); }, WAVEIO_ERR_ERROR, 0},
      {"NotRiff",
       [] {
         // With the first byte changed the file is not RIFF at all; that is a file error, whereas
         // a RIFF header with no chunks is a format error.
         Bytes b = RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).Build();
         b[0] = 'X';
         return b;
       },
       WAVEIO_ERR_FILEERROR, 0},
      {"RiffOfAnotherForm", [] { return RiffBuilder("AVI ").Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).Build(); },
       WAVEIO_ERR_FILEERROR, 0},
      {"EmptyFile", [] { return Bytes{}; }, WAVEIO_ERR_FILEERROR, 0},
      {"HeaderOnly", [] { return RiffBuilder().Build(); }, WAVEIO_ERR_ERROR, 0},
      {"ListSizeThatWrapsOffsets",
       [] {
         // A LIST size near 2^32 after the data leaves the parse with its 400 data bytes.
         return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).ChunkWithSize("LIST", 0xFFFFFFF8u, Bytes{'I', 'N', 'F', 'O'}).Build();
       },
       0, 400},
      {"WrappingChunkBeforeTheDataSwallowsTheRest",
       [] {
         // Before the data, a size of the same kind leaves no data chunk to find, so the parse
         // fails.
         return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).ChunkWithSize("junk", 0xFFFFFFF0u, {}).Chunk("data", kSine).Build();
       },
       WAVEIO_ERR_ERROR, 0},
      {"DispOfSizeZero",
       [] { return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("DISP", {}).Chunk("data", kSine).Build(); }, 0, 400},
      {"InfoTextWithoutItsNul",
       [] {
         // An ICMT sub-chunk whose size reaches past the list, with text lacking a NUL; the parse
         // still succeeds.
         Bytes sub = {'I', 'C', 'M', 'T'};
         test::PutLE32(sub, 50);  // claims more than the list holds
         for (char c : std::string("no terminator")) sub.push_back(static_cast<uint8_t>(c));
         return RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).List("INFO", sub).Build();
       },
       0, 400},
  };
  return cases;
}

class WaveIOParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(WaveIOParseTest, MalformedFilesGetACodeOrTheSamplesThatAreThere) {
  TempDir dir;
  const ParseCase& c = GetParam();
  const Bytes bytes = c.make();
  ASSERT_TRUE(test::WriteFileBytes(dir.File("f.wav"), bytes));
  Parsed p = Parse(dir.File("f.wav"));
  ASSERT_EQ(p.rc, c.rc);
  // A failed parse returns no descriptor, and IsWaveFile agrees with the code.
  if (c.rc != 0) {
    EXPECT_EQ(p.info, nullptr);
    EXPECT_FALSE(IsWaveFile(dir.File("f.wav")));
    return;
  }
  ASSERT_NE(p.info, nullptr);
  EXPECT_TRUE(IsWaveFile(dir.File("f.wav")));
  EXPECT_EQ(p.info->dwDataBytes, c.dataBytes);
  // The data must lie inside the file, whatever size the headers claim.
  EXPECT_LE(p.info->dwDataOffset + c.dataBytes, bytes.size());
  const Bytes got = ReadAll(p.info.get());
  ASSERT_EQ(got.size(), static_cast<size_t>(c.dataBytes));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + p.info->dwDataOffset)) << "the file's own bytes";
}

// Each case is named by its name field, so a failure shows which file was built.
INSTANTIATE_TEST_SUITE_P(Cases, WaveIOParseTest, ::testing::ValuesIn(ParseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaveIOTest, CbSizeIsCutToTheBytesTheFormatChunkHolds) {
  TempDir dir;
  WAVEFORMATEX f = Pcm(16, 1, 8000);
  f.wFormatTag = 0x0002;
  Bytes body = test::FormatChunkBody(f, Bytes{1, 2, 3, 4});
  body[16] = 0xFF;  // cbSize claims 65535 extra bytes; the chunk holds 4
  body[17] = 0xFF;
  ASSERT_TRUE(test::WriteFileBytes(dir.File("a.wav"), RiffBuilder().Chunk("fmt ", body).Chunk("data", kSine).Build()));
  Parsed p = Parse(dir.File("a.wav"));
  ASSERT_EQ(p.rc, 0);
  // cbSize is cut to the 4 bytes present, and formatBytes holds 18 + 4 = 22.
  EXPECT_EQ(p.info->wfx()->cbSize, 4u);
  EXPECT_EQ(p.info->formatBytes.size(), 22u);
  EXPECT_EQ(WaveFormatSize(p.info->wfx()), 22u) << "a copy of the format stays inside the descriptor";

  Bytes pcm = Fmt(kStereo16);
  pcm.push_back(0x22);  // an 18-byte PCM chunk with a stray cbSize
  pcm.push_back(0x00);
  ASSERT_TRUE(test::WriteFileBytes(dir.File("b.wav"), RiffBuilder().Chunk("fmt ", pcm).Chunk("data", kSine).Build()));
  Parsed q = Parse(dir.File("b.wav"));
  ASSERT_EQ(q.rc, 0);
  // For PCM, the stray cbSize value is dropped to 0.
  EXPECT_EQ(q.info->wfx()->cbSize, 0u);
}

TEST(WaveIOTest, AnInconsistentPcmFormatIsCorrectedAndReadInWholeFrames) {
  TempDir dir;
  Bytes fmt = WithField(WithField(Fmt(kStereo16), 12, 3, 2), 8, 12345, 4);  // block 3, wrong rate
  ASSERT_TRUE(test::WriteFileBytes(dir.File("a.wav"), RiffBuilder().Chunk("fmt ", fmt).Chunk("data", Bytes(402, 1)).Build()));
  Parsed p = Parse(dir.File("a.wav"));
  ASSERT_EQ(p.rc, 0);
  // Block align is recomputed as 2 channels × 2 bytes = 4 and bytes per second as 4 × 8000 =
  // 32000; the 402 data bytes are cut to 400.
  EXPECT_EQ(p.info->wfx()->nBlockAlign, 4u);
  EXPECT_EQ(p.info->wfx()->nAvgBytesPerSec, 32000u);
  EXPECT_EQ(p.info->dwDataBytes % 4, 0u);
  EXPECT_EQ(p.info->dwDataBytes, 400u);
}

TEST(WaveIOTest, AFactValueThatDisagreesLosesToTheComputedCount) {
  TempDir dir;
  Bytes fact;
  test::PutLE32(fact, 999999);
  ASSERT_TRUE(test::WriteFileBytes(dir.File("a.wav"), RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("fact", fact).Chunk("data", kSine).Build()));
  Parsed p = Parse(dir.File("a.wav"));
  ASSERT_EQ(p.rc, 0);
  // 400 bytes / 4 = 100 frames wins over the fact value 999999.
  EXPECT_EQ(p.info->dwDataSamples, 100u);
}

TEST(WaveIOTest, AMillionTinyChunksParse) {
  TempDir dir;
  Bytes b = RiffBuilder().Chunk("fmt ", Fmt(kMono8)).Build();
  b.reserve(b.size() + 10'000'020);
  // Each tiny chunk is 8 header bytes, one body byte and its pad byte: ten bytes.
  const Bytes tiny = {'t', 'i', 'n', 'y', 1, 0, 0, 0, 0x55, 0};
  for (int i = 0; i < 1'000'000; ++i) b.insert(b.end(), tiny.begin(), tiny.end());
  const Bytes data = {'d', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
  b.insert(b.end(), data.begin(), data.end());
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  // Writes the RIFF size, the file length minus 8, into bytes 4 to 7.
  for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
  ASSERT_TRUE(test::WriteFileBytes(dir.File("many.wav"), b));
  Parsed p = Parse(dir.File("many.wav"));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.info->dwDataBytes, 4u);
  EXPECT_EQ(ReadAll(p.info.get()), (Bytes{1, 2, 3, 4}));
}

TEST(WaveIOTest, InfoTextWithoutNulEndsAtItsSubChunk) {
  TempDir dir;
  // ICMT claims 5 bytes, so the NUL after "hello" is its pad and the text ends at the sub-chunk
  // boundary before INAM.
  Bytes sub = {'I', 'C', 'M', 'T', 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0};
  Bytes more = test::InfoSubChunk("INAM", "name");
  sub.insert(sub.end(), more.begin(), more.end());
  ASSERT_TRUE(test::WriteFileBytes(dir.File("a.wav"), RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", kSine).List("INFO", sub).Build()));
  Parsed p = Parse(dir.File("a.wav"));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(WaveIOGetInfoText(p.info.get(), mmioFOURCC('I', 'C', 'M', 'T')), "hello");
  EXPECT_EQ(WaveIOGetInfoText(p.info.get(), mmioFOURCC('I', 'N', 'A', 'M')), "name");
}

// ---- positioning and reading -----------------------------------------------------

TEST(WaveIOTest, SeekIsLimitedToTheLastSampleAndReadEndsWithMinusOne) {
  TempDir dir;
  const Bytes data = test::PatternBytes(400, 3);
  std::string path = WriteWave(dir, "s.wav", kStereo16, data);
  Parsed p = Parse(path);
  ASSERT_EQ(p.rc, 0);
  PWaveIOInfo info = p.info.get();
  // A seek to -1 on data not yet opened gives a file error.
  EXPECT_EQ(WaveIOSeek(info, -1), WAVEIO_ERR_FILEERROR);
  ASSERT_EQ(WaveIOOpenData(info), 0);
  // 5000 is past the 100 frames, so the seek clamps to the last frame, 99, leaving its 4 bytes.
  ASSERT_EQ(WaveIOSeek(info, 5000), 0);
  EXPECT_EQ(info->dwCurrentSample, 99u);
  EXPECT_EQ(info->dwBytesLeft, 4u);
  uint8_t buf[16];
  // A zero-length read returns 0, unlike the -1 at the end.
  EXPECT_EQ(WaveIORead(info, buf, 0), 0);
  EXPECT_EQ(WaveIORead(info, buf, 16), 4);
  EXPECT_TRUE(std::equal(buf, buf + 4, data.end() - 4));
  EXPECT_EQ(info->dwCurrentSample, 100u);
  EXPECT_EQ(WaveIORead(info, buf, 16), -1);
  // Back at frame 10, 90 frames × 4 = 360 bytes remain; an 8-byte read takes frames 10 and 11 from
  // byte 40 and moves to frame 12.
  ASSERT_EQ(WaveIOSeek(info, 10), 0);
  EXPECT_EQ(info->dwBytesLeft, 360u);
  EXPECT_EQ(WaveIORead(info, buf, 8), 8);
  EXPECT_TRUE(std::equal(buf, buf + 8, data.begin() + 40));
  EXPECT_EQ(info->dwCurrentSample, 12u);
  EXPECT_EQ(WaveIOFinish(info), 0);
}

TEST(WaveIOTest, SeekingInAFileWithoutSamplesStaysAtZero) {
  TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.File("e.wav"), RiffBuilder().Chunk("fmt ", Fmt(kStereo16)).Chunk("data", {}).Build()));
  Parsed p = Parse(dir.File("e.wav"));
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(WaveIOOpenData(p.info.get()), 0);
  // With no frames, any seek lands on 0 and the first read already returns -1.
  EXPECT_EQ(WaveIOSeek(p.info.get(), 3), 0);
  EXPECT_EQ(p.info->dwCurrentSample, 0u);
  uint8_t b[4];
  EXPECT_EQ(WaveIORead(p.info.get(), b, 4), -1);
}

TEST(WaveIOTest, WritingInPlaceExtendsAnExistingFileAndKeepsItsLists) {
  TempDir dir;
  std::string path = WriteWave(dir, "p.wav", kStereo16, Bytes(400, 1), [](PWaveIOInfo info) {
    WaveIOSetInfoText(info, mmioFOURCC('I', 'N', 'A', 'M'), "kept");
  });
  Parsed p = Parse(path);
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(WaveIOOpenData(p.info.get()), 0);
  // Writing at frame 50 overwrites from byte 200 on; 600 bytes are 150 frames, so the last sample
  // becomes 200 and the data grows to 800 bytes.
  ASSERT_EQ(WaveIOSeek(p.info.get(), 50), 0);
  const Bytes more(600, 2);
  ASSERT_EQ(WaveIOWrite(p.info.get(), more.data(), 600), 600);
  EXPECT_EQ(p.info->dwLastSample, 200u);
  ASSERT_EQ(WaveIOFinish(p.info.get()), 0);
  Parsed q = Parse(path);
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.info->dwDataBytes, 800u);
  EXPECT_EQ(WaveIOGetInfoText(q.info.get(), mmioFOURCC('I', 'N', 'A', 'M')), "kept");
  Bytes expect(200, 1);
  expect.insert(expect.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(q.info.get()), expect);
  EXPECT_EQ(ReadFileBytes(path).size(), GetLE32(ReadFileBytes(path), 4) + 8u) << "no stale tail";
}

TEST(WaveIOTest, CopyListsCarriesInfoAndDispIntoANewDescriptor) {
  TempDir dir;
  std::string path = WriteWave(dir, "src.wav", kStereo16, Bytes(4, 0), [](PWaveIOInfo info) {
    WaveIOSetInfoText(info, mmioFOURCC('I', 'C', 'O', 'P'), "(c)");
    // The size 2 includes the NUL of "t".
    WaveIOAddDisp(info, CF_TEXT, "t", 2);
  });
  Parsed src = Parse(path);
  ASSERT_EQ(src.rc, 0);
  PWaveIOInfo dst = nullptr;
  // The new descriptor starts from the source's format, then takes over its lists.
  ASSERT_EQ(WaveIOFromFormat(src.info->wfx(), &dst), 0);
  TWaveIOInfoPtr hold(dst);
  EXPECT_EQ(WaveIOCopyLists(dst, src.info.get()), WIOERR_NOERROR);
  EXPECT_EQ(WaveIOGetInfoText(dst, mmioFOURCC('I', 'C', 'O', 'P')), "(c)");
  ASSERT_EQ(dst->disp.size(), 1u);
  // A null destination is a bad parameter.
  EXPECT_EQ(WaveIOCopyLists(nullptr, src.info.get()), WIOERR_BADPARAM);
}

// A read of the INFO or DISP items that fails is a file error of the parse (106), in
// the parse's own codes, not the INFO/DISP routines' 3.
TEST(WaveIOTest, AFailingReadOfTheInfoOrDispItemsIsAFileErrorOfTheParse) {
  constexpr size_t kBody = 20000;  // more than the I/O buffer: read straight from the file
  const WAVEFORMATEX f = Pcm(16, 2, 44100);
  Bytes disp;
  test::PutLE32(disp, CF_TEXT);
  // The DISP body is its 4-byte type followed by kBody filler bytes.
  disp.resize(4 + kBody, 'd');
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"INFO", RiffBuilder()
                   .Chunk("fmt ", test::FormatChunkBody(f))
                   .Chunk("data", Bytes(400, 1))
                   .List("INFO", test::InfoSubChunk("INAM", std::string(kBody - 9, 'n')))
                   .Build()},
      {"DISP", RiffBuilder().Chunk("fmt ", test::FormatChunkBody(f)).Chunk("data", Bytes(400, 1)).Chunk("DISP", disp).Build()},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("items.wav");
    ASSERT_TRUE(test::WriteFileBytes(path, c.file));
    {
      Parsed whole = Parse(path);  // the items are read when the disk works
      ASSERT_EQ(whole.rc, WAVEIO_ERR_NOERROR);
      // For INFO the text is kBody - 9 characters and there is no DISP item; for DISP there is no
      // text and one item.
      EXPECT_EQ(WaveIOGetInfoText(whole.info.get(), mmioFOURCC('I', 'N', 'A', 'M')).size() + whole.info->disp.size(),
                std::string(c.what) == "INFO" ? kBody - 9 : 1u);
    }
    gFailedReads = 0;
    // Armed only around this parse and disarmed right after, so the later reads in the test run
    // normally.
    gFailingReadSize = kBody;
    Parsed failed = Parse(path);
    gFailingReadSize = 0;
    ASSERT_GT(gFailedReads.load(), 0) << "the item's read did not reach the stand-in pread";
    // A failed item read fails the whole parse, and no descriptor comes back.
    EXPECT_EQ(failed.rc, WAVEIO_ERR_FILEERROR);
    EXPECT_EQ(failed.info, nullptr);
  }
}

TEST(WaveIOTest, BadParametersGiveCodesNotCrashes) {
  PWaveIOInfo info = nullptr;
  // An empty name is a bad parameter; a missing file, a directory and a device are file errors.
  EXPECT_EQ(WaveIOOpen("", kWAVE, WIOF_OPEN_FILE, &info), WAVEIO_ERR_BADPARAM);
  EXPECT_EQ(WaveIOOpen("/no/such/file.wav", kWAVE, WIOF_OPEN_FILE, &info), WAVEIO_ERR_FILEERROR);
  EXPECT_EQ(WaveIOOpen("/tmp", kWAVE, WIOF_OPEN_FILE, &info), WAVEIO_ERR_FILEERROR);
  EXPECT_EQ(WaveIOOpen("/dev/zero", kWAVE, WIOF_OPEN_FILE, &info), WAVEIO_ERR_FILEERROR);
  {
    TempDir dir;  // a pipe named as a wave file neither hangs nor parses
    ASSERT_EQ(mkfifo(dir.File("pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(WaveIOOpen(dir.File("pipe.wav"), kWAVE, WIOF_OPEN_FILE, &info), WAVEIO_ERR_FILEERROR);
    EXPECT_FALSE(IsWaveFile(dir.File("pipe.wav")));
  }
  // A null format and an all-zero one are both rejected as bad parameters.
  EXPECT_EQ(WaveIOFromFormat(nullptr, &info), WAVEIO_ERR_BADPARAM);
  WAVEFORMATEX zero{};
  EXPECT_EQ(WaveIOFromFormat(&zero, &info), WAVEIO_ERR_BADPARAM);
  EXPECT_EQ(WaveIOCreate(nullptr, "x"), WAVEIO_ERR_BADPARAM);
  EXPECT_EQ(WaveIOSeek(nullptr, 0), WAVEIO_ERR_BADPARAM);
  EXPECT_EQ(WaveIORead(nullptr, nullptr, 4), -1);
  EXPECT_EQ(WaveIOWrite(nullptr, nullptr, 4), -1);
  EXPECT_EQ(WaveIOFinish(nullptr), WAVEIO_ERR_BADPARAM);
  EXPECT_EQ(WaveIOFree(nullptr), WAVEIO_ERR_BADPARAM);
  // None of the failing calls stored a descriptor in info.
  EXPECT_EQ(info, nullptr);
  const WAVEFORMATEX f = Pcm(16, 2, 44100);
  ASSERT_EQ(WaveIOFromFormat(&f, &info), 0);
  TWaveIOInfoPtr hold(info);
  EXPECT_EQ(WaveIOCreate(info, "/no/such/folder/x.wav"), WAVEIO_ERR_FILEERROR);
  EXPECT_EQ(WaveIOWrite(info, "abcd", 4), -1) << "not open";
}

// ---- names and texts -------------------------------------------------------------

TEST(WaveIOTest, FormatTagNamesFollowTheTableWithFirstMatchWinning) {
  // Both tag 0 and an unlisted tag give "Unknown".
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {0x0001, "PCM"},           {0x0002, "Microsoft ADPCM"}, {0x0011, "IMA ADPCM"},
      {0x0055, "MPEG Layer-3"},  {0x0209, "Dolby AC2"},       {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
      {0x0000, "Unknown"},       {0x1234, "Unknown"},         {0x020C, "PCM 32"}};
  for (const auto& [tag, name] : cases) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    EXPECT_EQ(WaveFormatTagName(&f), name) << tag;
  }
  EXPECT_EQ(WaveFormatTagName(nullptr), "Unknown");
}

TEST(WaveIOTest, FormatTextDescribesRateBitsAndChannels) {
  WAVEFORMATEX stereo = Pcm(16, 2, 44100), mono = Pcm(8, 1, 8000), quad = Pcm(16, 4, 48000);
  // The rate is shown in kHz with three decimals, then the bits, then Mono, Stereo or a channel
  // count.
  EXPECT_EQ(WaveFormatText(&stereo), "44.100 kHz, 16 Bit, Stereo");
  EXPECT_EQ(WaveFormatText(&mono), "8.000 kHz, 8 Bit, Mono");
  EXPECT_EQ(WaveFormatText(&quad), "48.000 kHz, 16 Bit, 4 Channels");
  EXPECT_EQ(WaveFormatText(nullptr), "Unknown");
}

// ---- WAVE_FORMAT_EXTENSIBLE -----------------------------------------------------

// A format block with tag 0xFFFE: the WAVEFORMATEX and the 22-byte extension (valid
// bits, channel mask, subformat GUID of subTag; guidTail changes its last byte).
Bytes ExtensibleFormat(uint16_t subTag, int bits, int valid, int channels, uint32_t mask, uint8_t guidTail = 0x71) {
  WAVEFORMATEX f{};
  f.wFormatTag = 0xFFFE;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = 48000;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  // Block align is channels × bits / 8, for example 6 × 24 / 8 = 18 bytes, and bytes per second is
  // that times 48000.
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * 48000u;
  Bytes x;
  // The extension is 2 bytes of valid bits and 4 of channel mask, then 16 GUID bytes whose first 2
  // are subTag: 22 in all.
  test::PutLE16(x, static_cast<uint16_t>(valid));
  test::PutLE32(x, mask);
  test::PutLE16(x, subTag);
  for (uint8_t v : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B}) x.push_back(v);
  x.push_back(guidTail);
  return test::FormatChunkBody(f, x);
}

TEST(WaveIOTest, AnExtensibleFormatIsKeptWholeAndWrittenBackByteForByte) {
  TempDir dir;
  // A 24-bit container with 20 valid bits, 6 channels and mask 0x3F: 18 + 22 = 40 format bytes.
  const Bytes fmt = ExtensibleFormat(1, 24, 20, 6, 0x3F);
  ASSERT_EQ(fmt.size(), 40u);
  const Bytes data = test::PatternBytes(18 * 1000, 4);  // 1000 frames of 6 × 3 bytes
  const std::string path = dir.File("ext.wav");
  ASSERT_TRUE(test::WriteFileBytes(path, RiffBuilder().Chunk("fmt ", fmt).Chunk("data", data).Build()));
  Parsed p = Parse(path);
  ASSERT_EQ(p.rc, WAVEIO_ERR_NOERROR);
  EXPECT_EQ(p.info->formatBytes, fmt);
  EXPECT_EQ(p.info->dwDataSamples, 1000u);
  EXPECT_EQ(p.info->dwDataBytes, data.size());

  // What a save-as does: a descriptor from the parsed format, the samples, a finish.
  PWaveIOInfo copy = nullptr;
  ASSERT_EQ(WaveIOFromFormat(p.info->wfx(), &copy), WAVEIO_ERR_NOERROR);
  TWaveIOInfoPtr hold(copy);
  const std::string out = dir.File("copy.wav");
  ASSERT_EQ(WaveIOCreate(copy, out), WAVEIO_ERR_NOERROR);
  ASSERT_EQ(WaveIOWrite(copy, data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
  ASSERT_EQ(WaveIOFinish(copy), WAVEIO_ERR_NOERROR);
  const Bytes written = ReadFileBytes(out);
  ASSERT_EQ(ChunkList(written).front(), std::make_pair(std::string("fmt "), 40u));
  // The written fmt body is the parsed 40 bytes unchanged.
  EXPECT_EQ(Bytes(written.begin() + 20, written.begin() + 60), fmt);
  Parsed back = Parse(out);
  ASSERT_EQ(back.rc, WAVEIO_ERR_NOERROR);
  EXPECT_EQ(back.info->formatBytes, fmt);
  EXPECT_EQ(ReadAll(back.info.get()), data);
}

TEST(WaveIOTest, EncodingAndLayoutTextsNameTheSamplesAndTheSpeakers) {
  // Copies a plain WAVEFORMATEX with the given tag and no extension bytes.
  auto plain = [](uint16_t tag, int bits, int channels) {
    WAVEFORMATEX f = Pcm(bits, channels, 48000);
    f.wFormatTag = tag;
    Bytes b(sizeof f);
    std::memcpy(b.data(), &f, sizeof f);
    return b;
  };
  struct Case {
    Bytes format;
    const char* encoding;
    const char* layout;
  } cases[] = {
      {plain(1, 16, 2), "PCM 16-bit", "stereo"},
      {plain(1, 24, 1), "PCM 24-bit", "mono"},
      {plain(3, 32, 2), "IEEE float 32-bit", "stereo"},
      {plain(3, 64, 6), "IEEE float 64-bit", "6 channels, no speaker positions"},
      {plain(1, 12, 2), "PCM 12-bit, unusable sample layout", "stereo"},
      {plain(2, 4, 2), "Microsoft ADPCM", "stereo"},
      {ExtensibleFormat(1, 24, 24, 2, 0x3), "PCM 24-bit, extensible", "stereo (FL FR)"},
      {ExtensibleFormat(1, 24, 20, 6, 0x3F), "PCM 20-bit in 24-bit, extensible", "5.1 (FL FR FC LFE BL BR)"},
      {ExtensibleFormat(3, 32, 32, 8, 0x63F), "IEEE float 32-bit, extensible", "7.1 (FL FR FC LFE BL BR SL SR)"},
      {ExtensibleFormat(1, 16, 16, 1, 0x4), "PCM 16-bit, extensible", "mono (FC)"},
      {ExtensibleFormat(1, 16, 16, 4, 0x10B), "PCM 16-bit, extensible", "4 channels (FL FR LFE BC)"},
      {ExtensibleFormat(1, 16, 16, 4, 0), "PCM 16-bit, extensible", "4 channels, no speaker positions"},
      {ExtensibleFormat(1, 24, 24, 2, 0x3, 0x72), "extensible, unknown subformat", "stereo"},
      {ExtensibleFormat(1, 24, 32, 2, 0x3), "extensible, more valid bits than the container holds", "stereo"},
      {ExtensibleFormat(1, 16, 16, 6, 0x3), "extensible, channel mask names fewer speakers than channels",
       "6 channels, channel mask names fewer speakers than channels"},
      {[] {
         Bytes b = ExtensibleFormat(1, 24, 24, 2, 0x3);
         // Keeps only the 18 bytes of WAVEFORMATEX and drops the extension.
         b.resize(18);
         b[16] = 0;  // cbSize 0
         return b;
       }(),
       "extensible, extension too short", "stereo"},
  };
  for (auto& c : cases) {
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(c.format.data());
    EXPECT_EQ(WaveFormatEncodingText(f), c.encoding);
    EXPECT_EQ(WaveFormatLayoutText(f), c.layout) << c.encoding;
  }
  EXPECT_EQ(WaveFormatEncodingText(nullptr), "Unknown");
  EXPECT_EQ(WaveFormatLayoutText(nullptr), "Unknown");
}

TEST(WaveIOTest, TempFileNameIsAFreshNameInTheGivenFolder) {
  TempDir dir;
  std::string name = dir.File("dest.wav");
  // WaveTempFileName rewrites its argument in place to an unused name, starting with 'w', in the
  // folder of the given file.
  ASSERT_TRUE(WaveTempFileName(name));
  EXPECT_EQ(std::filesystem::path(name).parent_path().string(), dir.Path());
  EXPECT_EQ(std::filesystem::path(name).filename().string().front(), 'w');
  EXPECT_FALSE(WaveIOFileExists(name));
  std::string folder = dir.Path();
  // A folder path names that folder itself, and an empty string still yields a name.
  ASSERT_TRUE(WaveTempFileName(folder));
  EXPECT_EQ(std::filesystem::path(folder).parent_path().string(), dir.Path());
  std::string empty;
  ASSERT_TRUE(WaveTempFileName(empty));
  EXPECT_FALSE(empty.empty());
}

// ---- crash safety, size limit and write failures --------------------------------

// A descriptor of the format with its file created at path; null on failure.
TWaveIOInfoPtr CreateWave(const WAVEFORMATEX& f, const std::string& path,
                          const std::function<void(PWaveIOInfo)>& lists = {}) {
  PWaveIOInfo info = nullptr;
  // Returns null if either the format or the create is refused; on a refused create, the owning
  // pointer frees the descriptor.
  if (WaveIOFromFormat(&f, &info) != 0) return nullptr;
  TWaveIOInfoPtr hold(info);
  if (lists) lists(info);
  if (WaveIOCreate(info, path) != 0) return nullptr;
  return hold;
}

// A file cut back after a write failure: at most maxSize bytes, valid sizes, more
// than minData bytes of whole frames, each the repeated pattern as written.
void ExpectCutBackWave(const std::string& path, const Bytes& pattern, size_t maxSize, uint32_t minData) {
  const Bytes file = ReadFileBytes(path);
  EXPECT_LE(file.size(), maxSize);
  Parsed p = Parse(path);
  ASSERT_EQ(p.rc, 0);
  // The data must exceed minData, not just reach it.
  EXPECT_GT(p.info->dwDataBytes, minData);
  EXPECT_EQ(p.info->dwDataBytes % 4, 0u);
  // In the 44-byte header, offset 40 holds the data chunk size and offset 4 the RIFF size.
  EXPECT_EQ(GetLE32(file, 40), p.info->dwDataBytes);
  EXPECT_EQ(GetLE32(file, 4), file.size() - 8);
  const Bytes got = ReadAll(p.info.get());
  // The pattern was written again and again, so byte i must equal pattern[i mod its length].
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], pattern[i % pattern.size()]) << i;
}

TEST(WaveIOTest, SizesArePatchedInTheFileWhileWriting) {
  TempDir dir;
  const std::string path = dir.File("live.wav");
  TWaveIOInfoPtr hold = CreateWave(Pcm(16, 2, 8000), path);  // 2 s = 64000 bytes
  ASSERT_NE(hold, nullptr);
  PWaveIOInfo info = hold.get();
  const Bytes header = ReadFileBytes(path);
  ASSERT_EQ(header.size(), 44u) << "the header is in the file from the start";
  EXPECT_EQ(GetLE32(header, 40), 0u);
  const Bytes chunk = test::PatternBytes(4000, 9);
  for (int i = 0; i < 17; ++i) ASSERT_EQ(WaveIOWrite(info, chunk.data(), 4000), 4000);  // 68000 bytes
  const Bytes live = ReadFileBytes(path);
  ASSERT_GE(live.size(), 44u + 64000u);
  const uint32_t patched = GetLE32(live, 40);
  EXPECT_GE(patched, 64000u) << "patched after two seconds of audio";
  EXPECT_LE(patched + 44u, live.size()) << "the header never claims more than the file holds";
  // The RIFF size is the data size plus the 36 header bytes that follow the RIFF size field.
  EXPECT_EQ(GetLE32(live, 4), patched + 36u);
  EXPECT_EQ(WaveIOFinish(info), 0);
}

TEST(WaveIOTest, AWriterKilledMidStreamLeavesAValidWaveUpToTheLastPatch) {
  TempDir dir;
  const std::string path = dir.File("killed.wav");
  const Bytes pattern = test::PatternBytes(200000, 11);
  int ready[2];
  // The child writes one byte into this pipe once its data is written, and the parent waits on the
  // read end.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes 200000 bytes with a patch every 16000, then idles until it is killed:
    // it never finishes the file.
    TWaveIOInfoPtr hold = CreateWave(Pcm(16, 2, 8000), path);
    // _exit ends the child with a telling code without running the test framework's exit handling.
    if (!hold) _exit(3);
    PWaveIOInfo info = hold.get();
    // A patch every 16000 bytes puts the last one at 12 × 16000 = 192000 after 200000 bytes; the
    // remaining 8000 show only in the file length.
    info->patchIntervalBytes = 16000;
    for (size_t off = 0; off < pattern.size(); off += 1000)
      if (WaveIOWrite(info, pattern.data() + off, 1000) != 1000) _exit(4);
    // The parent is signalled only after every write has succeeded.
    if (write(ready[1], "x", 1) != 1) _exit(5);
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, the read returns 0 if the child dies early, so
  // the test fails instead of blocking.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the writer got through its data";
  close(ready[0]);
  // SIGKILL gives the writer no chance to finish the file.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const Bytes file = ReadFileBytes(path);
  const uint32_t dataSize = GetLE32(file, 40);
  EXPECT_EQ(dataSize, 192000u) << "the size of the last patch";
  EXPECT_LE(dataSize + 44u, file.size());
  EXPECT_EQ(GetLE32(file, 4), dataSize + 36u);
  Parsed p = Parse(path);
  ASSERT_EQ(p.rc, 0);
  // The parse may find more bytes than the header claims, but the first 192000 are the pattern.
  EXPECT_GE(p.info->dwDataBytes, dataSize);
  const Bytes got = ReadAll(p.info.get());
  ASSERT_GE(got.size(), dataSize);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + dataSize, pattern.begin())) << "the samples as written";
}

TEST(WaveIOTest, AFileStopsGrowingAtTheFourGigabyteLimitAndFinishesValid) {
  TempDir dir;
  const std::string path = dir.File("big.wav");
  TWaveIOInfoPtr hold = CreateWave(Pcm(16, 2, 44100), path, [](PWaveIOInfo i) {
    WaveIOSetInfoText(i, mmioFOURCC('I', 'N', 'A', 'M'), "big");
  });
  ASSERT_NE(hold, nullptr);
  PWaveIOInfo info = hold.get();
  // Jump close to the limit: the file is sparse up to there.
  const int64_t nearEnd = 44 + (0xFFFFFFFFLL - 44 - 1000) / 4 * 4;
  ASSERT_EQ(platform::mmioSeek(info->hmmio, nearEnd, SEEK_SET), nearEnd);
  const Bytes block = test::PatternBytes(4096, 2);
  const int64_t first = WaveIOWrite(info, block.data(), 4096);
  EXPECT_GT(first, 0);
  // Only part of the 4096 bytes fits below the limit.
  EXPECT_LT(first, 4096);
  EXPECT_EQ(first % 4, 0) << "cut to whole frames";
  EXPECT_TRUE(info->sizeLimitReached);
  EXPECT_EQ(WaveIOWrite(info, block.data(), 4096), 0) << "nothing past the limit";
  ASSERT_EQ(WaveIOFinish(info), 0);

  const int64_t length = static_cast<int64_t>(std::filesystem::file_size(path));
  // The finished file, INFO trailer included, stays within a 32-bit size.
  EXPECT_LE(length, 0xFFFFFFFFLL);
  Parsed p = Parse(path);
  ASSERT_EQ(p.rc, 0);
  // The data runs exactly to where the first write stopped.
  EXPECT_EQ(static_cast<int64_t>(p.info->dwDataOffset) + p.info->dwDataBytes, nearEnd + first);
  EXPECT_EQ(WaveIOGetInfoText(p.info.get(), mmioFOURCC('I', 'N', 'A', 'M')), "big") << "the trailer still fits";
  std::string name = path;
  // Reads only the 8-byte RIFF header; the sparse file is close to 4 GiB.
  platform::HMMIO h = platform::mmioOpen(name, platform::MMIO_READ);
  ASSERT_NE(h, nullptr);
  uint8_t hdr[8];
  platform::mmioSeek(h, 0, SEEK_SET);
  ASSERT_EQ(platform::mmioRead(h, hdr, 8), 8);
  EXPECT_EQ(static_cast<int64_t>(GetLE32(Bytes(hdr, hdr + 8), 4)), length - 8) << "RIFF size without wrapping";
  platform::mmioClose(h);
}

TEST(WaveIOTest, AWriteFailureMidStreamLeavesAValidFileOfWhatReachedTheDisk) {
  TempDir dir;
  const std::string path = dir.File("fail.wav");
  TWaveIOInfoPtr hold = CreateWave(Pcm(16, 2, 8000), path, [](PWaveIOInfo i) {
    WaveIOSetInfoText(i, mmioFOURCC('I', 'N', 'A', 'M'), "lost");
  });
  ASSERT_NE(hold, nullptr);
  PWaveIOInfo info = hold.get();
  // The volume fills up after 30000 bytes of the file.
  platform::SetWriteFailureHook([&](const std::string& n, int64_t off, int64_t cnt) {
    // Any write to this file that would reach past byte 30000 fails with ENOSPC, while other files
    // are written normally.
    return n == path && off + cnt > 30000 ? ENOSPC : 0;
  });
  const Bytes data = test::PatternBytes(1000, 4);
  int64_t accepted = 0;
  for (int i = 0; i < 100; ++i) {
    int64_t w = WaveIOWrite(info, data.data(), 1000);
    // Stops at the first write that accepts nothing or fails.
    if (w <= 0) break;
    accepted += w;
  }
  EXPECT_LT(accepted, 100000) << "the failure is reported";
  EXPECT_EQ(info->lastErrno, ENOSPC);
  EXPECT_EQ(WaveIOFinish(info), WAVEIO_ERR_FILEERROR) << "the finish reports that not all went well";
  platform::SetWriteFailureHook(nullptr);

  // The file is cut back to at most 30000 bytes of valid wave holding whole frames of the pattern.
  ExpectCutBackWave(path, data, 30000, 0);
}

TEST(WaveIOTest, CreatingOnAFullDeviceFailsAndLeavesTheDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  PWaveIOInfo info = nullptr;
  const WAVEFORMATEX f = Pcm(16, 2, 8000);
  ASSERT_EQ(WaveIOFromFormat(&f, &info), 0);
  TWaveIOInfoPtr hold(info);
  EXPECT_EQ(WaveIOCreate(info, "/dev/full"), WAVEIO_ERR_FILEERROR);
  // A failed create leaves no open handle in the descriptor.
  EXPECT_EQ(info->hmmio, nullptr);
  EXPECT_EQ(access("/dev/full", W_OK), 0);
}

TEST(WaveIOTest, AFileSizeLimitEndsTheWriteWithAValidFileInsteadOfASignal) {
  TempDir dir;
  const std::string path = dir.File("limited.wav");
  const Bytes data = test::PatternBytes(1000, 8);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Limits the files this process writes to 50000 bytes; going past that raises SIGXFSZ unless
    // the signal is handled or ignored.
    struct rlimit rl {50000, 50000};
    setrlimit(RLIMIT_FSIZE, &rl);
    TWaveIOInfoPtr hold = CreateWave(Pcm(16, 2, 8000), path);
    if (!hold) _exit(3);
    PWaveIOInfo info = hold.get();
    for (int i = 0; i < 200; ++i)
      if (WaveIOWrite(info, data.data(), 1000) <= 0) break;
    const int err = info->lastErrno;
    WaveIOFinish(info);
    // Exit 0 only if the writing stopped with EFBIG.
    _exit(err == EFBIG ? 0 : 5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "not killed by SIGXFSZ";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the write failed with EFBIG";
  // The result fits in 50000 bytes and keeps more than 40000 data bytes.
  ExpectCutBackWave(path, data, 50000, 40000);
}

}  // namespace
}  // namespace kelvara
