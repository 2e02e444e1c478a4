// The ALSA back end without a sound card or a sound server: a test-local ALSA
// configuration defines a "type file" playback PCM over "null" (what is played lands
// in a file), a "type file" capture PCM that reads a raw test signal (infile), and a
// "type asym" PCM joining them, listed in the device hints as "Kelvara test duplex".
// The null device does not pace in real time, so timing is tested on the virtual card.
// Two more PCMs refuse on purpose: "Kelvara test stereo only" takes two channels only
// (a "multi" PCM with two bindings) and no rate below 4000 Hz (a "rate" converter),
// and "Kelvara test broken" is a definition ALSA cannot parse.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMRingBuffer.h"
#include "core/TMMWaveIn.h"
#include "core/TMMWaveOut.h"
#include "dsp/TMMEqualizer.h"
#include "platform/TEvent.h"
#include "platform/WaveAudio.h"
#include "support/ChainFixtures.h"
#include "support/VirtualCard.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using namespace platform;

constexpr const char* kName = "Kelvara test duplex";
constexpr const char* kStereoOnly = "Kelvara test stereo only";
constexpr const char* kBroken = "Kelvara test broken";
constexpr size_t kInputBytes = 3 * 176400;  // three seconds of 44.1 kHz 16-bit stereo

class WaveAudioAlsa : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    input_ = test::PatternBytes(kInputBytes, 7);
    test::WriteFileBytes(dir_->File("input.raw"), input_);
    std::ofstream rc(dir_->File("asoundrc"));
    rc << "pcm.kelvara_play { type file; slave.pcm \"null\"; file \"" << dir_->File("played.raw")
       << "\"; format \"raw\" }\n"
       << "pcm.kelvara_rec { type file; slave.pcm \"null\"; file \"" << dir_->File("unused.raw") << "\"; infile \""
       << dir_->File("input.raw") << "\"; format \"raw\" }\n"
       << "pcm.kelvara_duplex { type asym; playback.pcm \"kelvara_play\"; capture.pcm \"kelvara_rec\";"
       << " hint { show on; description \"" << kName << "\" } }\n"
       << "pcm.kelvara_rate { type rate; slave { pcm \"null\"; rate 48000 } }\n"
       << "pcm.kelvara_stereo { type multi; slaves.a { pcm \"kelvara_rate\"; channels 2 }"
       << " bindings.0 { slave a; channel 0 } bindings.1 { slave a; channel 1 }"
       << " hint { show on; description \"" << kStereoOnly << "\" } }\n"
       << "pcm.kelvara_broken { type null; rate 48000; hint { show on; description \"" << kBroken << "\" } }\n";
    rc.close();
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir_->File("asoundrc")).c_str(), 1);
    WaveAudioRescan();
  }
  static void TearDownTestSuite() {
    unsetenv("ALSA_CONFIG_PATH");
    WaveAudioRescan();
    dir_.reset();
  }
  static std::vector<uint8_t> Played() { return test::ReadFileBytes(dir_->File("played.raw")); }
  static int Out() { return test::FindWaveDevice(true, kName); }
  static int In() { return test::FindWaveDevice(false, kName); }

  static std::unique_ptr<test::TempDir> dir_;
  static std::vector<uint8_t> input_;
};

std::unique_ptr<test::TempDir> WaveAudioAlsa::dir_;
std::vector<uint8_t> WaveAudioAlsa::input_;

TEST_F(WaveAudioAlsa, TheTestPcmIsListedByItsDescriptionInBothDirections) {
  ASSERT_GE(Out(), 0);
  ASSERT_GE(In(), 0);
  EXPECT_EQ(WaveDeviceBackend(true, uint32_t(Out())), "alsa");
  EXPECT_EQ(WaveDeviceBackend(false, uint32_t(In())), "alsa");
  EXPECT_LT(Out(), test::VirtualOutId());  // the virtual card comes after ALSA's devices
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  EXPECT_EQ(waveOutOpen(nullptr, uint32_t(Out()), &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
}

TEST_F(WaveAudioAlsa, CaptureFromAFilePcmRecordsItsInputByteExact) {
  TMMWaveIn in;
  test::CollectingSink sink;
  in.SetDeviceID(In());
  in.SetCallBackMode(cmThread);
  in.SetSampleRate(44100);
  in.SetBitLength(b16Bit);
  in.SetChannels(2);
  in.SetBufferSize(4096);
  in.SetMaxRecordTime(176400);  // bytes: one second
  in.SetOutput(&sink);
  std::atomic<int> stops{0}, errors{0};
  in.OnStop = [&](TMMDSPComponent*) { ++stops; };
  in.OnError = [&](TMMDSPComponent*) { ++errors; };
  in.Start();
  ASSERT_TRUE(RunLoopUntil([&] { return stops > 0; }, 20s));
  in.Close();
  EXPECT_EQ(errors, 0);
  const auto got = sink.Bytes();
  ASSERT_EQ(got.size(), 176400u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), input_.begin()));
}

TEST_F(WaveAudioAlsa, PlaybackToAFilePcmWritesTheSourceByteExact) {
  const std::vector<uint8_t> data(input_.begin(), input_.begin() + 70560);  // 400 ms
  test::MemorySource source(data);
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  TMMWaveOut out;
  out.SetDeviceID(Out());
  out.SetCallBackMode(cmThread);
  out.SetBufferSize(8192);
  out.SetInput(&source);
  std::atomic<int> stops{0}, errors{0};
  out.OnStop = [&](TMMDSPComponent*) { ++stops; };
  out.OnError = [&](TMMDSPComponent*) { ++errors; };
  out.Start();
  ASSERT_TRUE(RunLoopUntil([&] { return stops > 0; }, 20s));
  out.Close();
  EXPECT_EQ(errors, 0);
  const auto played = Played();
  ASSERT_GE(played.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), played.begin()));
}

// The capture side's pushes pass through; after the sixth buffer (the duplex ring is
// then more than half full and hands real audio to the output) the capture thread
// waits until the output has played a buffer of captured audio. The null device does
// not pace either end, so without this a fast capture could reach its end while the
// output was still playing the pre-roll silence.
class CaptureGate : public TMMDSPComponent {
public:
  platform::TEvent realAudioPlayed{true};
  void BufferReady(PWaveHdr h) override {
    TMMDSPComponent::BufferReady(h);
    if (++passed_ == 6) realAudioPlayed.WaitFor(10000);
  }

private:
  std::atomic<int> passed_{0};
};

// The duplex chain with its equalizer disabled (so the bytes can be traced): what is
// played is the pre-roll silence, then whole captured buffers in capture order. The
// unpaced null device lets the two ends run at their own speeds, so the ring may drop
// buffers; order and integrity must hold all the same.
TEST_F(WaveAudioAlsa, TheDuplexChainRunsThroughAlsaAndPlaysCapturedBuffersInOrder) {
  const int bufferSize = 4096;
  TMMWaveIn in;
  CaptureGate gate;
  TMMRingBuffer ring;
  TMMEqualizer eq;
  TMMWaveOut out;
  in.SetDeviceID(In());
  out.SetDeviceID(Out());
  in.SetCallBackMode(cmThread);
  out.SetCallBackMode(cmThread);
  in.SetSampleRate(44100);
  in.SetBitLength(b16Bit);
  in.SetChannels(2);
  in.SetBufferSize(bufferSize);
  in.SetMaxRecordTime(86 * bufferSize);  // two seconds, in whole buffers
  ring.SetQueueMode(qmDuplex);
  ring.SetNumBuffers(10);
  eq.SetEnabled(false);
  in.SetOutput(&gate);
  gate.SetOutput(&ring);
  ring.SetOutput(&eq);
  eq.SetOutput(&out);
  std::atomic<int> stops{0}, errors{0};
  in.OnStop = [&](TMMDSPComponent*) { ++stops; };
  in.OnError = [&](TMMDSPComponent*) { ++errors; };
  out.OnError = [&](TMMDSPComponent*) { ++errors; };
  out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr h) {
    const auto* p = reinterpret_cast<const uint8_t*>(h->lpData);
    if (std::any_of(p, p + h->dwBytesRecorded, [](uint8_t b) { return b != 0; })) gate.realAudioPlayed.SetEvent();
  };
  in.Start();
  ASSERT_TRUE(out.IsStarted());
  ASSERT_TRUE(RunLoopUntil([&] { return stops > 0; }, 20s));
  in.Close();
  EXPECT_FALSE(out.IsOpen());
  EXPECT_EQ(errors, 0);

  const auto played = Played();
  ASSERT_GE(played.size(), size_t(10 * bufferSize));  // at least the primed queue
  size_t next = 0;  // captured buffers must appear at increasing input offsets
  int traced = 0;
  for (size_t at = 0; at + bufferSize <= played.size(); at += bufferSize) {
    const bool silent = std::all_of(played.begin() + long(at), played.begin() + long(at) + bufferSize,
                                    [](uint8_t b) { return b == 0; });
    if (silent) continue;
    bool found = false;
    for (size_t k = next; k + bufferSize <= input_.size() && !found; k += bufferSize) {
      if (std::equal(played.begin() + long(at), played.begin() + long(at) + bufferSize, input_.begin() + long(k))) {
        found = true;
        next = k + bufferSize;
      }
    }
    EXPECT_TRUE(found) << "played block at " << at << " is not a captured buffer in order";
    traced += found;
  }
  EXPECT_GE(traced, 1);
}

// A refused format names ALSA's call that refused it, its error text, what was asked
// and what the device takes, so a refused rate and a refused channel count differ;
// the query and the real open say the same.
TEST_F(WaveAudioAlsa, ARefusedRateAndARefusedChannelCountNameTheirAlsaCall) {
  struct Case {
    bool output;
    uint16_t channels;
    uint32_t rate;
    const char* expected;
  } cases[] = {
      {true, 2, 3000,
       "waveOutOpen: ALSA playback PCM \"kelvara_stereo\": snd_pcm_hw_params_set_rate: Invalid argument "
       "(3000 Hz asked, the device takes 4000-"},
      {true, 6, 44100,
       "waveOutOpen: ALSA playback PCM \"kelvara_stereo\": snd_pcm_hw_params_set_channels: Invalid argument "
       "(6 channels asked, the device takes 2 channels)"},
      {false, 2, 3000,
       "waveInOpen: ALSA capture PCM \"kelvara_stereo\": snd_pcm_hw_params_set_rate: Invalid argument "
       "(3000 Hz asked, the device takes 4000-"},
      {false, 1, 44100,
       "waveInOpen: ALSA capture PCM \"kelvara_stereo\": snd_pcm_hw_params_set_channels: Invalid argument "
       "(1 channel asked, the device takes 2 channels)"},
  };
  for (const auto& c : cases) {
    const int id = test::FindWaveDevice(c.output, kStereoOnly);
    ASSERT_GE(id, 0);
    const WAVEFORMATEX f = MakePcmFormat(16, c.channels, c.rate);
    for (uint32_t flags : {WAVE_FORMAT_QUERY, 0u}) {
      SCOPED_TRACE(std::string(c.expected) + (flags ? " (query)" : " (open)"));
      MMRESULT r;
      if (c.output) {
        HWAVEOUT h = nullptr;
        r = waveOutOpen(&h, uint32_t(id), &f, 0, 0, flags);
      } else {
        HWAVEIN h = nullptr;
        r = waveInOpen(&h, uint32_t(id), &f, 0, 0, flags);
      }
      ASSERT_EQ(r, WAVERR_BADFORMAT);
      EXPECT_EQ(WaveLastErrorDetail(r).rfind(c.expected, 0), 0u) << WaveLastErrorDetail(r);
    }
  }
  const WAVEFORMATEX fine = MakePcmFormat(16, 2, 44100);
  EXPECT_EQ(waveOutOpen(nullptr, uint32_t(test::FindWaveDevice(true, kStereoOnly)), &fine, 0, 0, WAVE_FORMAT_QUERY),
            MMSYSERR_NOERROR);
  EXPECT_EQ(WaveLastErrorDetail(WAVERR_BADFORMAT), "");
}

// What ALSA itself reports goes to the wave services' log at verbose level only, and
// the first message of a failing open is part of its detail either way.
TEST_F(WaveAudioAlsa, AlsasOwnMessagesReachTheLogAtVerboseLevelAndTheDetailAlways) {
  const int id = test::FindWaveDevice(true, kBroken);
  ASSERT_GE(id, 0);
  std::mutex m;
  std::vector<std::string> lines;
  SetWaveAudioLogSink([&](const std::string& line) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(line);
  });
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  auto openOnce = [&] {
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, uint32_t(id), &f, 0, 0, 0), MMSYSERR_ERROR);
    return WaveLastErrorDetail(MMSYSERR_ERROR);
  };
  const std::string expected =
      "waveOutOpen: ALSA playback PCM \"kelvara_broken\": snd_pcm_open: Invalid argument "
      "[ALSA: _snd_pcm_null_open: Unknown field rate]";
  EXPECT_EQ(openOnce(), expected);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_TRUE(lines.empty()) << lines.front();
  }
  SetWaveAudioVerbose(true);
  EXPECT_EQ(openOnce(), expected);
  SetWaveAudioVerbose(false);
  SetWaveAudioLogSink(nullptr);
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[alsa] pcm_null.c:", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" _snd_pcm_null_open: Unknown field rate"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kelvara
