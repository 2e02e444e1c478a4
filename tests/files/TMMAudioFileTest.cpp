#include "files/TMMAudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/MMUtils.h"
#include "core/TMMCustomSoundComponent.h"
#include "core/TMMTrigger.h"
#include "platform/Dispatcher.h"
#include "platform/DynLib.h"
#include "support/ChainFixtures.h"
#include "support/Mp3Fixtures.h"
#include "support/ScratchFolder.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using test::Bytes;

// A driver at the far end that opens and starts the chain and pulls by hand, so
// that the loop fields of the headers are ours to set.
class Puller : public TMMCustomSoundComponent {
public:
  Puller() { block_.resize(kChainHeaderSize + 65536); }
  ChainBufferHeader* Header(uint32_t length) {
    auto* h = reinterpret_cast<ChainBufferHeader*>(block_.data());
    const int32_t loopEnabled = h->loopEnabled;
    const uint32_t loopCount = h->loopCount;
    const int32_t loopsLeft = h->loopsLeft;
    std::memset(h, 0, kChainHeaderSize);
    h->lpData = reinterpret_cast<char*>(block_.data() + kChainHeaderSize);
    h->dwBufferLength = length;
    h->loopEnabled = loopEnabled;
    h->loopCount = loopCount;
    h->loopsLeft = loopsLeft;
    return h;
  }
  // Pulls until no more; returns all bytes and counts loops.
  Bytes PullAll(uint32_t length, int* looped = nullptr) {
    Bytes all;
    for (int guard = 0; guard < 100000; ++guard) {
      auto* h = Header(length);
      bool more = false;
      Input()->BufferLoad(h, more);
      all.insert(all.end(), h->lpData, h->lpData + h->dwBytesRecorded);
      if (h->loopedHere && looped) ++*looped;
      if (!more) {
        // the end silence comes with the next pull
        auto* t = Header(length);
        bool m2 = false;
        Input()->BufferLoad(t, m2);
        all.insert(all.end(), t->lpData, t->lpData + t->dwBytesRecorded);
        break;
      }
    }
    return all;
  }
  std::vector<uint8_t> block_;
};

class AudioFileTest : public ::testing::Test {
protected:
  void SetUp() override { platform::AddLibrarySearchFolder(KELVARA_BIN_DIR); }
  std::string WriteWave(const std::string& name, int channels, const std::vector<int16_t>& samples) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, channels, 44100, test::SamplesToBytes16(samples)));
    return path;
  }
  test::ScratchFolder dir;
};

std::vector<int16_t> AsS16(const Bytes& b) {
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

TEST_F(AudioFileTest, ReaderIsChosenByExtensionAndContent) {
  auto pcm = test::SineSamples(440, 44100, 44100 / 4, 2);
  const std::string wav = WriteWave("tone.wav", 2, pcm);
  const auto mp3 = test::EncodeMp3(pcm, 2, 44100);
  const std::string mp3Name = dir.File("tone.mp3");
  test::WriteFileBytes(mp3Name, mp3);
  const std::string riffMp3 = dir.File("riff.mp3");
  test::WriteFileBytes(riffMp3, test::WrapInRiff(mp3, 0x0055, 44100, 2));
  struct Case {
    std::string name;
    TMMAudioFileType type;
  } cases[] = {{mp3Name, ftMpeg}, {wav, ftWave}, {riffMp3, ftMpeg}};
  for (const auto& c : cases) {
    TMMAudioFile f;
    f.SetFileName(c.name);
    EXPECT_EQ(f.FileType(), c.type) << c.name;
    EXPECT_EQ(f.FileName(), c.name);
    EXPECT_NEAR(static_cast<double>(f.Duration()), 250, 30) << c.name;
    ASSERT_NE(f.WaveFormat(), nullptr);
    EXPECT_EQ(f.WaveFormat()->wFormatTag, WAVE_FORMAT_PCM);
  }
}

TEST_F(AudioFileTest, UnknownContentIsRefusedAndMissingFilesAreSilent) {
  dir.WriteBytes("notes.txt", "this is plain text, neither MPEG nor WAVE\n");
  TMMAudioFile f;
  try {
    f.SetFileName(dir.File("notes.txt"));
    FAIL() << "no error";
  } catch (const EMMAudioError& e) {
    EXPECT_STREQ(e.what(), "This is not a valid Audiofile");
  }
  EXPECT_EQ(f.FileType(), ftNone);
  EXPECT_NO_THROW(f.SetFileName(dir.File("missing.wav")));
  EXPECT_EQ(f.Reader(), nullptr);
  EXPECT_EQ(f.Duration(), 0);
}

TEST_F(AudioFileTest, ARunFadesInOverOneMillisecondThenPassesUnchangedAndEndsWithSilence) {
  auto pcm = test::SineSamples(1000, 44100, 4410, 2, 0.8);
  TMMAudioFile f;
  f.SetFileName(WriteWave("a.wav", 2, pcm));
  Puller p;
  p.SetInput(&f);
  p.NotifyOpened();
  p.NotifyStarted();
  const auto out = AsS16(p.PullAll(4096));
  ASSERT_EQ(out.size(), pcm.size() + 2);  // the four bytes of end silence
  EXPECT_EQ(out[out.size() - 1], 0);
  EXPECT_EQ(out[out.size() - 2], 0);
  const size_t fadeFrames = MsToBytes(f.WaveFormat(), 1) / 4;  // 1 ms
  EXPECT_EQ(out[0], 0);  // from silence
  for (size_t i = 0; i < fadeFrames; ++i) EXPECT_LE(std::abs(out[2 * i]), std::abs(pcm[2 * i])) << i;
  for (size_t i = 2 * fadeFrames + 2; i < pcm.size(); ++i) ASSERT_EQ(out[i], pcm[i]) << i;
  p.NotifyStopped();
  p.NotifyClosed();
}

TEST_F(AudioFileTest, PanningSilencesTheOtherChannel) {
  auto pcm = test::SineSamples(500, 44100, 2000, 2, 0.5);
  const std::string name = WriteWave("p.wav", 2, pcm);
  for (int pan : {-32768, 32768}) {
    TMMAudioFile f;
    f.SetFileName(name);
    f.SetPanning(pan * 2);  // limited to ±32768
    EXPECT_EQ(f.Panning(), pan);
    Puller p;
    p.SetInput(&f);
    p.NotifyOpened();
    p.NotifyStarted();
    const auto out = AsS16(p.PullAll(2048));
    const size_t silent = pan < 0 ? 1 : 0, loud = 1 - silent;
    int loudPeak = 0;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      ASSERT_EQ(out[i + silent], 0) << "pan " << pan << " frame " << i / 2;
      loudPeak = std::max(loudPeak, std::abs(out[i + loud]));
    }
    EXPECT_GT(loudPeak, 16000);
    p.NotifyClosed();
  }
}

TEST_F(AudioFileTest, ALoopRequestRestartsAtTheBeginning) {
  auto pcm = test::SineSamples(300, 44100, 1000, 2, 0.5);
  TMMAudioFile f;
  f.SetFileName(WriteWave("l.wav", 2, pcm));
  Puller p;
  p.SetInput(&f);
  p.NotifyOpened();
  p.NotifyStarted();
  auto* h = p.Header(1024);
  h->loopEnabled = -1;
  h->loopCount = 2;
  h->loopsLeft = 2;
  int looped = 0;
  const auto out = p.PullAll(1024, &looped);
  EXPECT_EQ(looped, 2);
  EXPECT_EQ(out.size(), 3 * pcm.size() * 2 + 4);  // three rounds and the end silence
  p.NotifyClosed();
}

TEST_F(AudioFileTest, PositionIsLimitedToTheEnd) {
  auto pcm = test::SineSamples(300, 44100, 44100, 1, 0.5);
  TMMAudioFile f;
  f.SetFileName(WriteWave("pos.wav", 1, pcm));
  EXPECT_EQ(f.Duration(), 1000);
  f.SetPosition(5000);
  EXPECT_EQ(f.Position(), 1000);
  f.SetPosition(250);
  EXPECT_EQ(f.Position(), 250);
}

TEST_F(AudioFileTest, FourBitStreamsDecodeWithTheirNibbleOrders) {
  struct Case {
    uint16_t tag;
    int channels;
    std::string data;
    std::vector<int16_t> expected;
  } cases[] = {
      // mono, high nibble first: code 7 twice.
      {0x0003, 1, std::string("\x77", 1), {13, 43}},
      {0x0033, 1, std::string("\x77", 1), {13, 43}},
      // 0x0033 stereo: bytes in swapped pairs, high nibble left.
      {0x0033, 2, std::string("\x10\x70", 2), {13, 0, 19, 0}},
      // 0x0003 stereo: low nibble left, high nibble right.
      {0x0003, 2, std::string("\x07\x00", 2), {13, 0, 15, 0}},
  };
  for (const auto& c : cases) {
    WAVEFORMATEX fmt{};
    fmt.wFormatTag = c.tag;
    fmt.nChannels = static_cast<uint16_t>(c.channels);
    fmt.nSamplesPerSec = 8000;
    fmt.wBitsPerSample = 4;
    fmt.nBlockAlign = 1;
    fmt.nAvgBytesPerSec = 4000;
    // Zero codes first keep the decoder at rest while the 1 ms fade-in passes.
    const size_t lead = 64;
    Bytes data(lead + c.data.size(), 0);
    for (size_t i = 0; i < c.data.size(); ++i) data[lead + i] = static_cast<uint8_t>(c.data[i]);
    const Bytes file =
        test::RiffBuilder().Chunk("fmt ", test::FormatChunkBody(fmt)).Chunk("data", data).Build();
    const std::string name = dir.File("adpcm.wav");
    test::WriteFileBytes(name, file);
    TMMAudioFile f;
    f.SetFileName(name);
    ASSERT_NE(f.WaveFormat(), nullptr);
    EXPECT_EQ(f.WaveFormat()->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.WaveFormat()->wBitsPerSample, 16);
    f.SetVolume(16384);
    Puller p;
    p.SetInput(&f);
    p.NotifyOpened();
    p.NotifyStarted();
    // Compare past the envelope's first frame, which always starts from silence.
    const auto all = AsS16(p.PullAll(4096));
    const size_t skip = 2 * lead;  // two samples per byte
    ASSERT_GE(all.size(), skip + c.expected.size());
    for (size_t i = 0; i < skip; ++i) ASSERT_EQ(all[i], 0) << i;
    std::vector<int16_t> got;
    for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(all[skip + i]);
    EXPECT_EQ(got, c.expected) << "tag " << c.tag << " channels " << c.channels;
    p.NotifyClosed();
  }
}

TEST_F(AudioFileTest, FloatWaveIsConvertedAsPcmNotAsAdpcm) {
  const size_t frames = 4410;
  std::vector<float> samples(frames * 2);
  std::vector<int16_t> expected(frames * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    expected[i] = static_cast<int16_t>(std::lround(samples[i] * 32768.0f));
  }
  Bytes data(samples.size() * 4);
  std::memcpy(data.data(), samples.data(), data.size());
  WAVEFORMATEX fmt{};
  fmt.wFormatTag = 0x0003;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = 44100;
  fmt.wBitsPerSample = 32;
  fmt.nBlockAlign = 8;
  fmt.nAvgBytesPerSec = 8 * 44100;
  const std::string name = dir.File("float.wav");
  test::WriteFileBytes(name, test::RiffBuilder().Chunk("fmt ", test::FormatChunkBody(fmt)).Chunk("data", data).Build());
  TMMAudioFile f;
  f.SetFileName(name);
  ASSERT_NE(f.WaveFormat(), nullptr);
  EXPECT_EQ(f.WaveFormat()->wBitsPerSample, 16);
  Puller p;
  p.SetInput(&f);
  p.NotifyOpened();
  p.NotifyStarted();
  const auto out = AsS16(p.PullAll(4096));
  ASSERT_EQ(out.size(), expected.size() + 2);
  for (size_t i = 200; i < expected.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1) << i;
  p.NotifyClosed();
}

TEST_F(AudioFileTest, AFormatNothingConvertsFailsWhenTheChainOpens) {
  WAVEFORMATEX fmt{};
  fmt.wFormatTag = 0x1234;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = 44100;
  fmt.wBitsPerSample = 16;
  fmt.nBlockAlign = 4;
  fmt.nAvgBytesPerSec = 4 * 44100;
  const std::string name = dir.File("odd.wav");
  test::WriteFileBytes(name, test::RiffBuilder().Chunk("fmt ", test::FormatChunkBody(fmt)).Chunk("data", Bytes(4000, 1)).Build());
  TMMAudioFile f;
  f.SetFileName(name);
  TMMTrigger trigger;
  test::CollectingSink sink;
  trigger.SetInput(&f);
  trigger.SetOutput(&sink);
  try {
    trigger.Start();
    FAIL() << "no error";
  } catch (const EMMConverterError& e) {
    EXPECT_STREQ(e.what(), "Unable to convert to destination format");
  }
  EXPECT_FALSE(trigger.IsOpen());
}

TEST_F(AudioFileTest, ATriggerRunDeliversTheWholeFile) {
  auto pcm = test::SineSamples(440, 44100, 44100, 2, 0.5);
  TMMAudioFile f;
  f.SetFileName(WriteWave("run.wav", 2, pcm));
  TMMTrigger trigger;
  test::CollectingSink sink;
  trigger.SetInput(&f);
  trigger.SetOutput(&sink);
  trigger.SetBufferSize(8192);
  bool stopped = false;
  trigger.OnStop = [&](TMMDSPComponent*) {
    stopped = true;
    trigger.Close();
  };
  trigger.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return stopped; }, std::chrono::seconds(10)));
  // The trigger pushes the last buffer as it arrives, so no end silence follows.
  const auto got = AsS16(sink.Bytes());
  ASSERT_EQ(got.size(), pcm.size());
  for (size_t i = 200; i < pcm.size(); ++i) ASSERT_EQ(got[i], pcm[i]) << i;
}

TEST(AudioFileRegistry, ProbesMpegBeforeWaveAndJoinsTheFilters) {
  const auto classes = RegisteredFileClasses();
  ASSERT_GE(classes.size(), 2u);
  EXPECT_EQ(classes.front().fileClass->FileTypeOf(), ftMpeg);
  EXPECT_EQ(classes.back().fileClass->FileTypeOf(), ftWave);
  const std::string all = AudioFileFilter(true);
  EXPECT_EQ(all.rfind("All Audio Files (*.mp2;*.mp3;*.atx;", 0), 0u) << all;
  EXPECT_NE(all.find("|Wave Files(*.wav)|*.wav"), std::string::npos);
  EXPECT_EQ(AudioFileFilter(false).find("All Audio Files"), std::string::npos);
}

}  // namespace
}  // namespace kelvara
