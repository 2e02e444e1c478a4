// The wave mixer pulled by hand as a playback device pulls it: ports that open on the
// timeline, sums that saturate, the master gains, the end of the mix, conversion of
// other formats, re-armed ports and the links of its inputs.

#include "dsp/TMMWaveMixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/MMUtils.h"
#include "support/ChainFixtures.h"

namespace kelvara {
namespace {

using test::MemorySource;

// Interleaved 16-bit frames of one value per channel.
std::vector<uint8_t> Constant(size_t frames, int16_t left, int16_t right) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = left;
    s[2 * i + 1] = right;
  }
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

struct Source : MemorySource {
  explicit Source(std::vector<uint8_t> data, WAVEFORMATEX f = MakePcmFormat(16, 2, 44100)) : MemorySource(std::move(data)) {
    SetWaveFormat(&f);
  }
};

class TMMWaveMixerTest : public ::testing::Test {
protected:
  TMMWaveMixerTest() {
    mixer.OnOpenPort = [this](TMMWaveMixer*, int i) { events.push_back("open " + std::to_string(i)); };
    mixer.OnClosePort = [this](TMMWaveMixer*, int i) {
      events.push_back("close " + std::to_string(i));
      if (onClose) onClose(i);
    };
  }
  ~TMMWaveMixerTest() override {
    if (mixer.Started()) mixer.NotifyStopped();
    if (mixer.Opened()) mixer.NotifyClosed();
  }
  void Start() {
    mixer.NotifyOpened();
    mixer.NotifyStarted();
  }
  // One pull of up to frames; appends what came to out.
  bool Pull(uint32_t frames, std::vector<int16_t>& out) {
    std::vector<uint8_t> block(kChainHeaderSize + frames * 4);
    auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
    h->lpData = reinterpret_cast<char*>(block.data() + kChainHeaderSize);
    h->dwBufferLength = frames * 4;
    bool more = false;
    mixer.BufferLoad(h, more);
    const size_t n = h->dwBytesRecorded / 2;
    const auto* s = reinterpret_cast<const int16_t*>(h->lpData);
    out.insert(out.end(), s, s + n);
    return more;
  }
  std::vector<int16_t> PullFrames(size_t total, uint32_t block = 8192) {
    std::vector<int16_t> out;
    while (out.size() / 2 < total) Pull(uint32_t(std::min<size_t>(block, total - out.size() / 2)), out);
    return out;
  }

  TMMWaveMixer mixer;
  std::vector<std::string> events;
  std::function<void(int)> onClose;
};

// A port starting at 2000 ms opens in the block that reaches frame 88200, silence in
// front of it inside that block; it closes when its input has no more.
TEST_F(TMMWaveMixerTest, APortOpensWhereTheTimelineReachesItsStart) {
  Source src(Constant(44100, 1000, -1000));
  mixer.SetPortInput(0, &src);
  mixer.SetPortStart(0, 2000);
  Start();
  std::vector<int16_t> out;
  while (out.size() / 2 + 8192 <= 88200) {
    Pull(8192, out);
    EXPECT_FALSE(mixer.PortOpen(0)) << out.size() / 2;
  }
  EXPECT_TRUE(events.empty());
  Pull(8192, out);  // reaches frame 88200
  EXPECT_TRUE(mixer.PortOpen(0));
  EXPECT_EQ(events, std::vector<std::string>{"open 0"});
  const std::vector<int16_t> rest = PullFrames(88200 + 44100 + 10000 - out.size() / 2);
  out.insert(out.end(), rest.begin(), rest.end());
  ASSERT_GE(out.size() / 2, size_t(88200 + 44100 + 10000));
  for (size_t f : {size_t(0), size_t(88199), size_t(88200 + 44100), size_t(88200 + 44100 + 9999)})
    EXPECT_EQ(out[2 * f], 0) << f;
  for (size_t f : {size_t(88200), size_t(100000), size_t(88200 + 44099)}) {
    EXPECT_EQ(out[2 * f], 1000) << f;
    EXPECT_EQ(out[2 * f + 1], -1000) << f;
  }
  EXPECT_EQ(events, (std::vector<std::string>{"open 0", "close 0"}));
  EXPECT_FALSE(mixer.PortOpen(0));
  EXPECT_FALSE(mixer.Overloaded());
}

// The chain in front of a port is opened and started when the port opens, and stopped
// and closed when it ends, element by element from its head.
TEST_F(TMMWaveMixerTest, APortsChainIsOpenedAndClosedFromItsHead) {
  std::vector<std::string> journal;
  Source src(Constant(1000, 5, 5)), first(Constant(10, 1, 1));
  test::RecordingElement a("a", &journal), b("b", &journal);
  a.SetInput(&first);
  b.SetInput(&a);
  mixer.SetPortInput(0, &b);
  // The chain in front of a port takes a new head (a file source loading another file).
  a.SetInput(&src);
  EXPECT_EQ(a.Input(), &src);
  // The mixer has no plain input.
  test::MemorySource stray;
  mixer.SetInput(&stray);
  EXPECT_EQ(mixer.Input(), nullptr);
  EXPECT_EQ(stray.Output(), nullptr);
  EXPECT_EQ(b.Output(), &mixer);
  EXPECT_EQ(b.OutputLinkName(), "Input1");
  EXPECT_EQ(mixer.LinkProperty("Input1"), &b);
  Start();
  journal.clear();
  PullFrames(4000, 512);
  EXPECT_EQ(journal, (std::vector<std::string>{"a.Opened", "b.Opened", "a.Started", "b.Started", "a.Stopped",
                                               "a.Closed", "b.Stopped", "b.Closed"}));
}

TEST_F(TMMWaveMixerTest, TheSumOfThePortsSaturatesAndSetsTheOverloadFlag) {
  Source a(Constant(100, 32767, 1000)), b(Constant(100, 32767, -3000));
  mixer.SetPortInput(0, &a);
  mixer.SetPortInput(1, &b);
  Start();
  const std::vector<int16_t> out = PullFrames(100);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -2000);
  EXPECT_TRUE(mixer.Overloaded());
  mixer.ResetMixer();
  EXPECT_FALSE(mixer.Overloaded());
}

TEST_F(TMMWaveMixerTest, VolumeAndPanningActOnTheMix) {
  struct Case {
    int volume, panning;
    int16_t left, right;
  };
  const Case cases[] = {
      {16384, 0, 10000, -8000},  {16384, -16384, 10000, 0}, {16384, 16384, 0, -8000},
      {8192, 0, 5000, -4000},    {16384, 8192, 5000, -8000}, {32768, 0, 20000, -16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " " << c.panning);
    Source src(Constant(64, 10000, -8000));
    mixer.SetPortInput(0, &src);
    mixer.SetVolume(c.volume);
    mixer.SetPanning(c.panning);
    Start();
    const std::vector<int16_t> out = PullFrames(64);
    EXPECT_EQ(out[10], c.left);
    EXPECT_EQ(out[11], c.right);
    mixer.NotifyStopped();
    mixer.NotifyClosed();
    mixer.SetPortInput(0, nullptr);
  }
}

// An end at 10 s ends the mix after exactly 441000 frames: the pull that reaches it
// answers no more.
TEST_F(TMMWaveMixerTest, TheEndTimeEndsTheMixOnTheFrame) {
  mixer.SetEndTime(10000);
  Start();
  std::vector<int16_t> out;
  bool more = true;
  int pulls = 0;
  while (more && pulls++ < 1000) more = Pull(10000, out);
  EXPECT_FALSE(more);
  EXPECT_EQ(out.size() / 2, 441000u);
  EXPECT_EQ(mixer.PositionFrames(), 441000);
  // Without a start the mixer always promises more.
  TMMWaveMixer idle;
  idle.NotifyOpened();
  idle.SetEndTime(0);
  std::vector<uint8_t> block(kChainHeaderSize + 64);
  auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
  h->lpData = reinterpret_cast<char*>(block.data() + kChainHeaderSize);
  h->dwBufferLength = 64;
  bool idleMore = false;
  idle.BufferLoad(h, idleMore);
  EXPECT_TRUE(idleMore);
  idle.NotifyClosed();
}

// 8-bit mono at 22050 Hz is converted to the mix's 16-bit stereo at 44100 Hz; a
// format nothing converts closes its port as it would open, without a word.
TEST_F(TMMWaveMixerTest, OtherFormatsAreConvertedAndUnconvertibleOnesSkipped) {
  Source eight(std::vector<uint8_t>(22050, 128 + 64), MakePcmFormat(8, 1, 22050));
  WAVEFORMATEX odd = MakePcmFormat(16, 2, 44100);
  odd.wFormatTag = 0x1234;
  Source unknown(Constant(1000, 20000, 20000), odd);
  mixer.SetPortInput(0, &eight);
  mixer.SetPortInput(1, &unknown);
  Start();
  const std::vector<int16_t> out = PullFrames(50000);
  // The middle of the second is the converted constant, on both channels.
  EXPECT_NEAR(out[2 * 20000], 16384, 64);
  EXPECT_EQ(out[2 * 20000], out[2 * 20000 + 1]);
  size_t sounding = 0;
  for (size_t f = 0; f < out.size() / 2; ++f)
    if (out[2 * f] != 0) ++sounding;
  EXPECT_NEAR(double(sounding), 44100.0, 300.0);
  EXPECT_EQ(events, (std::vector<std::string>{"open 0", "close 0"}));
  EXPECT_TRUE(mixer.PortFinished(1));
}

// The play list's way: when a port closes its handler gives its input the next piece,
// a later start, and re-arms it.
TEST_F(TMMWaveMixerTest, APortReArmedInItsCloseHandlerPlaysAgainAtItsNewStart) {
  Source src(Constant(22050, 700, 700));
  mixer.SetPortInput(0, &src);
  int rounds = 0;
  onClose = [&](int port) {
    if (++rounds > 1) return;
    src.SetData(Constant(22050, -900, -900));
    mixer.SetPortStart(port, 1000);
    mixer.SetPortFinished(port, false);
  };
  Start();
  const std::vector<int16_t> out = PullFrames(44100 + 30000, 4096);
  EXPECT_EQ(out[2 * 100], 700);
  EXPECT_EQ(out[2 * 22049], 700);
  EXPECT_EQ(out[2 * 30000], 0);
  EXPECT_EQ(out[2 * 44100], -900);
  EXPECT_EQ(out[2 * (44100 + 22049)], -900);
  EXPECT_EQ(out[2 * (44100 + 22050)], 0);
  EXPECT_EQ(events, (std::vector<std::string>{"open 0", "close 0", "open 0", "close 0"}));
}

// A piece shorter than one pull still opens and closes its port.
TEST_F(TMMWaveMixerTest, APieceShorterThanOnePullStillEndsWithItsCloseNotice) {
  Source src(Constant(10, 3, 3));
  mixer.SetPortInput(2, &src);
  Start();
  const std::vector<int16_t> out = PullFrames(8192);
  EXPECT_EQ(out[2 * 9], 3);
  EXPECT_EQ(out[2 * 10], 0);
  EXPECT_EQ(events, (std::vector<std::string>{"open 2", "close 2"}));
}

// A pull that asks for looping starts the mix over at its end, the ports armed again,
// until the loops are used up.
TEST_F(TMMWaveMixerTest, ALoopingPullStartsTheMixOverWithItsPortsArmedAgain) {
  Source src(Constant(1000, 400, 400));
  mixer.SetPortInput(0, &src);
  onClose = [&](int) { src.Rewind(); };
  mixer.SetTimeFormat(tfSample);
  mixer.SetEndTime(2000);
  Start();
  std::vector<uint8_t> block(kChainHeaderSize + 2000 * 4);
  auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
  h->loopEnabled = -1;
  h->loopCount = 2;
  h->loopsLeft = 2;
  std::vector<std::vector<int16_t>> rounds;
  bool more = true;
  while (more && rounds.size() < 10) {
    h->lpData = reinterpret_cast<char*>(block.data() + kChainHeaderSize);
    h->dwBufferLength = 2000 * 4;
    h->dwBytesRecorded = 0;
    h->loopedHere = 0;
    mixer.BufferLoad(h, more);
    const auto* s = reinterpret_cast<const int16_t*>(h->lpData);
    rounds.emplace_back(s, s + h->dwBytesRecorded / 2);
    EXPECT_EQ(h->loopedHere, more ? -1 : 0);
  }
  ASSERT_EQ(rounds.size(), 3u);  // the first round and two loops
  for (const auto& r : rounds) {
    ASSERT_EQ(r.size(), 4000u);
    EXPECT_EQ(r[2 * 10], 400);
    EXPECT_EQ(r[2 * 1500], 0);
  }
}

TEST_F(TMMWaveMixerTest, ResetRewindsAndPortStartsStayInsideTheTimeline) {
  Start();
  PullFrames(5000);
  EXPECT_EQ(mixer.PositionFrames(), 5000);
  mixer.ResetMixer();
  EXPECT_EQ(mixer.PositionFrames(), 0);
  Source src(Constant(10, 1, 1));
  mixer.SetPortInput(3, &src);
  mixer.SetEndTime(4000);
  mixer.SetPortStart(3, 9000);
  EXPECT_EQ(mixer.GetPortStart(3), 4000);
  EXPECT_EQ(mixer.GetPortStart(1), 0);  // no input
  mixer.SetTimeFormat(tfSample);
  EXPECT_EQ(mixer.TimeToFrames(123), 123);
  mixer.SetTimeFormat(tfByte);
  EXPECT_EQ(mixer.TimeToFrames(400), 100);
}

// An input feeds one port; one that is linked elsewhere leaves its port; the mixer's
// end unlinks its inputs.
TEST_F(TMMWaveMixerTest, InputsAreLinkedToOnePortAndLeaveItWhenLinkedElsewhere) {
  Source src(Constant(10, 1, 1));
  test::CollectingSink other;
  mixer.SetPortInput(0, &src);
  mixer.SetPortInput(1, &src);
  EXPECT_EQ(mixer.PortInput(1), nullptr);
  mixer.SetPortInput(0, &mixer);
  EXPECT_EQ(mixer.PortInput(0), &src);
  src.SetOutput(&other);
  EXPECT_EQ(mixer.PortInput(0), nullptr);
  EXPECT_EQ(src.Output(), &other);
  src.SetOutput(nullptr);
  {
    TMMWaveMixer second;
    second.SetPortInput(2, &src);
    EXPECT_EQ(src.Output(), &second);
    EXPECT_EQ(src.OutputLinkName(), "Input3");
  }
  EXPECT_EQ(src.Output(), nullptr);
  // The format is the mixer's own, 16-bit stereo, whatever is asked of it.
  mixer.SetSampleRate(200000);
  EXPECT_EQ(mixer.SampleRate(), 100000);
  WAVEFORMATEX mono = MakePcmFormat(8, 1, 22050);
  mixer.SetWaveFormat(&mono);
  EXPECT_EQ(mixer.WaveFormat()->nSamplesPerSec, 22050u);
  EXPECT_EQ(mixer.WaveFormat()->nChannels, 2);
  EXPECT_EQ(mixer.WaveFormat()->wBitsPerSample, 16);
  WAVEFORMATEX bad = mono;
  bad.nChannels = 0;
  EXPECT_THROW(mixer.SetWaveFormat(&bad), EMMWaveMixerError);
}

}  // namespace
}  // namespace kelvara
