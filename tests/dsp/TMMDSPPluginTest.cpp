// The plug-in host element, with the test plug-ins of extlibs/testplugins (which
// invert every sample they get) and with the real dsp_enh.

#include "dsp/TMMDSPPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "support/TestPlugIns.h"
#include "platform/Dispatcher.h"
#include "support/ChainFixtures.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::CollectingSink;
using test::MemorySource;
using Bytes = std::vector<uint8_t>;

using Resident = test::ResidentTestPlugIn;

// Inverting both bytes of a 16-bit sample inverts the whole sample, so a bytewise NOT gives
// exactly what the test plug-ins output.
Bytes Inverted(Bytes b) {
  for (auto& v : b) v = static_cast<uint8_t>(~v);
  return b;
}

// Copies n bytes starting at from, and the caller must keep from + n within b.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// A driver's buffer block: header and data in one piece.
struct Block {
  // The header is placement-constructed at the start of mem, and lpData points just past
  // kChainHeaderSize bytes. Header and data therefore share one allocation, which must not be
  // resized while h is in use.
  explicit Block(uint32_t size) : mem(kChainHeaderSize + size) {
    h = new (mem.data()) ChainBufferHeader{};
    h->lpData = reinterpret_cast<char*>(mem.data() + kChainHeaderSize);
    h->dwBufferLength = size;
  }
  // Returns only the dwBytesRecorded bytes the last step wrote, so a zero-length result shows up
  // as an empty vector.
  Bytes Data() const { return Bytes(h->lpData, h->lpData + h->dwBytesRecorded); }
  // Expects b.size() to be no larger than the size given to the constructor.
  void Fill(const Bytes& b) {
    std::memcpy(h->lpData, b.data(), b.size());
    h->dwBytesRecorded = static_cast<uint32_t>(b.size());
  }
  std::vector<unsigned char> mem;
  ChainBufferHeader* h;
};

// source -> plug-in -> sink, 16-bit stereo 44100 Hz, buffer size 4096, opened.
struct Chain {
  static constexpr int kBuffer = 4096;
  MemorySource source;
  TMMDSPPlugin plugin;
  CollectingSink sink;
  int window = 0;
  explicit Chain(const char* dll, int module = 0, size_t bytes = 64 * 1024) {
    source.SetData(test::RampBytes(bytes));
    WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    source.SetWaveFormat(&f);
    plugin.SetInput(&source);
    plugin.SetOutput(&sink);
    plugin.SetBufferSize(kBuffer);
    plugin.SetParentWindow(&window);
    // With dll set, the library is loaded and opened and the module is selected, but it is not
    // initialised, so tests that need processing call InitPlugIn themselves. With null, the host
    // stays unloaded.
    if (dll) {
      EXPECT_TRUE(plugin.LoadPlugIn(dll));
      plugin.OpenPlugIn();
      plugin.SelectModule(module);
    }
  }
  void Open() {
    // Tells source, host and sink that the stream is open, in chain order.
    source.NotifyOpened();
    plugin.NotifyOpened();
    sink.NotifyOpened();
  }
  // Pulls one buffer of n bytes through the plug-in.
  Bytes Pull(uint32_t n, bool& more) {
    Block b(n);
    // more is cleared first, so a call that never sets it reads as the end of the data.
    more = false;
    plugin.BufferLoad(b.h, more);
    return b.Data();
  }
};

template <class F>
void ExpectPluginError(F&& f, const char* text) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << text;
  } catch (const EMMDSPPluginError& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

TEST(TMMDSPPlugin, AcceptsNoFormatOrSixteenBitPcmOnly) {
  TMMDSPPlugin p;
  WAVEFORMATEX ok = MakePcmFormat(16, 2, 44100);
  p.SetWaveFormat(&ok);
  WAVEFORMATEX eight = MakePcmFormat(8, 2, 44100);
  // 8-bit samples and three channels are both refused with the same message, and a refused format
  // leaves the previous one in place. A null format is accepted.
  ExpectPluginError([&] { p.SetWaveFormat(&eight); }, "Invalid WaveFormat");
  EXPECT_EQ(p.WaveFormat()->wBitsPerSample, 16);  // the old format stays
  WAVEFORMATEX odd = MakePcmFormat(16, 3, 44100);
  ExpectPluginError([&] { p.SetWaveFormat(&odd); }, "Invalid WaveFormat");
  p.SetWaveFormat(nullptr);
  EXPECT_EQ(p.WaveFormat(), nullptr);
  EXPECT_TRUE(p.Enabled());  // the published default
  EXPECT_EQ(p.SelectedModule(), 0);
}

TEST(TMMDSPPlugin, StartUpSequenceInitialisesTheModuleForTheOwningWindow) {
  Resident lib("dsp_test_b.dll");
  Chain c("dsp_test_b.dll");
  EXPECT_TRUE(c.plugin.IsLoaded());
  EXPECT_FALSE(c.plugin.IsInitialized());
  // The module's init is called from InitPlugIn, not from loading or selecting, and receives the
  // host's parent window pointer. The host stores the library file name in upper case.
  c.plugin.InitPlugIn();
  c.plugin.SetEnabled(true);
  EXPECT_TRUE(c.plugin.IsInitialized());
  EXPECT_EQ(lib.stats->init[0], 1);
  EXPECT_EQ(lib.stats->lastParent, &c.window);
  EXPECT_EQ(c.plugin.PlugIn()->FileName, "DSP_TEST_B.DLL");
}

TEST(TMMDSPPlugin, AMissingLibraryIsNotLoaded) {
  TMMDSPPlugin p;
  // Neither file loads. With no library, module selection throws, while OpenPlugIn and InitPlugIn
  // return without effect.
  EXPECT_FALSE(p.LoadPlugIn("dsp_mfx2.dll"));
  EXPECT_FALSE(p.IsLoaded());
  EXPECT_FALSE(p.LoadPlugIn("dsp_test_v15.dll"));
  ExpectPluginError([&] { p.SelectModule(0); }, "Invalid Module index");
  p.OpenPlugIn();  // nothing loaded: nothing to open
  p.InitPlugIn();
  EXPECT_FALSE(p.IsInitialized());
}

TEST(TMMDSPPlugin, SelectingModuleCountIsAnInvalidModuleIndex) {
  Chain c("dsp_test_b.dll");
  int count = c.plugin.PlugIn()->Count;
  // Valid indices run from 0 to Count - 1, and a refused index keeps the previous selection.
  c.plugin.SelectModule(count - 1);
  EXPECT_EQ(c.plugin.SelectedModule(), count - 1);
  ExpectPluginError([&] { c.plugin.SelectModule(count); }, "Invalid Module index");
  ExpectPluginError([&] { c.plugin.SelectModule(-1); }, "Invalid Module index");
  EXPECT_EQ(c.plugin.SelectedModule(), count - 1);
}

TEST(TMMDSPPlugin, OnlyTheFirstHundredModulesCanBeSelected) {
  Chain c("dsp_test_many.dll");
  EXPECT_EQ(c.plugin.PlugIn()->Count, 100);
  // This library reports 100 modules, so 99 is the last index that can be selected and 100 is
  // refused.
  c.plugin.SelectModule(99);
  ExpectPluginError([&] { c.plugin.SelectModule(100); }, "Invalid Module index");
}

TEST(TMMDSPPlugin, FailingInitOrRestartRaisesItsMessage) {
  {
    // InitPlugIn calls both the module's init and its restart, and a nonzero answer from either
    // one raises its own message.
    Chain c("dsp_test_b.dll", 1);  // Init answers 1
    ExpectPluginError([&] { c.plugin.InitPlugIn(); }, "Unable to initialise Module");
  }
  {
    Chain c("dsp_test_a.dll", 1);  // Restart answers 1
    ExpectPluginError([&] { c.plugin.InitPlugIn(); }, "Unable to restart Module");
  }
}

TEST(TMMDSPPlugin, ALibraryThatVanishedAfterListingCannotBeOpened) {
  test::ScratchFolder dir;
  std::string copy = dir.File("gone.so");
  std::filesystem::copy_file(std::string(KELVARA_BIN_DIR) + "/dsp_test_b.so", copy);
  TMMDSPPlugin p;
  ASSERT_TRUE(p.LoadPlugIn(copy));
  // LoadPlugIn succeeds on the copy. Once the file is deleted, OpenPlugIn throws and leaves the
  // library marked not open with a null handle.
  std::filesystem::remove(copy);
  ExpectPluginError([&] { p.OpenPlugIn(); }, "Unable to open Module");
  EXPECT_FALSE(p.PlugIn()->LibraryOpen);
  EXPECT_EQ(p.PlugIn()->Handle, nullptr);
}

TEST(TMMDSPPlugin, PushedBuffersAreProcessedInPlaceAndPassedOn) {
  Chain c("dsp_test_b.dll");
  c.Open();
  c.plugin.InitPlugIn();
  Bytes data = test::RampBytes(4096);
  Block b(4096);
  b.Fill(data);
  // BufferReady processes the block in place and passes those same bytes on to the sink.
  c.plugin.BufferReady(b.h);
  EXPECT_EQ(c.sink.Bytes(), Inverted(data));
}

TEST(TMMDSPPlugin, ADisabledHostPassesBuffersUnchangedWithoutCallingTheModule) {
  Resident lib("dsp_test_b.dll");
  Chain c("dsp_test_b.dll");
  c.Open();
  c.plugin.InitPlugIn();
  // While disabled, the pushed path and the pulled path both pass data unchanged and the module's
  // modify routine is never called. The source still has bytes left, so more stays true.
  c.plugin.SetEnabled(false);
  Bytes data = test::RampBytes(4096);
  Block b(4096);
  b.Fill(data);
  c.plugin.BufferReady(b.h);
  bool more = false;
  Bytes pulled = c.Pull(4096, more);
  EXPECT_EQ(c.sink.Bytes(), data);
  EXPECT_EQ(pulled, test::RampBytes(4096));
  EXPECT_TRUE(more);
  EXPECT_EQ(lib.stats->modify[0], 0);
}

TEST(TMMDSPPlugin, AHalfFramesModuleShortensThePushedBufferToHalfItsBytes) {
  Chain c("dsp_test_half.dll");
  c.Open();
  c.plugin.InitPlugIn();
  Bytes data = test::RampBytes(4096);
  Block b(4096);
  b.Fill(data);
  // The module reports half the frames, so the host pushes 2048 bytes: the first half of the
  // input, inverted.
  c.plugin.BufferReady(b.h);
  EXPECT_EQ(c.sink.Pushes(), (std::vector<uint32_t>{2048}));
  EXPECT_EQ(c.sink.Bytes(), Inverted(Slice(data, 0, 2048)));
}

TEST(TMMDSPPlugin, AHalfFramesModuleStillFillsThePulledBufferCompletelyFromFurtherInput) {
  Chain c("dsp_test_half.dll");
  c.Open();
  c.plugin.InitPlugIn();
  const Bytes source = test::RampBytes(64 * 1024);
  bool more = false;
  // A pull keeps fetching 4096-byte buffers from the source until the caller's 4096 bytes are
  // full. Here that takes two fetches, each contributing its first 2048 bytes.
  Bytes got = c.Pull(4096, more);
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_TRUE(more);
  // Each fetch of 4096 bytes yields its first half, inverted.
  Bytes expected = Inverted(Slice(source, 0, 2048));
  Bytes second = Inverted(Slice(source, 4096, 2048));
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(got, expected);
}

TEST(TMMDSPPlugin, PullingDeliversTheWholeProcessedStreamAndEndsWithNoMore) {
  Chain c("dsp_test_b.dll", 0, 10000);
  c.Open();
  c.plugin.InitPlugIn();
  Bytes all;
  bool more = true;
  int pulls = 0;
  // 10000 bytes in 3000-byte pulls need at least four pulls. The cap of ten keeps the loop finite
  // if more is never cleared.
  while (more && pulls++ < 10) {
    Bytes got = c.Pull(3000, more);
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_FALSE(more);
  EXPECT_EQ(all, Inverted(test::RampBytes(10000)));
  // Once the stream is exhausted, further pulls return nothing and leave more false.
  Bytes after = c.Pull(3000, more);
  EXPECT_TRUE(after.empty());
  EXPECT_FALSE(more);
}

TEST(TMMDSPPlugin, AFaultInsideTheModuleGivesEmptyBuffersWithoutHanging) {
  // The 1 MB source rules out empty results caused by running out of data. A fault in the module
  // yields a zero-length push and an empty pull, and the test returning at all shows that neither
  // call blocks.
  Chain c("dsp_test_fault.dll", 0, 1 << 20);
  c.Open();
  c.plugin.InitPlugIn();
  Block b(4096);
  b.Fill(test::RampBytes(4096));
  c.plugin.BufferReady(b.h);
  EXPECT_EQ(c.sink.Pushes(), (std::vector<uint32_t>{0}));
  bool more = false;
  EXPECT_TRUE(c.Pull(4096, more).empty());
}

TEST(TMMDSPPlugin, AModuleThatIsNotInitialisedGivesEmptyBuffers) {
  Chain c("dsp_test_b.dll");
  c.Open();
  Block b(4096);
  b.Fill(test::RampBytes(4096));
  // Without InitPlugIn, the host pushes a zero-length buffer rather than the unprocessed input.
  c.plugin.BufferReady(b.h);
  EXPECT_EQ(c.sink.Pushes(), (std::vector<uint32_t>{0}));
}

TEST(TMMDSPPlugin, LoadingASecondLibraryQuitsTheModuleOfTheFirst) {
  Resident first("dsp_test_b.dll");
  Chain c("dsp_test_b.dll");
  c.plugin.InitPlugIn();
  // Loading another library calls quit once on the previously initialised module and leaves the
  // host uninitialised.
  ASSERT_TRUE(c.plugin.LoadPlugIn("dsp_test_a.dll"));
  EXPECT_EQ(first.stats->quit[0], 1);
  EXPECT_EQ(c.plugin.PlugIn()->FileName, "DSP_TEST_A.DLL");
  EXPECT_FALSE(c.plugin.IsInitialized());
}

TEST(TMMDSPPlugin, QuitFreeAndDestructionEachQuitTheModuleOnce) {
  Resident lib("dsp_test_b.dll");
  {
    Chain c("dsp_test_b.dll");
    c.plugin.InitPlugIn();
    c.plugin.QuitPlugIn();
    EXPECT_EQ(lib.stats->quit[0], 1);
    // After an explicit quit, freeing does not quit again. The later reload and init are quit once
    // more by destruction, which brings the count to 2.
    c.plugin.FreePlugIn();  // already quit
    EXPECT_EQ(lib.stats->quit[0], 1);
    EXPECT_FALSE(c.plugin.IsLoaded());
    ASSERT_TRUE(c.plugin.LoadPlugIn("dsp_test_b.dll"));
    c.plugin.OpenPlugIn();
    c.plugin.InitPlugIn();
  }
  EXPECT_EQ(lib.stats->quit[0], 2);
}

TEST(TMMDSPPlugin, ConfigCallsTheModulesDialogRoutine) {
  Resident lib("dsp_test_b.dll");
  Chain c("dsp_test_b.dll");
  // ConfigPlugIn calls the module's configuration routine once, without InitPlugIn having run.
  c.plugin.ConfigPlugIn();
  EXPECT_EQ(lib.stats->config[0], 1);
}

TEST(TMMDSPPlugin, EachStartRestartsTheModuleOnceAndSoDoesAReset) {
  Resident lib("dsp_test_a.dll");
  Chain c("dsp_test_a.dll");
  c.Open();
  c.plugin.InitPlugIn();
  EXPECT_EQ(lib.stats->restart[0], 1);
  c.plugin.NotifyStarted();
  // InitPlugIn restarts the module once. Of two starts in a row only one restarts it, so the count
  // rises by one.
  c.plugin.NotifyStarted();
  EXPECT_EQ(lib.stats->restart[0], 2);
  c.plugin.NotifyStopped();
  c.plugin.NotifyStarted();
  EXPECT_EQ(lib.stats->restart[0], 3);
  c.plugin.NotifyReset();
  // Stopping and then starting restarts the module again, and so does a reset.
  EXPECT_EQ(lib.stats->restart[0], 4);
  EXPECT_EQ(lib.stats->aRate, 44100);
  EXPECT_EQ(lib.stats->aChannels, 2);
  // The module is told 1024 frames per buffer: 4096 bytes divided by 2 channels times 2 bytes.
  EXPECT_EQ(lib.stats->aFrames, 1024);
}

TEST(TMMDSPPlugin, RestartDropsWhatIsLeftInThePullBuffer) {
  Chain c("dsp_test_b.dll");
  c.Open();
  c.plugin.InitPlugIn();
  const Bytes source = test::RampBytes(64 * 1024);
  bool more = false;
  EXPECT_EQ(c.Pull(1000, more), Inverted(Slice(source, 0, 1000)));
  // The first pull fetched 4096 bytes and returned 1000 of them, keeping 3096. RestartPlugIn
  // discards those, so the next pull starts a fresh fetch.
  c.plugin.RestartPlugIn();
  // The 3096 bytes left from the first fetch are gone; the next fetch follows.
  EXPECT_EQ(c.Pull(1000, more), Inverted(Slice(source, 4096, 1000)));
}

TEST(TMMDSPPlugin, EveryRefillStartsFromTheDefaultFloatingPointSettings) {
  Chain c("dsp_test_b.dll");
  c.Open();
  c.plugin.InitPlugIn();
  int seen = -1;
  // The source callback records the rounding mode in force during the refill. The host must have
  // reset it to round-to-nearest before asking for data.
  c.source.OnBufferLoad = [&](TMMDSPComponent*, PWaveHdr, bool&) { seen = std::fegetround(); };
  std::fesetround(FE_UPWARD);  // as a module might leave it
  bool more = false;
  c.Pull(1000, more);
  // Restored before the check, so that a failure does not carry upward rounding into later tests.
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(seen, FE_TONEAREST);
}

TEST(TMMDSPPlugin, TheLoopFieldsTravelBetweenTheCallersHeaderAndThePullBuffer) {
  Chain c("dsp_test_b.dll");
  c.Open();
  c.plugin.InitPlugIn();
  ChainBufferHeader seen{};
  // The callback behaves like a source that wrapped: it records the loop fields the host copied
  // in, then writes back one fewer loop left and a looped flag.
  c.source.OnBufferLoad = [&](TMMDSPComponent*, PWaveHdr h, bool&) {
    seen = *Ext(h);
    Ext(h)->loopsLeft = seen.loopsLeft - 1;  // the source wrapped here
    Ext(h)->loopedHere = -1;
  };
  Block b(4096);
  b.h->loopEnabled = -1;
  b.h->loopCount = 3;
  b.h->loopsLeft = 3;
  bool more = false;
  // The host copies the caller's loop fields into its pull buffer's header before the refill and
  // copies the source's changes back afterwards, so the caller sees 2 loops left.
  c.plugin.BufferLoad(b.h, more);
  EXPECT_EQ(seen.loopEnabled, -1);
  EXPECT_EQ(seen.loopCount, 3u);
  EXPECT_EQ(seen.loopsLeft, 3);
  EXPECT_EQ(b.h->loopsLeft, 2);
  EXPECT_EQ(b.h->loopedHere, -1);
}

TEST(TMMDSPPlugin, ClosingFreesThePullBufferAndPassesBuffersOnUnchanged) {
  Chain c("dsp_test_b.dll");
  c.Open();
  c.plugin.InitPlugIn();
  c.plugin.NotifyClosed();
  EXPECT_FALSE(c.plugin.Opened());
  Block b(4096);
  b.Fill(test::RampBytes(4096));
  // After NotifyClosed the host reports itself not opened and passes pushed buffers through
  // unprocessed, even though the module is initialised.
  c.plugin.BufferReady(b.h);
  EXPECT_EQ(c.sink.Bytes(), test::RampBytes(4096));
}

// The main thread reloads the library while the trigger's thread pushes buffers
// through the host: the lock keeps the module from going away under a buffer, and
// no buffer passes unprocessed while the host is enabled.
TEST(TMMDSPPlugin, ReloadingWhileTheAudioRunsNeverLetsABufferThroughUnprocessed) {
  MemorySource source;
  source.SetData(test::RampBytes(8 << 20));
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  TMMTrigger trigger;
  TMMDSPPlugin plugin;
  CollectingSink sink;
  trigger.SetInput(&source);
  trigger.SetOutput(&plugin);
  plugin.SetOutput(&sink);
  trigger.SetBufferSize(4096);
  std::atomic<bool> stopped{false};
  // OnStop runs when the trigger stops, whether the data ran out or Stop was called. It closes the
  // trigger and sets the flag the main thread waits on.
  trigger.OnStop = [&](TMMDSPComponent*) {
    stopped = true;
    trigger.Close();
  };
  ASSERT_TRUE(plugin.LoadPlugIn("dsp_test_b.dll"));
  plugin.OpenPlugIn();
  plugin.InitPlugIn();
  trigger.Start();
  // Each round quits, reloads, reopens, reselects and reinitialises the module while buffers keep
  // arriving, then lets the run loop work for 2 ms.
  for (int i = 0; i < 20 && !stopped; ++i) {
    plugin.QuitPlugIn();
    ASSERT_TRUE(plugin.LoadPlugIn("dsp_test_b.dll"));
    plugin.OpenPlugIn();
    plugin.SelectModule(0);
    plugin.InitPlugIn();
    platform::RunLoopFor(2ms);
  }
  // If the input did not end during the rounds, the trigger is stopped here. Either way, the main
  // thread then waits up to 20 s for OnStop.
  if (!stopped) trigger.Stop();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return stopped.load(); }, 20s));
  Bytes out = sink.Bytes();
  ASSERT_FALSE(out.empty());
  // The ramp holds bytes 0..250; inverted, every byte is at least 5.
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](uint8_t b) { return b < 5; }), 0);
}

// The batch chain of the program: file source -> trigger -> plug-in -> sink, run by
// the trigger's worker thread, with the real enhancer at its start-up settings.
TEST(TMMDSPPlugin, TheEnhancerProcessesAStreamDrivenByTheTrigger) {
  test::ScratchFolder config;
  // Pointing XDG_CONFIG_HOME at an empty scratch folder keeps settings from the user's own
  // configuration out of the run.
  test::ScopedEnv env("XDG_CONFIG_HOME", config.Path());
  MemorySource source;
  std::vector<int16_t> tone(44100 * 2);
  // One second of 16-bit stereo: 88200 samples of a sine with peak 20000, copied out as raw bytes.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(20000 * std::sin(i * 0.01));
  Bytes data(tone.size() * 2);
  std::memcpy(data.data(), tone.data(), data.size());
  source.SetData(data);
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  TMMTrigger trigger;
  TMMDSPPlugin plugin;
  CollectingSink sink;
  trigger.SetInput(&source);
  trigger.SetOutput(&plugin);
  plugin.SetOutput(&sink);
  trigger.SetBufferSize(8192);
  std::atomic<bool> stopped{false};
  trigger.OnStop = [&](TMMDSPComponent*) {
    stopped = true;
    trigger.Close();
  };
  ASSERT_TRUE(plugin.LoadPlugIn("dsp_enh.dll"));
  plugin.OpenPlugIn();
  plugin.SelectModule(0);
  plugin.InitPlugIn();
  EXPECT_EQ(plugin.PlugIn()->Modules[0].Description, "Compressor/Limiter/Enhancer");
  trigger.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return stopped.load(); }, 10s));
  Bytes out = sink.Bytes();
  // The output must have the input's length but differ from it, with its peak above 10000 and
  // below full scale, 32767.
  ASSERT_EQ(out.size(), data.size());
  EXPECT_NE(out, data);
  int peak = 0;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, &out[i], 2);
    peak = std::max(peak, std::abs(int(s)));
  }
  EXPECT_GT(peak, 10000);
  EXPECT_LT(peak, 32767);
  plugin.QuitPlugIn();
}

// The host's delay is what its module tells through the library's delay query, for
// the chain's format, while the module can process; a library without the query (the
// test plug-ins, of either layout) delays by nothing.
TEST(TMMDSPPlugin, ReportsTheDelayItsModuleTellsAndNoneWithoutTheQuery) {
  for (const char* dll : {"dsp_test_a.dll", "dsp_test_b.dll"}) {
    SCOPED_TRACE(dll);
    Chain c(dll);
    c.plugin.InitPlugIn();
    ASSERT_TRUE(c.plugin.IsInitialized());
    // Neither test library exports the delay query, so the host reports 0 frames even when the
    // module is initialised.
    EXPECT_EQ(c.plugin.PlugIn()->GetDelayFrames, nullptr);
    EXPECT_EQ(c.plugin.DelayFrames(), 0);
  }

  test::ScratchFolder config;
  test::ScopedEnv env("XDG_CONFIG_HOME", config.Path());
  TMMDSPPlugin p;
  EXPECT_EQ(p.DelayFrames(), 0);  // nothing loaded
  ASSERT_TRUE(p.LoadPlugIn("dsp_enh.dll"));
  p.OpenPlugIn();
  p.SelectModule(0);
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  p.SetWaveFormat(&f);
  ASSERT_NE(p.PlugIn()->GetDelayFrames, nullptr);
  // The delay is 0 with nothing loaded, and also before initialisation even though the query
  // exists.
  EXPECT_EQ(p.DelayFrames(), 0);  // not initialised: nothing comes through
  p.InitPlugIn();
  // The enhancer's limiter looks 1.5 ms ahead (4 frames at least): output frame n
  // carries input frame n - (look-ahead - 1). It processes mono and stereo only.
  struct Case {
    int channels;
    uint32_t rate;
    int delay;
  } cases[] = {{1, 4000, 5}, {2, 8000, 11}, {2, 22050, 32}, {1, 44100, 65}, {2, 48000, 71}, {2, 100000, 149},
               {4, 44100, 0}};
  // For example, 48000 Hz gives a 1.5 ms look-ahead of 72 frames, so the output is 71 frames late.
  // Four channels are not processed, so that case reports 0.
  for (const Case& c : cases) {
    f = MakePcmFormat(16, c.channels, c.rate);
    p.SetWaveFormat(&f);
    EXPECT_EQ(p.DelayFrames(), c.delay) << c.channels << " channels at " << c.rate << " Hz";
  }
  f = MakePcmFormat(16, 2, 44100);
  p.SetWaveFormat(&f);
  ASSERT_EQ(p.DelayFrames(), 65);
  // Disabling the host, clearing the format, quitting and freeing each bring the reported delay
  // back to 0.
  p.SetEnabled(false);  // buffers pass unchanged
  EXPECT_EQ(p.DelayFrames(), 0);
  p.SetEnabled(true);
  p.SetWaveFormat(nullptr);
  EXPECT_EQ(p.DelayFrames(), 0);
  p.SetWaveFormat(&f);
  p.QuitPlugIn();
  EXPECT_EQ(p.DelayFrames(), 0);
  p.FreePlugIn();
  EXPECT_EQ(p.DelayFrames(), 0);
}

}  // namespace
}  // namespace kelvara
