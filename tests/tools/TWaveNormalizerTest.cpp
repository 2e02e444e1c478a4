// The normalizer's two passes over WAVE files made in the test: the peak, the gain,
// the samples of the copy, the files it leaves alone, and what stays on disk when the
// copy cannot be written.

#include "tools/TWaveNormalizer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/MMIO.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using test::Bytes;

// Signed samples as the bytes of a PCM file of that depth (8 bits around 128).
Bytes Pack(int bits, const std::vector<int32_t>& samples) {
  Bytes b;
  const int bytes = bits / 8;
  for (int32_t s : samples) {
    if (bits == 8) {
      b.push_back(static_cast<uint8_t>(s + 128));
      continue;
    }
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) >> (8 * i)));
  }
  return b;
}

struct Read {
  WAVEFORMATEX format{};
  std::vector<int32_t> samples;
};

// The file's format and samples, read back through a fresh wave object.
Read ReadBack(const std::string& path) {
  TMMWave w;
  w.SetTimeFormat(tfByte);
  w.SetFileName(path);
  Read r;
  r.format = *w.WaveFormat();
  w.OpenFile();
  Bytes data(static_cast<size_t>(w.DataSize()));
  int64_t got = 0;
  while (got < w.DataSize()) {
    const int64_t n = w.ReadData(data.data() + got, w.DataSize() - got);
    if (n <= 0) break;
    got += n;
  }
  w.CloseFile();
  data.resize(static_cast<size_t>(got));
  const int bytes = r.format.wBitsPerSample / 8;
  for (size_t i = 0; i + size_t(bytes) <= data.size(); i += size_t(bytes)) {
    if (bytes == 1) {
      r.samples.push_back(int32_t(data[i]) - 128);
      continue;
    }
    uint32_t u = 0;
    for (int k = 0; k < bytes; ++k) u |= uint32_t(data[i + size_t(k)]) << (8 * k);
    const int shift = 32 - 8 * bytes;
    r.samples.push_back(static_cast<int32_t>(u << shift) >> shift);
  }
  return r;
}

class TWaveNormalizerTest : public ::testing::Test {
protected:
  ~TWaveNormalizerTest() override { platform::SetWriteFailureHook(nullptr); }
  std::string Wave(const std::string& leaf, int bits, int channels, const std::vector<int32_t>& samples) {
    const std::string path = dir.File(leaf);
    EXPECT_TRUE(test::WriteFileBytes(path, test::MakePcmWave(bits, channels, 44100, Pack(bits, samples))));
    return path;
  }
  std::vector<std::string> Leaves() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test::TempDir dir;
  TWaveNormalizer n;
};

// Every depth: the loudest sample over all channels sets the gain, the copy holds each
// sample times the gain, rounded half to even, in the source's format and length.
TEST_F(TWaveNormalizerTest, BringsTheLoudestSampleOfEveryDepthToFullScale) {
  struct Case {
    const char* name;
    int bits, channels;
    std::vector<int32_t> in;
    int32_t peak;
    int64_t target;
    std::vector<int32_t> out;
  };
  const Case cases[] = {
      // The peak is in the right channel; 32767/16384 = 1.99994.
      {"16-bit stereo", 16, 2, {1000, -16384, 8000, 3}, -16384, 32767, {2000, -32767, 16000, 6}},
      // 127/64 = 1.984375: ±32 become ±63.5, which rounds to the even ±64.
      {"8-bit mono", 8, 1, {0, 32, -32, -64}, -64, 127, {0, 64, -64, -127}},
      // The later sample of the same magnitude does not replace the first.
      {"24-bit stereo", 24, 2, {4194304, -1, 100, -4194304}, 4194304, 8388607, {8388607, -2, 200, -8388607}},
      {"32-bit mono", 32, 1, {1 << 29, -3, 7}, 1 << 29, 2147483647, {2147483647, -12, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = Wave("in.wav", c.bits, c.channels, c.in);
    ASSERT_TRUE(n.Load(src));
    n.Scan(nullptr);
    EXPECT_EQ(n.Peak(), c.peak);
    EXPECT_EQ(n.Target(), c.target);
    ASSERT_TRUE(n.NeedsGain());
    n.Write(dir.File("out.wav"), nullptr);
    n.Close();
    const Read r = ReadBack(dir.File("out.wav"));
    EXPECT_EQ(r.samples, c.out);
    EXPECT_EQ(r.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(r.format.wBitsPerSample, c.bits);
    EXPECT_EQ(r.format.nChannels, c.channels);
    EXPECT_EQ(r.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(ReadBack(src).samples, c.in);  // the source is untouched
  }
}

TEST_F(TWaveNormalizerTest, ScalingRoundsHalfToEvenAndStaysInsideTheSampleRange) {
  struct Case {
    int32_t sample;
    long double gain;
    int bits;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 2.5L, 16, 2},           {3, 2.5L, 16, 8},           {-1, 2.5L, 16, -2},
      {20000, 2.0L, 16, 32767},   {-20000, 2.0L, 16, -32768}, {100, 2.0L, 8, 127},
      {-100, 2.0L, 8, -128},      {5000000, 2.0L, 24, 8388607}, {-1500000000, 2.0L, 32, -2147483647 - 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TWaveNormalizer::Scale(c.sample, c.gain, c.bits), c.expected)
        << c.sample << " x " << static_cast<double>(c.gain) << " at " << c.bits << " bits";
}

// A peak past the first 4096-byte block, in a file of many blocks: found, and the
// gauge climbs to 100 in both passes.
TEST_F(TWaveNormalizerTest, FindsAPeakFarIntoALongFileAndReportsProgressUpTo100) {
  std::vector<int32_t> s(20000, 0);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int32_t(i % 200) - 100;
  s[15001] = 8000;  // right channel, block 7
  const std::string src = Wave("long.wav", 16, 2, s);
  ASSERT_TRUE(n.Load(src));
  std::vector<int> scan, write;
  n.Scan([&](int p) { scan.push_back(p); });
  EXPECT_EQ(n.Peak(), 8000);
  n.Write(dir.File("norm_long.wav"), [&](int p) { write.push_back(p); });
  n.Close();
  for (const auto* seen : {&scan, &write}) {
    ASSERT_FALSE(seen->empty());
    EXPECT_TRUE(std::is_sorted(seen->begin(), seen->end()));
    EXPECT_EQ(seen->back(), 100);
  }
  const Read r = ReadBack(dir.File("norm_long.wav"));
  ASSERT_EQ(r.samples.size(), s.size());
  EXPECT_EQ(r.samples[15001], 32767);
  EXPECT_EQ(r.samples[1], TWaveNormalizer::Scale(s[1], 32767.0L / 8000.0L, 16));
}

// Files at full scale already, and silent ones, need no gain: nothing is written.
TEST_F(TWaveNormalizerTest, LeavesFilesAtFullScaleAndSilentFilesAlone) {
  struct Case {
    const char* name;
    int bits;
    std::vector<int32_t> in;
    int32_t peak;
  };
  const Case cases[] = {
      {"16-bit at 32767", 16, {5, 32767, -3}, 32767},
      {"16-bit at -32768", 16, {5, -32768, 3}, -32768},
      {"8-bit at byte 0", 8, {10, -128, 3}, -128},
      {"8-bit at byte 255", 8, {10, 127, 3}, 127},
      {"silence", 16, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(n.Load(Wave("in.wav", c.bits, 1, c.in)));
    n.Scan(nullptr);
    EXPECT_EQ(n.Peak(), c.peak);
    EXPECT_FALSE(n.NeedsGain());
    EXPECT_EQ(n.Gain(), 0.0L);
    n.Write(dir.File("out.wav"), nullptr);
    n.Close();
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.wav")));
  }
}

TEST_F(TWaveNormalizerTest, FilesThatAreNotPcmOfAWholeByteDepthAreNotLoaded) {
  auto withFormat = [](uint16_t tag, int bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = 1;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    f.nBlockAlign = static_cast<uint16_t>((bits + 7) / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    return test::RiffBuilder().Chunk("fmt ", test::FormatChunkBody(f)).Chunk("data", Bytes(64, 0x10)).Build();
  };
  ASSERT_TRUE(test::WriteFileBytes(dir.File("float.wav"), withFormat(3 /* IEEE float */, 32)));
  EXPECT_FALSE(n.Load(dir.File("float.wav")));
  ASSERT_TRUE(test::WriteFileBytes(dir.File("12bit.wav"), withFormat(WAVE_FORMAT_PCM, 12)));
  EXPECT_FALSE(n.Load(dir.File("12bit.wav")));
  // A file that is no WAVE at all is an error of its own.
  ASSERT_TRUE(test::WriteFileBytes(dir.File("junk.wav"), Bytes(100, 'x')));
  EXPECT_THROW(n.Load(dir.File("junk.wav")), EMMWaveError);
  EXPECT_THROW(n.Load(dir.File("missing.wav")), EMMWaveError);
}

// The file being read cannot become the copy, by its own name or another way to it.
TEST_F(TWaveNormalizerTest, RefusesToWriteOverItsSource) {
  const std::vector<int32_t> in{100, -200, 300};
  const std::string src = Wave("take.wav", 16, 1, in);
  std::filesystem::create_symlink(src, dir.File("link.wav"));
  for (const std::string& target : {src, dir.File("link.wav"), dir.Path() + "/./take.wav"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(n.Load(src));
    n.Scan(nullptr);
    try {
      n.Write(target, nullptr);
      ADD_FAILURE() << "written over the source";
    } catch (const ENormalizeError& e) {
      EXPECT_STREQ(e.what(), msg::NormalizeIntoSource);
    }
    n.Close();
    EXPECT_EQ(ReadBack(src).samples, in);
  }
  EXPECT_EQ(Leaves(), (std::vector<std::string>{"link.wav", "take.wav"}));
}

// A write that fails part way (a full disk) reports it, keeps the earlier file of the
// target's name as it was and leaves no partial file.
TEST_F(TWaveNormalizerTest, AFailedWriteKeepsAnEarlierTargetAndLeavesNoPartialFile) {
  std::vector<int32_t> s(100000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int32_t(i % 1000) - 500;
  const std::string src = Wave("song.wav", 16, 2, s);
  const Bytes earlier = test::MakePcmWave(16, 2, 44100, Pack(16, {1, 2, 3, 4}));
  ASSERT_TRUE(test::WriteFileBytes(dir.File("norm_song.wav"), earlier));
  platform::SetWriteFailureHook([&](const std::string& file, int64_t offset, int64_t) {
    return file != src && offset > 60000 ? ENOSPC : 0;
  });
  ASSERT_TRUE(n.Load(src));
  n.Scan(nullptr);
  EXPECT_THROW(n.Write(dir.File("norm_song.wav"), nullptr), ENormalizeError);
  n.Close();
  platform::SetWriteFailureHook(nullptr);
  EXPECT_EQ(test::ReadFileBytes(dir.File("norm_song.wav")), earlier);
  EXPECT_EQ(Leaves(), (std::vector<std::string>{"norm_song.wav", "song.wav"}));
  // The next try, with room on the disk, writes the whole copy.
  ASSERT_TRUE(n.Load(src));
  n.Scan(nullptr);
  n.Write(dir.File("norm_song.wav"), nullptr);
  n.Close();
  EXPECT_EQ(ReadBack(dir.File("norm_song.wav")).samples.size(), s.size());
}

}  // namespace
}  // namespace kelvara
