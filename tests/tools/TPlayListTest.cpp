// The play list's work without its window: where each added file starts, and lists
// played through the main window's chain on the virtual sound card in real time, the
// equalizer off so that what is played can be compared with the files.

#include "tools/TPlayList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/TMainChain.h"
#include "platform/Dispatcher.h"
#include "support/OutputTap.h"
#include "support/ScratchFolder.h"
#include "support/VirtualCard.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

using test::OutputTap;

class TPlayListTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static test::ScratchFolder config;
    static test::ScopedEnv xdg("XDG_CONFIG_HOME", config.Path());
    static test::ScopedEnv audio("KELVARA_AUDIO", "virtual");
  }
  TPlayListTest() : card(true) {
    card.card.SetPeriod(0, 8);  // 80 ms device buffers: no dropouts on a loaded machine
    chain.EQStereo.SetEnabled(false);
  }
  ~TPlayListTest() override { chain.CloseDevices(); }

  // Silence of the given length, 8-bit mono at 8000 Hz: a file of an exact duration.
  std::string Quiet(const std::string& leaf, int ms) {
    const std::string path = files.File(leaf);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 8, 1, 8000, Bytes(size_t(ms) * 8, 128)));
    return path;
  }
  // A constant level, 16-bit stereo at 44100 Hz.
  std::string Level(const std::string& leaf, int ms, int16_t value) {
    const size_t frames = size_t(ms) * 441 / 10;
    std::vector<int16_t> s(frames * 2, value);
    const std::string path = files.File(leaf);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, 2, 44100, test::SamplesToBytes16(s)));
    return path;
  }
  std::vector<int64_t> Starts() const {
    std::vector<int64_t> s;
    for (const TPlayListEntry& e : list.Entries()) s.push_back(e.StartTime);
    return s;
  }
  // Plays the list to its end; what the output played from the first file's start on.
  std::vector<int16_t> PlayToTheEnd(OutputTap& tap) {
    list.Start();
    EXPECT_TRUE(platform::RunLoopUntil([&] { return !chain.MMWaveOut1.IsStarted(); }, 30s));
    std::vector<int16_t> left = tap.Left();
    auto first = std::find_if(left.begin(), left.end(), [](int16_t v) { return v != 0; });
    // The source's fade-in starts at 0: the first file's first frame is silent.
    if (first != left.begin()) --first;
    return std::vector<int16_t>(first, left.end());
  }

  test::VirtualCardScope card;
  test::ScratchFolder files;
  TMainChain chain;
  TPlayList list{chain};
};

// Each file starts the cross-over in force when it was added before its predecessor's
// end, never before 0.
TEST_F(TPlayListTest, EachFileStartsTheCrossOverBeforeItsPredecessorsEnd) {
  struct Case {
    const char* name;
    int item;
    std::vector<int> lengths;
    std::vector<int64_t> starts;
  };
  const Case cases[] = {
      {"8 sec", 4, {60000, 30000, 45000}, {0, 52000, 74000}},
      {"0 ms", 0, {60000, 30000, 45000}, {0, 60000, 90000}},
      // A file shorter than the cross-over: its successor starts before it.
      {"10 sec", 5, {30000, 5000, 20000}, {0, 20000, 15000}},
      {"first shorter than the cross-over", 5, {5000, 30000}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.Clear();
    list.SetCrossOverItem(c.item);
    std::vector<std::string> names;
    for (size_t i = 0; i < c.lengths.size(); ++i) names.push_back(Quiet("f" + std::to_string(i) + ".wav", c.lengths[i]));
    EXPECT_TRUE(list.Add(names).empty());
    EXPECT_EQ(Starts(), c.starts);
    ASSERT_EQ(list.Entries().size(), c.lengths.size());
    EXPECT_EQ(list.Entries().back().Length, c.lengths.back());
  }
  // The cross-over in force when a file is added is the one it keeps.
  list.Clear();
  list.SetCrossOverItem(0);
  list.Add({Quiet("a.wav", 10000)});
  list.SetCrossOverItem(1);
  list.Add({Quiet("b.wav", 10000)});
  list.SetCrossOverItem(3);
  EXPECT_EQ(Starts(), (std::vector<int64_t>{0, 8000}));
}

TEST_F(TPlayListTest, FilesThatCannotBeReadAreLeftOutAndNamed) {
  ASSERT_TRUE(test::WriteFileBytes(files.File("junk.mp3"), Bytes(3000, 'j')));
  const std::vector<std::string> refused = list.Add({Quiet("a.wav", 1000), files.File("junk.mp3"), Quiet("b.wav", 1000)});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("junk.mp3"), std::string::npos);
  ASSERT_EQ(list.Entries().size(), 2u);
  EXPECT_EQ(list.Entries()[1].FileName, files.File("b.wav"));
}

// With "0 ms" the files follow each other on the frame, alternating between the ports;
// the mix ends with the last file and the output stops.
TEST_F(TPlayListTest, TheListPlaysInOrderAndEndsWithItsLastFile) {
  OutputTap tap;
  list.SetCrossOverItem(0);
  list.Add({Level("a.wav", 500, 1000), Level("b.wav", 400, 2000), Level("c.wav", 300, 3000)});
  const std::vector<int16_t> played = PlayToTheEnd(tap);
  EXPECT_EQ(list.NextIndex(), 3);
  EXPECT_EQ(list.PlayingIndex(), 3);
  EXPECT_EQ(list.EndTime(), 1200);
  ASSERT_GE(played.size(), 52920u);
  // Each file from its start (after the source's 1 ms fade-in) to its end.
  for (size_t f : {size_t(100), size_t(22049)}) EXPECT_EQ(played[f], 1000) << f;
  for (size_t f : {size_t(22050 + 100), size_t(22050 + 17639)}) EXPECT_EQ(played[f], 2000) << f;
  for (size_t f : {size_t(39690 + 100), size_t(39690 + 13229)}) EXPECT_EQ(played[f], 3000) << f;
  // Nothing after the end of the mix.
  for (size_t f = 52920; f < played.size(); ++f) ASSERT_EQ(played[f], 0) << f;
}

// With "2 sec" the second file starts 2 s before the first ends, and the two are added.
TEST_F(TPlayListTest, OverlappingFilesAreAddedInTheMix) {
  OutputTap tap;
  list.SetCrossOverItem(1);
  list.Add({Level("a.wav", 2500, 1000), Level("b.wav", 2500, 2000)});
  EXPECT_EQ(Starts(), (std::vector<int64_t>{0, 500}));
  const std::vector<int16_t> played = PlayToTheEnd(tap);
  ASSERT_GE(played.size(), size_t(3 * 44100));
  EXPECT_EQ(played[10000], 1000);
  EXPECT_EQ(played[22050 + 1000], 3000);
  EXPECT_EQ(played[110250 - 100], 3000);
  EXPECT_EQ(played[110250 + 1000], 2000);
  EXPECT_EQ(list.EndTime(), 3000);
}

// Clear List while playing: the output goes on, on an empty mixer; a new list played
// after it is not cut short by the end of the earlier one.
TEST_F(TPlayListTest, ClearWhilePlayingLeavesTheOutputRunningOnSilence) {
  OutputTap tap;
  list.SetCrossOverItem(0);
  list.Add({Level("a.wav", 3000, 1000), Level("b.wav", 3000, 2000)});
  list.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return tap.Frames() > 8000 && tap.Left().back() == 1000; }, 10s));
  list.Clear();
  EXPECT_TRUE(list.Entries().empty());
  const size_t at = tap.Frames();
  platform::RunLoopFor(500ms);
  EXPECT_TRUE(chain.MMWaveOut1.IsStarted());
  const std::vector<int16_t> after = tap.Left();
  ASSERT_GT(after.size(), at + 20000);
  EXPECT_EQ(after.back(), 0);
  list.Stop();
  EXPECT_FALSE(chain.MMWaveOut1.IsStarted());
}

}  // namespace
}  // namespace kelvara
