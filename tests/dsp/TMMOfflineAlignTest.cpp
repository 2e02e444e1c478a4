#include "dsp/TMMOfflineAlign.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "dsp/TMMDSPPlugin.h"
#include "dsp/TMMEqualizer.h"
#include "platform/Dispatcher.h"
#include "platform/TRegistry.h"
#include "support/ChainFixtures.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::CollectingSink;
using test::MemorySource;
using Bytes = std::vector<uint8_t>;

// Hands out at most `piece` bytes a pull, as a decoder giving one frame at a time does.
class PieceSource : public MemorySource {
public:
  PieceSource(Bytes data, uint32_t piece) : MemorySource(std::move(data)), piece_(piece) {}
  void BufferLoad(PWaveHdr h, bool& more) override {
    const uint32_t length = h->dwBufferLength;
    h->dwBufferLength = std::min(length, piece_);
    MemorySource::BufferLoad(h, more);
    h->dwBufferLength = length;
  }

private:
  uint32_t piece_;
};

// 16-bit stereo frames whose left and right samples are the frame index and its
// negation (never silent after frame 0), so any shift or loss shows.
Bytes IndexFrames(size_t frames) {
  Bytes b(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const int16_t l = int16_t(1 + i % 30000), r = int16_t(-l);
    std::memcpy(&b[4 * i], &l, 2);
    std::memcpy(&b[4 * i + 2], &r, 2);
  }
  return b;
}

struct Pull {
  Bytes data;
  bool more;
};

// Pulls buffers of `bufferBytes` from the pad until it says no more.
std::vector<Pull> PullAll(TMMBlockPad& pad, uint32_t bufferBytes) {
  std::vector<Pull> pulls;
  std::vector<uint8_t> block(sizeof(ChainBufferHeader) + bufferBytes);
  auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
  for (int guard = 0; guard < 100000; ++guard) {
    std::memset(h, 0, sizeof *h);
    h->lpData = reinterpret_cast<char*>(block.data() + sizeof(ChainBufferHeader));
    h->dwBufferLength = bufferBytes;
    bool more = false;
    pad.BufferLoad(h, more);
    pulls.push_back({Bytes(h->lpData, h->lpData + h->dwBytesRecorded), more});
    if (!more) break;
  }
  return pulls;
}

TEST(TMMBlockPad, HandsOutWholeBuffersThenSilenceUpToWholeBlocks) {
  struct Case {
    size_t frames;       // the source's length
    uint32_t piece;      // bytes the source gives a pull
    int block, pad;      // frames
    uint32_t buffer;     // bytes asked a pull
  } cases[] = {
      {1000, 4096, 256, 64, 4096},  // ends inside a buffer, padding fits behind it
      {1024, 4096, 256, 0, 4096},   // ends on a block: nothing to add
      {1024, 4096, 256, 1, 4096},   // on a block, but the delay asks a whole block more
      {5000, 100, 1024, 300, 8192}, // small pieces are gathered into whole buffers
      {3000, 4096, 1024, 2000, 4096},  // padding longer than a buffer spills into more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, piece " << c.piece << ", block " << c.block << ", pad "
                                    << c.pad);
    const Bytes data = IndexFrames(c.frames);
    PieceSource source(data, c.piece);
    WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    source.SetWaveFormat(&f);
    TMMBlockPad pad;
    pad.SetInput(&source);
    pad.SetBlockFrames(c.block);
    pad.SetPadFrames(c.pad);
    const std::vector<Pull> pulls = PullAll(pad, c.buffer);

    Bytes all;
    for (size_t i = 0; i < pulls.size(); ++i) {
      if (i + 1 < pulls.size()) {
        EXPECT_EQ(pulls[i].data.size(), c.buffer) << "pull " << i;
        EXPECT_TRUE(pulls[i].more);
      }
      all.insert(all.end(), pulls[i].data.begin(), pulls[i].data.end());
    }
    EXPECT_FALSE(pulls.back().more);
    const size_t block = size_t(c.block);
    const size_t expectedFrames = (c.frames + size_t(c.pad) + block - 1) / block * block;
    ASSERT_EQ(all.size(), expectedFrames * 4);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + std::ptrdiff_t(data.size()), all.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(pad.SourceFrames(), c.frames);
    EXPECT_TRUE(pad.SourceEnded());
  }
}

TEST(TMMBlockPad, AnEmptySourceStaysEmptyAndEightBitSilenceIsTheMidpoint) {
  {
    MemorySource source;
    WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    source.SetWaveFormat(&f);
    TMMBlockPad pad;
    pad.SetInput(&source);
    pad.SetBlockFrames(1024);
    pad.SetPadFrames(256);
    const std::vector<Pull> pulls = PullAll(pad, 4096);
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_TRUE(pulls[0].data.empty());
    EXPECT_FALSE(pulls[0].more);
  }
  MemorySource source(Bytes(10, 0x40));
  WAVEFORMATEX f = MakePcmFormat(8, 1, 8000);
  source.SetWaveFormat(&f);
  TMMBlockPad pad;
  pad.SetInput(&source);
  pad.SetBlockFrames(16);
  const std::vector<Pull> pulls = PullAll(pad, 64);
  ASSERT_EQ(pulls.size(), 1u);
  Bytes expected(10, 0x40);
  expected.resize(16, 0x80);
  EXPECT_EQ(pulls[0].data, expected);
}

TEST(TMMDelayTrim, DropsTheDelayInFrontAndStopsAtTheSourcesLength) {
  const size_t frames = 3000;
  const Bytes data = IndexFrames(frames);
  MemorySource source(data);
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  TMMBlockPad pad;
  pad.SetInput(&source);
  pad.SetBlockFrames(512);
  pad.SetPadFrames(700);
  TMMDelayTrim trim;
  trim.SetWaveFormat(&f);
  trim.SetPad(&pad);
  trim.SetSkipFrames(700);
  CollectingSink sink;
  trim.SetOutput(&sink);
  // What a delay of 700 frames would hand the trim: 700 frames of silence, then the
  // pad's stream, in pushes of 1000 frames (the first ones all delay).
  Bytes delayed(700 * 4, 0);
  for (const Pull& p : PullAll(pad, 4000)) delayed.insert(delayed.end(), p.data.begin(), p.data.end());
  std::vector<uint8_t> block(sizeof(ChainBufferHeader) + 4000);
  auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
  for (size_t at = 0; at < delayed.size(); at += 2000) {  // 500-frame pushes
    std::memset(h, 0, sizeof *h);
    h->lpData = reinterpret_cast<char*>(block.data() + sizeof(ChainBufferHeader));
    const size_t n = std::min<size_t>(2000, delayed.size() - at);
    std::memcpy(h->lpData, delayed.data() + at, n);
    h->dwBufferLength = h->dwBytesRecorded = uint32_t(n);
    trim.BufferReady(h);
  }
  EXPECT_EQ(sink.Bytes(), data);
}

// The chain's delay and the equalizer's block handling, end to end through the
// trigger: whatever the pieces the source gives, the output lines up with the input
// frame for frame, with its last frames out and no silence put in between, at the
// standard length and at 65536 points of high resolution, with and without the
// enhancer behind the equalizer. The delay taken off is what the elements report,
// summed over the chain without naming the one that delays.
TEST(TMMOfflineAlign, AnEqualizedRunComesOutAlignedAndComplete) {
  // The enhancer's effects off: what stays below its compressor's knee (-9 dBFS) comes
  // out bit for bit as it went in, only delayed by its limiter's look-ahead.
  test::ScratchFolder config;
  test::ScopedEnv env("XDG_CONFIG_HOME", config.Path());
  {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Ioscasoft\\Enhancer\\Version 017", true));
    for (const char* effect : {"Drum Bass", "Harm Bass", "Harm Treble"}) reg.WriteInteger(effect, 0);
  }
  constexpr int kLookAhead = 65;  // the limiter's 1.5 ms at 44100 Hz, less one frame
  struct Case {
    const char* name;
    bool high;
    int blocks;  // whole blocks of the input before its odd end
    int delay;   // frames
  } cases[] = {{"standard, FFTLength 2048", false, 43, 256}, {"high resolution, 65536 points", true, 3, 16384}};
  for (const Case& c : cases) {
    for (const bool enabled : {true, false}) {
      for (const bool enhancer : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (enabled ? ", equalizer on" : ", equalizer off")
                                        << (enhancer ? ", enhancer behind it" : ""));
        TMMEqualizer eq;
        eq.SetFFTLength(2048);
        eq.SetHighResolution(c.high);
        // not a whole number of blocks or buffers
        const size_t frames = size_t(c.blocks) * size_t(eq.BlockFrames()) + 333;
        Bytes data(frames * 4);
        for (size_t i = 0; i < frames; ++i) {
          const int16_t v = int16_t(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * double(i) / 44100.0)));
          std::memcpy(&data[4 * i], &v, 2);
          std::memcpy(&data[4 * i + 2], &v, 2);
        }
        PieceSource source(data, 4 * 1152);  // one MPEG frame a pull
        WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
        source.SetWaveFormat(&f);
        TMMBlockPad pad;
        TMMTrigger trigger;
        TMMDSPPlugin plugin;
        TMMDelayTrim trim;
        CollectingSink sink;
        eq.SetEnabled(enabled);
        pad.SetInput(&source);
        trigger.SetInput(&pad);
        trigger.SetOutput(&eq);
        if (enhancer) {
          ASSERT_TRUE(plugin.LoadPlugIn("dsp_enh.dll"));
          plugin.OpenPlugIn();
          plugin.SelectModule(0);
          plugin.InitPlugIn();
          eq.SetOutput(&plugin);
          plugin.SetOutput(&trim);
        } else {
          eq.SetOutput(&trim);
        }
        trim.SetOutput(&sink);
        pad.SetBlockFrames(eq.BlockFrames());
        // N/4 for the equalizer: the middle of its N/2 + 1 taps.
        EXPECT_EQ(AlignOfflineRun(pad, trim), (enabled ? c.delay : 0) + (enhancer ? kLookAhead : 0));
        trigger.SetBufferSize(eq.BlockFrames() * 4 * (c.high ? 2 : 8));
        std::atomic<bool> stopped{false};
        trigger.OnStop = [&](TMMDSPComponent*) {
          stopped = true;
          trigger.Close();
        };
        trigger.Start();
        ASSERT_TRUE(platform::RunLoopUntil([&] { return stopped.load(); }, 60s));
        if (enhancer) plugin.QuitPlugIn();

        const Bytes out = sink.Bytes();
        ASSERT_EQ(out.size(), data.size());
        if (!enabled) {
          EXPECT_EQ(out, data);
          continue;
        }
        // A flat equalizer passes at -0.02 dB: every sample within 1 % of the input,
        // the first and the last ones included (a shift by one frame would be off by
        // 500).
        int worst = 0;
        for (size_t i = 0; i < frames * 2; ++i) {
          int16_t a, b;
          std::memcpy(&a, &data[2 * i], 2);
          std::memcpy(&b, &out[2 * i], 2);
          worst = std::max(worst, std::abs(int(a) - int(b)));
        }
        EXPECT_LE(worst, 80);
      }
    }
  }
}

// The delay between two elements is the sum of what each element in between reports;
// the ends themselves and what lies behind the far end do not count, and a chain that
// ends before reaching it counts to its end.
TEST(TMMOfflineAlign, TheChainsDelayIsTheSumOfItsElementsBetweenTheTwo) {
  struct Delaying : TMMDSPComponent {
    explicit Delaying(int frames) : frames(frames) {}
    int DelayFrames() const override { return frames; }
    int frames;
  };
  Delaying head(1000), a(3), plain(0), b(40), end(500), behind(7000);
  TMMDSPComponent undelayed;
  a.SetInput(&head);
  a.SetOutput(&undelayed);
  undelayed.SetOutput(&plain);
  plain.SetOutput(&b);
  b.SetOutput(&end);
  end.SetOutput(&behind);
  EXPECT_EQ(ChainDelayFrames(&head, &end), 43);
  EXPECT_EQ(ChainDelayFrames(&a, &b), 0);
  EXPECT_EQ(ChainDelayFrames(&head, nullptr), 3 + 40 + 500 + 7000);
  EXPECT_EQ(ChainDelayFrames(&behind, &end), 0);
}

}  // namespace
}  // namespace kelvara
