// The player's work without a window: the refreshed file's name, the splitter that
// keeps the designed buffer size behind a fast trigger, a refresh run on the main
// window's chain with only the dispatcher's loop, and what happens without the encoder
// library.

#include "tools/TWavFilePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/TMMTrigger.h"
#include "platform/Dispatcher.h"
#include "platform/TRegistry.h"
#include "support/ChainFixtures.h"
#include "support/Mp3Analysis.h"
#include "support/ScratchFolder.h"
#include "support/VirtualCard.h"
#include "support/WaveFixtures.h"
#include "tools/TMMBufferSplitter.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

TEST(TWavFilePlayerNames, TheRefreshedFileIsNamedAfterItsSourceInItsFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/music/song.wav", "/music/song_EQ.mp3"},
      {"/music/song.mp3", "/music/song_EQ.mp3"},
      {"/music/x_EQ.mp3", "/music/x_EQ_EQ.mp3"},
      {"/music/live.at.home.wav", "/music/live.at.home_EQ.mp3"},
      {"/music/a.wav.d/a.wav", "/music/a.wav.d/a_EQ.mp3"},  // only the file's own extension
      {"/music/noext", "/music/noext_EQ.mp3"},
      {"take.WAV", "take_EQ.mp3"},
  };
  for (const auto& [source, refreshed] : cases) EXPECT_EQ(TWavFilePlayer::RefreshFileName(source), refreshed) << source;
}

// Large driver buffers reach the elements behind the splitter in pieces of the
// designed size, whole frames, in order and complete.
TEST(TMMBufferSplitter, PassesLargeBuffersOnInPiecesOfWholeFrames) {
  const test::Bytes data = test::PatternBytes(4 * 10007);
  for (const int pieceSize : {4096, 4098, 3, 100000}) {
    SCOPED_TRACE(pieceSize);
    test::MemorySource source(data);
    WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    source.SetWaveFormat(&f);
    TMMTrigger trigger;
    TMMBufferSplitter pieces;
    test::CollectingSink sink;
    trigger.SetInput(&source);
    trigger.SetOutput(&pieces);
    pieces.SetOutput(&sink);
    pieces.SetPieceSize(pieceSize);
    trigger.SetBufferSize(16384);
    bool stopped = false;
    trigger.OnStop = [&](TMMDSPComponent*) {
      stopped = true;
      trigger.Close();
    };
    trigger.Start();
    ASSERT_TRUE(platform::RunLoopUntil([&] { return stopped; }, 20s));
    EXPECT_EQ(sink.Bytes(), data);
    const uint32_t piece = uint32_t(std::max(4, pieceSize / 4 * 4));
    for (uint32_t n : sink.Pushes()) {
      EXPECT_LE(n, std::min<uint32_t>(piece, 16384));
      EXPECT_EQ(n % 4, 0u);
    }
  }
}

class TWavFilePlayerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static test::ScratchFolder config;
    static test::ScopedEnv xdg("XDG_CONFIG_HOME", config.Path());
    static test::ScopedEnv audio("KELVARA_AUDIO", "virtual");
  }
  TWavFilePlayerTest() : card(false) {
    // A chain without a window ends its refreshes itself.
    chain.Trigger.OnStop = [this](TMMDSPComponent*) {
      chain.EndRefresh();
      player.RefreshStopped();
      ++stops;
    };
  }
  ~TWavFilePlayerTest() override { chain.Trigger.OnStop = nullptr; }

  std::string WriteSong(const std::string& name, double seconds) {
    const std::string path = files.File(name);
    EXPECT_TRUE(test::WritePcmWaveFile(
        path, 16, 2, 44100, test::SamplesToBytes16(test::SineSamples(440, 44100, size_t(44100 * seconds), 2, 0.3))));
    return path;
  }

  test::VirtualCardScope card;
  test::ScratchFolder files;
  TMainChain chain;
  TWavFilePlayer player{chain};
  int stops = 0;
};

// The trigger runs buffers of 128 designed pieces; what passes MMPeakDetect2 (the
// meters and analyzers behind it) comes in pieces of the designed size.
TEST_F(TWavFilePlayerTest, ARefreshRunsLargeTriggerBuffersAndFeedsTheMetersTheDesignedSize) {
  const std::string song = WriteSong("song.wav", 10);
  player.Load(song);
  std::vector<uint32_t> seen;
  chain.MMPeakDetect2.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr h) { seen.push_back(h->dwBytesRecorded); };
  EXPECT_EQ(player.StartRefresh(), files.File("song_EQ.mp3"));
  EXPECT_EQ(chain.Trigger.BufferSize(), TMainChain::kTriggerBufferSize * TWavFilePlayer::kRefreshBufferPieces);
  ASSERT_TRUE(platform::RunLoopUntil([&] { return !player.Refreshing(); }, 60s));
  chain.MMPeakDetect2.OnBufferReady = nullptr;
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(std::filesystem::exists(files.File("song_EQ.mp3")));
  ASSERT_GT(seen.size(), 40u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], uint32_t(TMainChain::kTriggerBufferSize)) << i;
  const test::DecodedAudio d = test::DecodeWithMpg123(files.File("song_EQ.mp3"));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.Frames(), 441000u);
}

// Without the encoder library a refresh reports the encoder's error and writes
// nothing; playing does not need the encoder at all.
TEST_F(TWavFilePlayerTest, WithoutTheEncoderLibraryARefreshFailsAndPlayingStillWorks) {
  const std::string song = WriteSong("song.wav", 1);
  player.Load(song);
  chain.mp3Encoder.SetLibraryName("lame_missing_for_test.dll");
  test::MessageBoxCapture boxes;
  try {
    player.StartRefresh();
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unable to load Lame Encoder DLL (Lame_Enc.dll)");
  }
  EXPECT_FALSE(player.Refreshing());
  EXPECT_FALSE(chain.Trigger.IsOpen());
  EXPECT_EQ(chain.WavFilePlay.Output(), &chain.MMPeakDetect2);
  EXPECT_EQ(chain.MMConnector3.Output(), nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.Path()), {}), 1);  // song.wav alone

  bool stopped = false;
  chain.MMWaveOut1.OnStop = [&](TMMDSPComponent*) { stopped = true; };
  player.Play();
  EXPECT_EQ(chain.State(), csPlayer);
  EXPECT_TRUE(chain.MMWaveOut1.IsStarted());
  ASSERT_TRUE(platform::RunLoopUntil([&] { return stopped; }, 20s));
  chain.MMWaveOut1.OnStop = nullptr;
  player.Stop("");
  EXPECT_FALSE(chain.MMWaveOut1.IsOpen());
  EXPECT_FALSE(chain.WavFilePlay.Enabled());
}

// Ending a refresh early drops its file at once, also when its last cycle was still
// running; a new refresh of the same file then completes.
TEST_F(TWavFilePlayerTest, ACancelledRefreshLeavesNothingAndTheNextOneCompletes) {
  const std::string song = WriteSong("song.wav", 20);
  player.Load(song);
  player.StartRefresh();
  player.CancelRefresh();
  EXPECT_FALSE(player.Refreshing());
  EXPECT_FALSE(chain.Trigger.IsOpen());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.Path()), {}), 1);
  player.StartRefresh();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return !player.Refreshing(); }, 60s));
  EXPECT_TRUE(std::filesystem::exists(files.File("song_EQ.mp3")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.Path()), {}), 2);
}

// A refresh takes off the delay of whatever processing the chain holds: with the
// enhancer enabled behind the equalizer (its limiter looks 65 frames ahead at 44.1 kHz)
// the file still lines up with its source, complete.
TEST_F(TWavFilePlayerTest, ARefreshWithThePlugInOnLinesUpWithItsSource) {
  {
    // The enhancer's effects off: what stays below its compressor comes out as it went
    // in, only delayed.
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Ioscasoft\\Enhancer\\Version 017", true));
    for (const char* effect : {"Drum Bass", "Harm Bass", "Harm Treble"}) reg.WriteInteger(effect, 0);
  }
  const size_t frames = 44100 * 3 + 1234;
  const std::vector<int16_t> source = test::SineSamples(440, 44100, frames, 2, 0.25);
  const std::string song = files.File("song.wav");
  ASSERT_TRUE(test::WritePcmWaveFile(song, 16, 2, 44100, test::SamplesToBytes16(source)));
  player.Load(song);
  ASSERT_TRUE(chain.DSPPlugin.LoadPlugIn("dsp_enh.dll"));
  chain.DSPPlugin.OpenPlugIn();
  chain.DSPPlugin.SelectModule(0);
  chain.DSPPlugin.InitPlugIn();
  chain.DSPPlugin.SetEnabled(true);
  player.StartRefresh();
  EXPECT_EQ(player.ProcessingDelayFrames(), chain.EQStereo.DelayFrames() + 65);
  ASSERT_TRUE(platform::RunLoopUntil([&] { return !player.Refreshing(); }, 60s));
  chain.DSPPlugin.QuitPlugIn();

  const test::DecodedAudio d = test::DecodeWithMpg123(files.File("song_EQ.mp3"));
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.Frames(), frames);
  // The shift at which the decoded file is nearest its source (a frame of the tone
  // moves by up to 500).
  auto error = [&](long lag) {
    double e = 0;
    for (size_t i = 1000; i + 1000 < frames; i += 7)
      e += std::abs(double(d.samples[2 * size_t(long(i) + lag)]) - double(source[2 * i]));
    return e;
  };
  long bestLag = 0;
  for (long lag = -300; lag <= 300; ++lag)
    if (error(lag) < error(bestLag)) bestLag = lag;
  EXPECT_EQ(bestLag, 0);
}

}  // namespace
}  // namespace kelvara
