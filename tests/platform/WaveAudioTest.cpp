// The wave audio services over the virtual sound card.

#include "platform/WaveAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/MMUtils.h"
#include "support/ChainFixtures.h"
#include "support/VirtualCard.h"

namespace kelvara {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using test::NoticeSink;
using test::VirtualCardScope;

// Headers with their sample blocks.
struct Headers {
  // One byte block per header; each header's lpData points into its block.
  std::vector<std::vector<char>> data;
  std::vector<WAVEHDR> h;
  // Each header is zeroed and then pointed at its own block, so its flags start clear and it stays
  // unprepared until a prepare call.
  Headers(size_t count, size_t bytes) : data(count, std::vector<char>(bytes)), h(count) {
    for (size_t i = 0; i < count; ++i) {
      std::memset(&h[i], 0, sizeof(WAVEHDR));
      h[i].lpData = data[i].data();
      h[i].dwBufferLength = uint32_t(bytes);
    }
  }
  void Fill(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    // The index runs on across blocks, so each block takes up where the last one ended: with 6
    // blocks of 4000 bytes and a 24000-byte pattern, block 1 holds pattern bytes 4000 to 7999.
    for (auto& d : data)
      for (char& c : d) c = static_cast<char>(bytes[at++ % bytes.size()]);
  }
};

// Each frame is 2 channels × 2 bytes = 4 bytes, so 1764 bytes below make 441 frames, or 10 ms at
// 44100 Hz.
const WAVEFORMATEX kStereo16 = MakePcmFormat(16, 2, 44100);

TEST(WaveAudio, TheVirtualCableIsListedInBothDirections) {
  const int out = test::VirtualOutId(), in = test::VirtualInId();
  ASSERT_GE(out, 0);
  ASSERT_GE(in, 0);
  EXPECT_EQ(WaveDeviceBackend(true, uint32_t(out)), "virtual");
  EXPECT_EQ(WaveDeviceBackend(false, uint32_t(in)), "virtual");
  // With KELVARA_AUDIO set, the device order changes (see the next test), so the check for the
  // last position only runs when it is unset.
  if (!std::getenv("KELVARA_AUDIO")) {  // after the ALSA devices
    EXPECT_EQ(out, int(waveOutGetNumDevs()) - 1);
    EXPECT_EQ(in, int(waveInGetNumDevs()) - 1);
  }
  WAVEOUTCAPS caps{};
  // Device ids run from 0 to count − 1, so an id equal to the count is out of range.
  EXPECT_EQ(waveOutGetDevCaps(waveOutGetNumDevs(), &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

TEST(WaveAudio, KelvaraAudioVirtualMakesTheVirtualCardTheMapperAndListsItFirst) {
  // The variable takes effect only after the rescan; the test then clears it and rescans, so later
  // tests get the default order back.
  setenv("KELVARA_AUDIO", "virtual", 1);
  WaveAudioRescan();
  EXPECT_EQ(WaveDeviceBackend(true, WAVE_MAPPER), "virtual");
  EXPECT_EQ(WaveDeviceBackend(false, WAVE_MAPPER), "virtual");
  EXPECT_EQ(test::VirtualOutId(), 0);
  EXPECT_EQ(test::VirtualInId(), 0);
  unsetenv("KELVARA_AUDIO");
  WaveAudioRescan();
  EXPECT_EQ(test::VirtualOutId(), int(waveOutGetNumDevs()) - 1);
}

TEST(WaveAudio, TheQueryOpenChecksTheFormatWithoutOpening) {
  VirtualCardScope scope;
  const uint32_t out = uint32_t(test::VirtualOutId());
  // Only 44100 Hz is accepted, so kStereo16 passes and the 22050 Hz format is refused by the back
  // end.
  scope.card.SetAcceptedFormats(true, [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 44100; });
  HWAVEOUT h = nullptr;
  EXPECT_EQ(waveOutOpen(&h, out, &kStereo16, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  // A query open never fills in the handle.
  EXPECT_EQ(h, nullptr);
  const WAVEFORMATEX other = MakePcmFormat(16, 2, 22050);
  // A query may pass a null handle pointer.
  EXPECT_EQ(waveOutOpen(nullptr, out, &other, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  EXPECT_EQ(WaveLastErrorDetail(WAVERR_BADFORMAT),
            "waveOutOpen: the virtual back end did not open the device (22050 Hz, 2 channels, 16 bits)");
  WAVEFORMATEX adpcm = kStereo16;
  // Tag 2 is not PCM, so the rejection comes from the format check, and its detail differs from
  // the back end's refusal above.
  adpcm.wFormatTag = 2;
  EXPECT_EQ(waveOutOpen(nullptr, out, &adpcm, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  EXPECT_EQ(WaveLastErrorDetail(WAVERR_BADFORMAT),
            "waveOutOpen: the devices take 8- or 16-bit PCM (format tag 2, 2 channels, 44100 Hz, 16 bits, block 4 bytes)");
  EXPECT_EQ(waveOutOpen(nullptr, out, nullptr, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_INVALPARAM);
  EXPECT_EQ(WaveLastErrorDetail(MMSYSERR_INVALPARAM), "waveOutOpen: no format");
}

// The detail of a failure belongs to the thread that made the call and to its code;
// the next call on that thread replaces it, and the error-text query keeps it.
TEST(WaveAudio, AFailuresDetailBelongsToItsThreadAndItsCode) {
  VirtualCardScope scope;
  const uint32_t out = uint32_t(test::VirtualOutId());
  // Only the sample width is changed to 24, and the detail text must name it.
  WAVEFORMATEX mono24 = MakePcmFormat(16, 1, 44100);
  mono24.wBitsPerSample = 24;
  ASSERT_EQ(waveOutOpen(nullptr, out, &mono24, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  char text[256];
  // Reading the error text between the failure and the detail query must leave the detail in
  // place.
  ASSERT_EQ(waveOutGetErrorText(WAVERR_BADFORMAT, text, sizeof text), MMSYSERR_NOERROR);
  const std::string detail = WaveLastErrorDetail(WAVERR_BADFORMAT);
  EXPECT_NE(detail.find("24 bits"), std::string::npos) << detail;
  EXPECT_EQ(WaveLastErrorDetail(MMSYSERR_ERROR), "");  // another code: not this failure's
  std::string elsewhere = "unset";
  // A fresh thread has no detail of its own, whatever the test thread last did.
  std::thread([&] { elsewhere = WaveLastErrorDetail(WAVERR_BADFORMAT); }).join();
  EXPECT_EQ(elsewhere, "");
  // A successful call on the same thread wipes the earlier detail.
  ASSERT_EQ(waveOutOpen(nullptr, out, &kStereo16, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveLastErrorDetail(WAVERR_BADFORMAT), "");
}

TEST(WaveAudio, ErrorTextsCoverTheKnownCodesAndRefuseUnknownOnes) {
  char text[256];
  for (MMRESULT r : {MMSYSERR_ERROR, MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER, WAVERR_BADFORMAT,
                     WAVERR_STILLPLAYING, WAVERR_UNPREPARED}) {
    EXPECT_EQ(waveOutGetErrorText(r, text, sizeof text), MMSYSERR_NOERROR) << r;
    // Each known code must give a real sentence, not an empty or placeholder string.
    EXPECT_GT(std::strlen(text), 10u) << r;
  }
  // Input and output share the code table; an unknown code gets MMSYSERR_BADERRNUM.
  EXPECT_EQ(waveInGetErrorText(999, text, sizeof text), MMSYSERR_BADERRNUM);
  char small[8];
  // A too-small buffer is not an error: the text is cut to 7 characters plus the terminator.
  EXPECT_EQ(waveOutGetErrorText(MMSYSERR_ERROR, small, sizeof small), MMSYSERR_NOERROR);
  EXPECT_EQ(std::strlen(small), 7u);  // cut, terminated
}

// Played bytes go through the cable and are captured in order, with one done notice
// per header in queue order, for every notice target.
class WaveAudioTargets : public ::testing::TestWithParam<uint32_t> {};

TEST_P(WaveAudioTargets, PlayedHeadersComeBackInOrderAndTheCableDeliversTheirBytes) {
  VirtualCardScope scope(false);
  const uint32_t type = GetParam();
  // Separate sinks keep the playback and capture notices apart for counting.
  NoticeSink outSink(type), inSink(type);
  HWAVEIN hin = nullptr;
  HWAVEOUT hout = nullptr;
  ASSERT_EQ(waveInOpen(&hin, uint32_t(test::VirtualInId()), &kStereo16, inSink.Callback(), inSink.Instance(), type),
            MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutOpen(&hout, uint32_t(test::VirtualOutId()), &kStereo16, outSink.Callback(), outSink.Instance(),
                        type),
            MMSYSERR_NOERROR);
  EXPECT_TRUE(outSink.WaitFor(WOM_OPEN, 1));
  EXPECT_TRUE(inSink.WaitFor(WIM_OPEN, 1));

  // 6 headers × 4000 bytes make 24000 bytes, which is 6000 frames of 4 bytes.
  Headers play(6, 4000), rec(6, 4000);
  const auto pattern = test::RampBytes(24000);
  play.Fill(pattern);
  // Capture is queued and started before any playback is written, and the captured bytes must
  // equal the whole pattern from its first byte.
  for (auto& h : rec.h) {
    ASSERT_EQ(waveInPrepareHeader(hin, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(hin, &h, sizeof h), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(hin), MMSYSERR_NOERROR);
  for (auto& h : play.h) {
    ASSERT_EQ(waveOutPrepareHeader(hout, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(hout, &h, sizeof h), MMSYSERR_NOERROR);
  }
  ASSERT_TRUE(outSink.WaitFor(WOM_DONE, 6));
  ASSERT_TRUE(inSink.WaitFor(WIM_DATA, 6));

  // The done notices must name the headers in the order they were written.
  const auto done = outSink.Headers(WOM_DONE);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(done[i], &play.h[i]);
    EXPECT_TRUE(HeaderFlags(&play.h[i]) & WHDR_DONE);
    EXPECT_FALSE(HeaderFlags(&play.h[i]) & WHDR_INQUEUE);
  }
  std::vector<uint8_t> captured;
  const auto data = inSink.Headers(WIM_DATA);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(data[i], &rec.h[i]);
    EXPECT_EQ(rec.h[i].dwBytesRecorded, 4000u);
    // The record blocks are joined in notice order; matching the pattern proves both the byte
    // content and the block order.
    captured.insert(captured.end(), rec.data[i].begin(), rec.data[i].end());
  }
  EXPECT_EQ(captured, pattern);

  MMTIME t{};
  t.wType = TIME_SAMPLES;
  EXPECT_EQ(waveOutGetPosition(hout, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, 6000u);  // 24000 bytes of 4-byte frames
  t.wType = TIME_BYTES;
  EXPECT_EQ(waveInGetPosition(hin, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.cb, 24000u);

  // Reset hands back the queued record headers, so they can then be unprepared and the device
  // closed.
  EXPECT_EQ(waveInReset(hin), MMSYSERR_NOERROR);
  for (auto& h : rec.h) EXPECT_EQ(waveInUnprepareHeader(hin, &h, sizeof h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(hin), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(hout), MMSYSERR_NOERROR);
  EXPECT_TRUE(outSink.WaitFor(WOM_CLOSE, 1));
  EXPECT_TRUE(inSink.WaitFor(WIM_CLOSE, 1));
  // With the window target, every playback notice must arrive on the test thread itself.
  if (type == CALLBACK_WINDOW) {
    for (auto id : outSink.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

INSTANTIATE_TEST_SUITE_P(AllTargets, WaveAudioTargets,
                         ::testing::Values(CALLBACK_FUNCTION, CALLBACK_WINDOW, CALLBACK_THREAD));

TEST(WaveAudio, ResetReturnsEveryQueuedHeaderAsDoneAndZeroesThePosition) {
  VirtualCardScope scope(true);
  NoticeSink sink(CALLBACK_FUNCTION);
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, uint32_t(test::VirtualOutId()), &kStereo16, sink.Callback(), sink.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Pausing before the writes means no header can finish before the checks below.
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  // Each 8820-byte header is 2205 frames, which is 50 ms.
  Headers play(3, 8820);
  for (auto& w : play.h) {
    waveOutPrepareHeader(h, &w, sizeof w);
    ASSERT_EQ(waveOutWrite(h, &w, sizeof w), MMSYSERR_NOERROR);
  }
  // Close and unprepare are both refused while headers are still queued.
  EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(h, &play.h[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  // 30 ms is enough time for playback to finish something, so a count of zero shows the pause
  // holds.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink.Count(WOM_DONE), 0u);  // paused: nothing plays
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(sink.Count(WOM_DONE), 3u);  // all of them, before reset returns
  for (auto& w : play.h) EXPECT_TRUE(HeaderFlags(&w) & WHDR_DONE);
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  // Reset also brings the played position back to zero.
  waveOutGetPosition(h, &t, sizeof t);
  EXPECT_EQ(t.u.sample, 0u);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// Closed from its own callback (the I/O thread cannot be waited for there): the
// close succeeds, the close notice comes, and the stream's thread frees the stream
// and its device when it ends.
TEST(WaveAudio, ADeviceClosedFromItsOwnCallbackIsFreedByItsThread) {
  VirtualCardScope scope(false);
  // The callback reaches this struct through the instance value and runs on another thread, hence
  // the atomics.
  struct Closer {
    HWAVEOUT h = nullptr;
    std::atomic<int> closes{0};
    // It starts as an error, so a close that never runs shows up as a failure.
    std::atomic<MMRESULT> result{MMSYSERR_ERROR};
  } c;
  // Live streams are counted before opening, to see the new stream appear and later go away.
  const int before = WaveStreamsAlive();
  // The unary + turns the captureless lambda into a plain function pointer, which is what the
  // callback value holds.
  auto proc = +[](void* h, uint32_t msg, uintptr_t inst, uintptr_t, uintptr_t) {
    auto* c = reinterpret_cast<Closer*>(inst);
    // Closing from WOM_DONE happens on the stream's own notice thread, which the close therefore
    // cannot wait for.
    if (msg == WOM_DONE) c->result = waveOutClose(static_cast<HWAVEOUT>(h));
    if (msg == WOM_CLOSE) ++c->closes;
  };
  ASSERT_EQ(waveOutOpen(&c.h, uint32_t(test::VirtualOutId()), &kStereo16, reinterpret_cast<uintptr_t>(proc),
                        reinterpret_cast<uintptr_t>(&c), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  EXPECT_EQ(WaveStreamsAlive(), before + 1);
  Headers play(1, 1764);
  waveOutPrepareHeader(c.h, &play.h[0], sizeof(WAVEHDR));
  ASSERT_EQ(waveOutWrite(c.h, &play.h[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(platform::RunLoopUntil([&] { return c.closes.load() == 1; }, 5s));
  EXPECT_EQ(c.result.load(), MMSYSERR_NOERROR);
  // The count falls back only once the stream's thread has freed the stream after the close.
  ASSERT_TRUE(platform::RunLoopUntil([&] { return WaveStreamsAlive() == before; }, 5s));
}

TEST(WaveAudio, PauseHoldsPlaybackAndRestartReleasesIt) {
  VirtualCardScope scope(true);
  NoticeSink sink(CALLBACK_FUNCTION);
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, uint32_t(test::VirtualOutId()), &kStereo16, sink.Callback(), sink.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Headers play(2, 1764);  // 10 ms each
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  for (auto& w : play.h) {
    waveOutPrepareHeader(h, &w, sizeof w);
    waveOutWrite(h, &w, sizeof w);
  }
  // 50 ms is well past the 20 ms both headers would take if playing.
  std::this_thread::sleep_for(50ms);
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  waveOutGetPosition(h, &t, sizeof t);
  EXPECT_EQ(t.u.sample, 0u);
  EXPECT_EQ(sink.Count(WOM_DONE), 0u);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(sink.WaitFor(WOM_DONE, 2));
  // 2 headers × 1764 bytes / 4 bytes per frame = 882 frames.
  waveOutGetPosition(h, &t, sizeof t);
  EXPECT_EQ(t.u.sample, 882u);  // every frame heard
  // A clean run counts no underruns.
  EXPECT_EQ(waveOutGetXrunCount(h), 0u);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(WaveAudio, AnInjectedUnderrunIsRecoveredCountedAndTheStreamGoesOn) {
  VirtualCardScope scope(true);
  NoticeSink sink(CALLBACK_FUNCTION);
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, uint32_t(test::VirtualOutId()), &kStereo16, sink.Callback(), sink.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // The four headers are queued while paused, so the whole queue is ready when the restart comes.
  Headers play(4, 1764);
  waveOutPause(h);
  for (auto& w : play.h) {
    waveOutPrepareHeader(h, &w, sizeof w);
    waveOutWrite(h, &w, sizeof w);
  }
  // The fault is set before the restart, so it strikes during playback of this queue.
  scope.card.InjectXrun(true);
  waveOutRestart(h);
  ASSERT_TRUE(sink.WaitFor(WOM_DONE, 4));
  // One injected underrun is counted once, and all four headers still finish.
  EXPECT_EQ(waveOutGetXrunCount(h), 1u);
  // Still running: a further header plays.
  ASSERT_EQ(waveOutWrite(h, &play.h[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // The first header is written again while still prepared, which makes five done notices in all.
  EXPECT_TRUE(sink.WaitFor(WOM_DONE, 5));
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(WaveAudio, ALostDeviceReturnsItsHeadersAndFailsLaterCallsButStillCloses) {
  VirtualCardScope scope(true);
  NoticeSink sink(CALLBACK_THREAD);
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, uint32_t(test::VirtualInId()), &kStereo16, sink.Callback(), sink.Instance(),
                       CALLBACK_THREAD),
            MMSYSERR_NOERROR);
  // 44100 × 4 = 176400 bytes per header, one second each, so no header can fill during the 20 ms
  // before the loss.
  Headers rec(3, 44100 * 4);  // a second each: none fills before the loss
  for (auto& w : rec.h) {
    waveInPrepareHeader(h, &w, sizeof w);
    waveInAddBuffer(h, &w, sizeof w);
  }
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(20ms);
  scope.card.LoseDevice(false);
  // The loss hands back all three headers, even though none is full.
  ASSERT_TRUE(sink.WaitFor(WIM_DATA, 3));
  // After the loss, each later call fails with MMSYSERR_NODRIVER, and the detail names that call.
  EXPECT_EQ(waveInAddBuffer(h, &rec.h[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(WaveLastErrorDetail(MMSYSERR_NODRIVER), "waveInAddBuffer: device lost (No such device)");
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  EXPECT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInStart(h), MMSYSERR_NODRIVER);
  EXPECT_EQ(WaveLastErrorDetail(MMSYSERR_NODRIVER), "waveInStart: device lost (No such device)");
  // Reset, unprepare and close still succeed, so the caller can release its headers and its
  // handle.
  EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  for (auto& w : rec.h) EXPECT_EQ(waveInUnprepareHeader(h, &w, sizeof w), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  HWAVEIN again = nullptr;
  // The device stays lost, so a new open fails as well.
  EXPECT_EQ(waveInOpen(&again, uint32_t(test::VirtualInId()), &kStereo16, 0, 0, 0), MMSYSERR_NODRIVER);
}

TEST(WaveAudio, StopReturnsThePartlyFilledBufferAndKeepsTheEmptyOnesQueued) {
  VirtualCardScope scope(false);
  // The generator writes byte 7 into every frame, 4 bytes per frame.
  scope.card.SetInputGenerator([](void* dst, size_t frames, uint64_t, int64_t) { std::memset(dst, 7, frames * 4); });
  scope.card.SetPeriod(100);
  NoticeSink sink(CALLBACK_FUNCTION);
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, uint32_t(test::VirtualInId()), &kStereo16, sink.Callback(), sink.Instance(),
                       CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // 1000 bytes is 250 frames per header.
  Headers rec(2, 1000);
  for (auto& w : rec.h) waveInPrepareHeader(h, &w, sizeof w);
  // One full header, then stop with the second one queued.
  ASSERT_EQ(waveInAddBuffer(h, &rec.h[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(sink.WaitFor(WIM_DATA, 1));
  ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
  // A header added after the stop stays queued and is not filled.
  ASSERT_EQ(waveInAddBuffer(h, &rec.h[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sink.Count(WIM_DATA), 1u);  // stopped: the empty header stays queued
  EXPECT_EQ(rec.h[0].dwBytesRecorded, 1000u);
  // Close is refused while the empty header is still queued.
  EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
  // Reset returns the queued header with 0 bytes recorded, which makes a second WIM_DATA.
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(sink.Count(WIM_DATA), 2u);
  EXPECT_EQ(rec.h[1].dwBytesRecorded, 0u);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST(WaveAudio, InjectedFaultsAndDroppedNoticesAreSeenByTheCaller) {
  VirtualCardScope scope;
  // With a count of 1, each fault hits only the next call by that name.
  scope.card.FailCall("waveOutRestart", MMSYSERR_NOTSUPPORTED, 1);
  scope.card.FailCall("waveOutOpen", MMSYSERR_ALLOCATED, 1);
  // The open notice is swallowed, but the open itself still succeeds.
  scope.card.DropNotice(WOM_OPEN);
  NoticeSink sink(CALLBACK_FUNCTION);
  HWAVEOUT h = nullptr;
  const uint32_t out = uint32_t(test::VirtualOutId());
  // The first open uses up the injected fault; the second open succeeds.
  EXPECT_EQ(waveOutOpen(&h, out, &kStereo16, sink.Callback(), sink.Instance(), CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
  EXPECT_EQ(WaveLastErrorDetail(MMSYSERR_ALLOCATED), "waveOutOpen: fault injected by the virtual back end");
  ASSERT_EQ(waveOutOpen(&h, out, &kStereo16, sink.Callback(), sink.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  EXPECT_EQ(sink.Count(WOM_OPEN), 0u);
  EXPECT_EQ(waveOutRestart(h), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(WaveLastErrorDetail(MMSYSERR_NOTSUPPORTED), "waveOutRestart: fault injected by the virtual back end");
  EXPECT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);  // once only
  // A zeroed header that was never prepared, so the write is refused.
  WAVEHDR unprepared{};
  char byte = 0;
  unprepared.lpData = &byte;
  unprepared.dwBufferLength = 1;
  EXPECT_EQ(waveOutWrite(h, &unprepared, sizeof unprepared), WAVERR_UNPREPARED);
  EXPECT_EQ(WaveLastErrorDetail(WAVERR_UNPREPARED), "waveOutWrite: the header is not prepared");
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(sink.Count(WOM_CLOSE), 1u);
  // After a close, the handle is no longer valid.
  EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(WaveLastErrorDetail(MMSYSERR_INVALHANDLE), "waveOutClose: not an open device");
}

TEST(WaveAudio, TheThreadMessageQueueKeepsOrderDropsWhenFullAndRemovesByNumber) {
  // The queue holds 3 messages.
  TThreadMessageQueue q(3);
  EXPECT_TRUE(q.Post(1, 10));
  EXPECT_TRUE(q.Post(2, 20));
  EXPECT_TRUE(q.Post(1, 30));
  // The queue is already full, so the fourth post is refused, not queued.
  EXPECT_FALSE(q.Post(4));
  // A zero wait returns signaled right away, because messages are waiting.
  EXPECT_EQ(q.Arrived().WaitFor(0), TWaitResult::wrSignaled);
  // Both messages numbered 1 are removed, which leaves only message 2.
  EXPECT_EQ(q.Remove(1), 2u);
  TThreadMessage m;
  ASSERT_TRUE(q.Peek(m));
  EXPECT_EQ(m.msg, 2u);
  EXPECT_EQ(m.wParam, 20u);
  // The first Peek took the only remaining message, so the second finds none.
  EXPECT_FALSE(q.Peek(m));
}

// Fast mode with the capture fed by the generator: nobody reads the cable, so a full
// cable must not hold the player (it did, for good, once 4 MiB had been played). With
// a capture device reading the cable, a full cable does hold it until read.
TEST(WaveAudio, InFastModeAFullCableHoldsThePlayerOnlyWhileACaptureReadsIt) {
  VirtualCardScope scope(false);
  // The cable holds 4 × 1764 = 7056 bytes, which is four 10 ms headers.
  scope.card.SetCableCapacity(4 * 1764);
  scope.card.SetInputGenerator([](void* dst, size_t frames, uint64_t, int64_t) { std::memset(dst, 0, frames * 4); });
  HWAVEIN in = nullptr;
  // Capture is opened with no callback and never started; only the generator feeds it.
  ASSERT_EQ(waveInOpen(&in, uint32_t(test::VirtualInId()), &kStereo16, 0, 0, 0), MMSYSERR_NOERROR);
  NoticeSink sink(CALLBACK_FUNCTION);
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, uint32_t(test::VirtualOutId()), &kStereo16, sink.Callback(), sink.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Headers play(12, 1764);  // three times what the cable holds
  for (auto& w : play.h) {
    waveOutPrepareHeader(out, &w, sizeof w);
    waveOutWrite(out, &w, sizeof w);
  }
  // All 12 headers finish even though the cable holds only four.
  EXPECT_TRUE(sink.WaitFor(WOM_DONE, 12));
  EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);

  // A capture device that reads the cable, but does not: the player waits.
  scope.card.SetInputGenerator(nullptr);
  // This time capture does read the cable, but no buffers are added and it is never started.
  ASSERT_EQ(waveInOpen(&in, uint32_t(test::VirtualInId()), &kStereo16, 0, 0, 0), MMSYSERR_NOERROR);
  NoticeSink held(CALLBACK_FUNCTION);
  ASSERT_EQ(waveOutOpen(&out, uint32_t(test::VirtualOutId()), &kStereo16, held.Callback(), held.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Headers more(12, 1764);
  for (auto& w : more.h) {
    waveOutPrepareHeader(out, &w, sizeof w);
    waveOutWrite(out, &w, sizeof w);
  }
  // Within the short wait, not all 12 headers can finish.
  EXPECT_FALSE(held.WaitFor(WOM_DONE, 12, 300));
  // At most a cable's worth, four headers, can play before the player is held.
  EXPECT_LE(held.Count(WOM_DONE), 4u);
  // Reset frees the held player, so the close can succeed.
  EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace kelvara
