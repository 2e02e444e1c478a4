// The converters' chains run as the windows run them, without a window: MP3 (or any
// readable file) to PCM WAVE, and 16-bit WAVE to MP3 frames in a WAVE file. Files are
// made in the test; the main thread's loop serves the trigger's stop.

#include "tools/TFileConversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/MMIO.h"
#include "platform/MessageBox.h"
#include "support/Mp3Analysis.h"
#include "support/Mp3Fixtures.h"
#include "support/WaveFixtures.h"
#include "tools/TPartFile.h"

namespace kelvara {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

constexpr int kRate = 44100;

// Interleaved stereo 16-bit: a tone on the left, another on the right.
std::vector<int16_t> Tones(size_t frames) {
  std::vector<int16_t> s = test::SineSamples(440, kRate, frames, 2, 0.4);
  return s;
}

std::vector<std::string> Leaves(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class TFileConversionsTest : public ::testing::Test {
protected:
  ~TFileConversionsTest() override {
    platform::SetWriteFailureHook(nullptr);
  }
  // Runs the loop until the run ends; whether it ended in time.
  static bool WaitForEnd(TConversionRun& run) {
    return platform::RunLoopUntil([&] { return !run.Running(); }, 60s);
  }
  std::string Wave(const std::string& leaf, size_t frames) {
    const std::string path = dir.File(leaf);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, 2, kRate, test::SamplesToBytes16(Tones(frames))));
    return path;
  }
  std::string Mp3(const std::string& leaf, size_t frames) {
    const std::string path = dir.File(leaf);
    EXPECT_TRUE(test::WriteFileBytes(path, test::EncodeMp3(Tones(frames), 2, kRate)));
    return path;
  }
  test::TempDir dir;
};

// --- MP3 to WAVE ------------------------------------------------------------------------

TEST_F(TFileConversionsTest, AnMp3BecomesAPcmWaveFileOfItsLength) {
  const std::string src = Mp3("song.mp3", kRate * 3);
  TMp3ToWave c;
  std::vector<bool> finished;
  int started = 0;
  c.Run.OnStarted = [&] { ++started; };
  c.Run.OnFinished = [&](bool written) { finished.push_back(written); };
  c.LoadSource(src);
  c.Start(dir.File("song.wav"));
  EXPECT_TRUE(c.Run.Running());
  ASSERT_TRUE(WaitForEnd(c.Run));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, std::vector<bool>{true});
  EXPECT_EQ(c.Run.Percent(), 100);
  EXPECT_FALSE(c.Trigger.IsOpen());

  uint16_t tag = 0;
  const Bytes data = test::RiffDataChunk(test::ReadFileBytes(dir.File("song.wav")), &tag);
  EXPECT_EQ(tag, WAVE_FORMAT_PCM);
  // Three seconds of 16-bit stereo, give or take the decoder's frame at either end.
  EXPECT_NEAR(double(data.size()) / 4, 3.0 * kRate, 2 * 1152);
  EXPECT_EQ(Leaves(dir.Path()), (std::vector<std::string>{"song.mp3", "song.wav"}));
}

// An earlier file of the target's name is replaced by the converted one.
TEST_F(TFileConversionsTest, AnExistingTargetIsReplaced) {
  const std::string src = Wave("in.wav", kRate);
  ASSERT_TRUE(test::WriteFileBytes(dir.File("out.wav"), Bytes(1000, 'o')));
  TMp3ToWave c;
  c.LoadSource(src);
  c.Start(dir.File("out.wav"));
  ASSERT_TRUE(WaitForEnd(c.Run));
  // The same samples, but for the source's 1 ms fade-in at the start of a run.
  const Bytes in = test::RiffDataChunk(test::ReadFileBytes(src));
  const Bytes out = test::RiffDataChunk(test::ReadFileBytes(dir.File("out.wav")));
  ASSERT_EQ(out.size(), in.size());
  EXPECT_TRUE(std::equal(in.begin() + 4 * 64, in.end(), out.begin() + 4 * 64));
}

// The source as its own target is refused, by name or through a link; nothing runs.
TEST_F(TFileConversionsTest, TheSourceIsRefusedAsTheTarget) {
  const std::string src = Wave("in.wav", kRate / 10);
  const Bytes before = test::ReadFileBytes(src);
  std::filesystem::create_symlink(src, dir.File("link.wav"));
  TMp3ToWave c;
  c.LoadSource(src);
  for (const std::string& target : {src, dir.File("link.wav")}) {
    SCOPED_TRACE(target);
    try {
      c.Start(target);
      ADD_FAILURE() << "started";
    } catch (const EConversionError& e) {
      EXPECT_STREQ(e.what(), msg::ConvertIntoSource);
    }
    EXPECT_FALSE(c.Run.Running());
    EXPECT_FALSE(c.Trigger.IsOpen());
  }
  EXPECT_EQ(test::ReadFileBytes(src), before);
  EXPECT_EQ(Leaves(dir.Path()), (std::vector<std::string>{"in.wav", "link.wav"}));
}

// A write that fails part way ends the run: the earlier target stays as it was and no
// part file is left.
TEST_F(TFileConversionsTest, AFailedWriteKeepsTheEarlierTargetAndNoPartFile) {
  const std::string src = Wave("in.wav", kRate * 4);
  const Bytes earlier = test::MakePcmWave(16, 2, kRate, Bytes(400, 1));
  ASSERT_TRUE(test::WriteFileBytes(dir.File("out.wav"), earlier));
  platform::SetWriteFailureHook([](const std::string& file, int64_t offset, int64_t) {
    return file.find(".part") != std::string::npos && offset > 100000 ? ENOSPC : 0;
  });
  auto old = platform::SetExceptionHandler([](std::exception_ptr) {});
  TMp3ToWave c;
  std::vector<bool> finished;
  c.Run.OnFinished = [&](bool written) { finished.push_back(written); };
  c.LoadSource(src);
  c.Start(dir.File("out.wav"));
  ASSERT_TRUE(WaitForEnd(c.Run));
  platform::SetExceptionHandler(old);
  EXPECT_TRUE(c.Run.Failed());
  EXPECT_EQ(finished, std::vector<bool>{false});
  EXPECT_EQ(test::ReadFileBytes(dir.File("out.wav")), earlier);
  EXPECT_EQ(Leaves(dir.Path()), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// Closing during a conversion ends it and keeps nothing: a shorter WAVE file would pass
// for the whole one.
TEST_F(TFileConversionsTest, ClosingDuringAConversionKeepsNothing) {
  const std::string src = Wave("in.wav", kRate * 20);
  TMp3ToWave c;
  c.Trigger.SetInterval(5);  // slow enough to be caught running
  c.LoadSource(src);
  c.Start(dir.File("out.wav"));
  ASSERT_TRUE(platform::RunLoopUntil([&] { return c.Run.Percent() > 0; }, 60s));
  c.Run.Close();
  EXPECT_FALSE(c.Run.Running());
  EXPECT_LT(c.Run.Percent(), 100);
  EXPECT_EQ(Leaves(dir.Path()), (std::vector<std::string>{"in.wav"}));
}

// --- WAVE to MP3 ------------------------------------------------------------------------

TEST_F(TFileConversionsTest, TheMp3GoesBesideItsSourceWithTheNameEndingMp3) {
  struct Case {
    const char* source;
    const char* target;
  };
  const Case cases[] = {
      {"/music/take1.wav", "/music/take1.Mp3"},
      {"/music/LOUD.WAV", "/music/LOUD.Mp3"},
      {"/music/a.b.wav", "/music/a.b.Mp3"},
      {"/music/noname", "/music/noname.Mp3"},
      {"/music/x.wav.wav", "/music/x.wav.Mp3"},
  };
  for (const Case& c : cases) EXPECT_EQ(TWaveToMp3::TargetFor(c.source), c.target) << c.source;
}

// The chosen rate, the private and original bits, and every frame of the source: the
// file is MP3 frames in a RIFF/WAVE container that an independent decoder plays.
TEST_F(TFileConversionsTest, AWaveFileBecomesMp3FramesAtTheChosenRate) {
  const std::string src = Wave("take1.wav", kRate * 2);
  TWaveToMp3 c;
  c.LoadSource(src);
  c.MP3Encoder.SetBitrate(blade::br320);
  c.MP3Encoder.SetPrivat(true);
  c.MP3Encoder.SetOriginal(false);
  std::vector<bool> finished;
  c.Run.OnFinished = [&](bool written) { finished.push_back(written); };
  c.Start();
  ASSERT_TRUE(WaitForEnd(c.Run));
  EXPECT_EQ(finished, std::vector<bool>{true});
  EXPECT_EQ(c.Run.Target(), dir.File("take1.Mp3"));
  uint16_t tag = 0;
  const Bytes mpeg = test::RiffDataChunk(test::ReadFileBytes(dir.File("take1.Mp3")), &tag);
  EXPECT_EQ(tag, WAVE_FORMAT_MPEGLAYER3);
  size_t trailing = 1;
  const std::vector<test::Mp3Frame> frames = test::WalkMp3Frames(mpeg, 0, &trailing);
  ASSERT_GT(frames.size(), 70u);  // two seconds are 77 frames of 1152
  EXPECT_EQ(trailing, 0u);
  for (const test::Mp3Frame& f : frames) {
    EXPECT_EQ(f.bitrateKbps, 320);
    EXPECT_TRUE(f.privateBit);
    EXPECT_FALSE(f.original);
  }
  const test::DecodedAudio a = test::DecodeWithMpg123(dir.File("take1.Mp3"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_NEAR(double(a.Frames()), 2.0 * kRate, 2 * 1152);
  EXPECT_EQ(Leaves(dir.Path()), (std::vector<std::string>{"take1.Mp3", "take1.wav"}));
}

// Cancelled part way, the encoding keeps a shorter file of whole frames.
TEST_F(TFileConversionsTest, ACancelledEncodingKeepsAShorterFileOfWholeFrames) {
  const std::string src = Wave("long.wav", kRate * 30);
  TWaveToMp3 c;
  c.Trigger.SetInterval(5);
  c.LoadSource(src);
  std::vector<bool> finished;
  c.Run.OnFinished = [&](bool written) { finished.push_back(written); };
  c.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return c.Run.Percent() > 0; }, 60s));
  c.Run.Stop();
  ASSERT_TRUE(WaitForEnd(c.Run));
  EXPECT_EQ(finished, std::vector<bool>{true});
  const Bytes mpeg = test::RiffDataChunk(test::ReadFileBytes(dir.File("long.Mp3")));
  size_t trailing = 1;
  const std::vector<test::Mp3Frame> frames = test::WalkMp3Frames(mpeg, 0, &trailing);
  EXPECT_GT(frames.size(), 0u);
  EXPECT_LT(frames.size(), 30u * kRate / 1152);
  EXPECT_EQ(trailing, 0u);
  EXPECT_TRUE(test::DecodeWithMpg123(dir.File("long.Mp3")).ok);
}

// A source the encoder cannot take is refused at the start, with its reason, and
// leaves nothing behind; the next file goes through.
TEST_F(TFileConversionsTest, AnUnsupportedSourceIsRefusedAtTheStart) {
  struct Case {
    const char* name;
    int bits;
    uint32_t rate;
  };
  const Case cases[] = {{"8-bit", 8, 44100}, {"22050 Hz", 16, 22050}};
  TWaveToMp3 c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string src = dir.File("odd.wav");
    ASSERT_TRUE(test::WritePcmWaveFile(src, k.bits, 2, k.rate, Bytes(8000, k.bits == 8 ? 128 : 0)));
    c.LoadSource(src);
    try {
      c.Start();
      ADD_FAILURE() << "started";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Unsupported Input Format");
    }
    EXPECT_FALSE(c.Run.Running());
    EXPECT_FALSE(c.Trigger.IsOpen());
    EXPECT_EQ(Leaves(dir.Path()), (std::vector<std::string>{"odd.wav"}));
  }
  c.LoadSource(Wave("good.wav", kRate / 2));
  c.Start();
  ASSERT_TRUE(WaitForEnd(c.Run));
  EXPECT_TRUE(std::filesystem::exists(dir.File("good.Mp3")));
}

}  // namespace
}  // namespace kelvara
