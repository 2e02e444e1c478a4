// The MPEG binding: loading the decoder library, TMMMpeg and the TMMMPEGFile element.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/MMUtils.h"
#include "files/MPEGLibrary.h"
#include "files/TMMMPEGFile.h"
#include "files/TMMMpeg.h"
#include "platform/MessageBox.h"
#include "support/Mp3Fixtures.h"
#include "support/ScratchFolder.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using test::EncodeMp3;
using test::Mp3Bytes;

// One recorded message box: its text, dialog type and button set.
struct Box {
  std::string text;
  platform::TMsgDlgType type;
  platform::TMsgDlgButtons buttons;
};

// Records every message box shown while it lives.
class Boxes {
public:
  // Installs a handler that records each box and answers mrOk, and keeps the previous handler so
  // the destructor can put it back.
  Boxes() {
    previous_ = platform::SetMessageBoxHandler(
        [this](const std::string& text, const std::string&, platform::TMsgDlgType t, platform::TMsgDlgButtons b) {
          // The lock is the same one Shown takes, so a box recorded while a test reads the list
          // does not race with the copy.
          std::lock_guard<std::mutex> lock(m_);
          shown_.push_back({text, t, b});
          return platform::mrOk;
        });
  }
  ~Boxes() { platform::SetMessageBoxHandler(previous_); }
  std::vector<Box> Shown() {
    std::lock_guard<std::mutex> lock(m_);
    // Returns a copy taken under the lock, so the caller can inspect it without holding m_.
    return shown_;
  }

private:
  std::mutex m_;
  std::vector<Box> shown_;
  platform::TMessageBoxHandler previous_;
};

class TMMMpegTest : public ::testing::Test {
protected:
  std::string Write(const std::string& name, const Mp3Bytes& bytes) {
    std::string path = dir_.File(name);
    EXPECT_TRUE(test::WriteFileBytes(path, bytes));
    return path;
  }
  // Two seconds of a 44100 Hz tone, stereo unless mono is asked for.
  std::string ToneFile(const std::string& name, int channels = 2, int frames = 88200) {
    // Encodes a 440 Hz tone at half amplitude; the default 88200 frames at 44100 Hz are two
    // seconds.
    return Write(name, EncodeMp3(test::SineSamples(440, 44100, frames, channels, 0.5), channels, 44100));
  }
  test::ScratchFolder dir_;
  // Lives for each whole test, so any message box shown during a test is recorded, and tests can
  // check that none appeared.
  Boxes boxes_;
};

// A chain buffer block of the given capacity.
struct Block {
  // The header and the sample area share one vector: the header comes first and lpData points just
  // past it. Because h points into bytes, a copy of a Block would still point at the original's
  // storage.
  explicit Block(uint32_t size) : bytes(kChainHeaderSize + size) {
    h = reinterpret_cast<ChainBufferHeader*>(bytes.data());
    h->lpData = reinterpret_cast<char*>(bytes.data() + kChainHeaderSize);
    h->dwBufferLength = size;
  }
  // Clears only the recorded count and the loop mark before a pull; loop settings a test put in
  // the header are kept across pulls.
  PWaveHdr Prepare() {
    h->dwBytesRecorded = 0;
    h->loopedHere = 0;
    return h;
  }
  std::vector<uint8_t> bytes;
  ChainBufferHeader* h;
};

struct PullResult {
  std::vector<uint8_t> data;
  int pulls = 0;
  int loopedBuffers = 0;
  bool ended = false;
};

// Pulls until the element reports no more buffers (bounded, so a source that never
// ends fails instead of hanging).
PullResult PullAll(TMMMPEGFile& e, uint32_t size = 8192, Block* block = nullptr) {
  // A caller-supplied block is used when given, so its loop fields persist; otherwise a fresh
  // block of the requested size is used.
  Block own(size);
  Block& b = block ? *block : own;
  PullResult r;
  // Stops after 100000 pulls with ended left false, so a source that never reports the end fails
  // the test rather than hanging it.
  for (; r.pulls < 100000; ) {
    bool more = false;
    PWaveHdr h = b.Prepare();
    e.BufferLoad(h, more);
    ++r.pulls;
    r.data.insert(r.data.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    // Counts the pulls in which the element marked a wrap back to the start.
    if (b.h->loopedHere) ++r.loopedBuffers;
    if (!more) {
      r.ended = true;
      return r;
    }
  }
  return r;
}

void OpenAndStart(TMMMPEGFile& e) {
  e.NotifyOpened();
  e.NotifyStarted();
}

TEST_F(TMMMpegTest, TheLibraryLoadsFromTheProgramFolder) {
  const TMpegLibrary* lib = MpegLibrary();
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(lib->loaded);
  // The loaded library must report a version of at least 25, and loading it must not show any
  // message box.
  EXPECT_GE(lib->mpeg_Version(), 25);
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(TMMMpegTest, AMissingOrTooOldLibraryIsRefusedWithItsMessageBox) {
  struct Case {
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {dir_.File("nothing_here.so"), "Unable to load MMMPEG32.DLL"},
      {std::string(KELVARA_BIN_DIR) + "/mmmpeg32_v24.so", "Invalid Mpeg Decoder DLL version"},
  };
  for (const auto& c : cases) {
    Boxes boxes;
    TMpegLibrary lib;
    // Each case must fail, leave the library unloaded with no module handle, and show exactly one
    // error box with an OK button and the case's text.
    EXPECT_FALSE(LoadMpegLibrary(lib, c.file));
    EXPECT_FALSE(lib.loaded);
    EXPECT_EQ(lib.module, nullptr) << "unloaded again";
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.message);
    EXPECT_EQ(shown[0].type, platform::mtError);
    EXPECT_EQ(shown[0].buttons, platform::mbOK);
    // Every new need tries again and tells again.
    EXPECT_FALSE(LoadMpegLibrary(lib, c.file));
    EXPECT_EQ(boxes.Shown().size(), 2u);
  }
}

TEST_F(TMMMpegTest, GenreNamesDifferFromTheTagListInFourPlacesAndStopAt125) {
  struct Case {
    int index;
    const char* name;
  };
  // The valid range ends at index 125; 126, 147 and -1 give an empty name.
  for (Case c : {Case{0, "Blues"}, Case{40, "Alt. Rock"}, Case{67, "Psychadelic"}, Case{84, "Fusion"},
                 Case{123, "A capella"}, Case{125, "Dance Hall"}, Case{126, ""}, Case{147, ""}, Case{-1, ""}})
    EXPECT_EQ(MpegGenreName(c.index), c.name) << c.index;
}

TEST_F(TMMMpegTest, PropertiesComeFromTheFileInformation) {
  TMMMpeg m;
  // An empty TMMMpeg reports version v1 with layer, rate and time all zero, and no PCM format.
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.Version(), v1);
  EXPECT_EQ(m.Layer(), 0);
  EXPECT_EQ(m.SampleRate(), 0);
  EXPECT_EQ(m.Time(), 0);
  EXPECT_EQ(m.PcmFormat(), nullptr);
  std::string file = ToneFile("props.mp3");
  m.SetFileName(file);
  EXPECT_FALSE(m.IsEmpty());
  EXPECT_EQ(m.FileName(), file);
  EXPECT_EQ(m.Version(), v1);
  EXPECT_EQ(m.Layer(), 3);
  EXPECT_EQ(m.Mode(), smJointStereo);
  EXPECT_EQ(m.SampleRate(), 44100);
  EXPECT_EQ(m.BitRate(), 128);
  EXPECT_EQ(m.Time(), 2000);
  // 1152 samples per frame at 44100 Hz give 1152 / 44100 × 1000 ≈ 26.12 ms.
  EXPECT_NEAR(m.FrameDuration(), 26.12, 0.01);
  // Two seconds of audio need at least 2000 / 26.12 ≈ 76.6 frames.
  EXPECT_GE(m.Frames(), 2000 / 26.12);
  const WAVEFORMATEX* f = m.PcmFormat();
  ASSERT_NE(f, nullptr);
  const WAVEFORMATEX expected = MakePcmFormat(16, 2, 44100);
  EXPECT_TRUE(SameWaveFormat(f, &expected));
  // One decoded frame: 1152 samples × 2 channels × 2 bytes = 4608 bytes.
  EXPECT_EQ(m.BlockAlign(), 4608);
  m.Clear();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.PcmFormat(), nullptr);
  EXPECT_EQ(m.Time(), 0);
}

TEST_F(TMMMpegTest, ChannelModeChoosesTheOutputChannelsAndIsLockedWhileOpen) {
  TMMMpeg m;
  int changes = 0;
  m.AddObserver([&] { ++changes; });
  m.SetFileName(ToneFile("cm.mp3"));
  // Naming the file is the first format change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(m.PcmFormat()->nChannels, 2);
  for (TChannelMode mode : {cmLeft, cmRight, cmDownMix}) {
    m.SetChannelMode(mode);
    EXPECT_EQ(m.ChannelMode(), mode);
    EXPECT_EQ(m.PcmFormat()->nChannels, 1);
    EXPECT_EQ(m.PcmFormat()->wBitsPerSample, 16);
    // One channel halves the frame size: 1152 × 2 bytes = 2304.
    EXPECT_EQ(m.BlockAlign(), 2304);
  }
  EXPECT_EQ(changes, 2) << "only the change from two channels to one is a new format";
  m.SetChannelMode(cmBoth);
  EXPECT_EQ(m.PcmFormat()->nChannels, 2);
  // Once the decoder is open, changing the channel mode must raise and leave the old mode in
  // place.
  m.Open();
  try {
    m.SetChannelMode(cmLeft);
    FAIL() << "no exception";
  } catch (const EMMMpegError& e) {
    EXPECT_STREQ(e.what(), "Change to property while device was open");
  }
  EXPECT_EQ(m.ChannelMode(), cmBoth);
  // A mono file stays mono in every mode.
  TMMMpeg mono;
  mono.SetFileName(ToneFile("mono.mp3", 1));
  EXPECT_EQ(mono.Mode(), smSingleChannel);
  EXPECT_EQ(mono.PcmFormat()->nChannels, 1);
}

TEST_F(TMMMpegTest, LibraryErrorsRaiseTheLibrarysText) {
  TMMMpeg m;
  try {
    // 20000 zero bytes hold no frame header, so the library's own error text is raised and the
    // object stays empty.
    m.SetFileName(Write("zeros.mp3", Mp3Bytes(20000, 0)));
    FAIL() << "no exception";
  } catch (const EMMMpegError& e) {
    EXPECT_STREQ(e.what(), "The file contains no MPEG audio data");
  }
  EXPECT_TRUE(m.IsEmpty());
  try {
    m.SetPosition(5);
    FAIL() << "no exception";
  } catch (const EMMMpegError& e) {
    // Positioning with no file raises the library's text, with the requested frame number appended
    // after a colon.
    EXPECT_STREQ(e.what(), "No file name given: 5") << "a failed positioning names the frame";
  }
}

TEST_F(TMMMpegTest, PositioningWhileOpenLandsOnTheFrameAfterPreRoll) {
  TMMMpeg m;
  m.SetFileName(ToneFile("pos.mp3"));
  m.Open();
  std::vector<uint8_t> all;
  std::vector<uint8_t> buf(8192);
  // Reads the whole decoded stream once, as the reference for the positioned reads below.
  for (int n; (n = m.Read(buf.data(), int(buf.size()))) > 0;) all.insert(all.end(), buf.begin(), buf.begin() + n);
  ASSERT_TRUE(m.Done());
  // Includes a backward jump, from 40 to 10, so positioning must also work toward the start.
  for (int f : {0, 1, 2, 3, 40, 10}) {
    SCOPED_TRACE(f);
    m.SetPosition(f);
    EXPECT_EQ(m.Position(), f);
    ASSERT_EQ(m.Read(buf.data(), 4608), 4608);
    // Frame f must start at byte f × 4608 of the full decode, so the pre-roll is decoded and
    // thrown away rather than returned.
    EXPECT_EQ(std::memcmp(buf.data(), all.data() + size_t(f) * 4608, 4608), 0);
  }
  m.ResetToStart();
  EXPECT_EQ(m.Position(), 0);
  m.Close();
  // Unlike while open, positioning a closed decoder only records the frame to start from when it
  // is next opened.
  m.SetPosition(7);  // closed: no pre-roll, the start frame of the next open
  EXPECT_EQ(m.Position(), 7);
}

TEST_F(TMMMpegTest, ContentTestAcceptsMpegByExtensionAndContents) {
  Mp3Bytes mp3 = EncodeMp3(test::SineSamples(440, 44100, 30000, 2), 2, 44100);
  struct Case {
    std::string name;
    Mp3Bytes bytes;
    bool canLoad;
  };
  // The same MPEG data inside a RIFF WAVE container, which is accepted when its name ends in .mp3
  // or .atx.
  const Mp3Bytes riff55 = test::WrapInRiff(mp3, 0x0055, 44100, 2);
  const Case cases[] = {
      {"song.mp3", mp3, true},
      {"SONG.MP2", mp3, true},
      {"noextension", mp3, true},
      {"song.wav", mp3, false},                         // .wav is never probed as MPEG
      {"riff55.mp3", riff55, true},                      // MPEG in a WAVE file
      {"riff50.atx", test::WrapInRiff(mp3, 0x0050, 44100, 2), true},
      {"pcm.mp3", test::MakePcmWave(16, 2, 44100, test::PatternBytes(4000)), false},
      {"zeros.mp3", Mp3Bytes(100000, 0), false},
      {"text.mp3", Mp3Bytes(5000, 'a'), false},
      {"song.txt", mp3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TMMMPEGFile::CanLoad(Write(c.name, c.bytes)), c.canLoad) << c.name;
  }
  // A missing path and a folder are both refused.
  EXPECT_FALSE(TMMMPEGFile::CanLoad(dir_.File("missing.mp3")));
  EXPECT_FALSE(TMMMPEGFile::CanLoad(dir_.Path()));
  const TMMFileClass& cls = TMMMPEGFile::Class();
  EXPECT_STREQ(cls.ClassName, "TMMMPEGFile");
  EXPECT_EQ(cls.FileTypeOf(), ftMpeg);
  EXPECT_EQ(cls.FileExtensions(), "*.mp2;*.mp3;*.atx");
  EXPECT_EQ(cls.FileFilter(), "MPEG Files (*.mp?;*.atx)|*.mp2;*.mp3;*.atx|Antex Files (*.atx)|*.atx");
  TMMFileInfo info;
  ASSERT_TRUE(cls.GetFileInfo(dir_.File("song.mp3"), info));
  EXPECT_EQ(info.fileType, ftMpeg);
  EXPECT_EQ(info.sampleRate, 44100u);
  // 30000 frames at 44100 Hz are 680.27 ms, rounded to 680.
  EXPECT_EQ(info.lengthMs, std::lround(30000 * 1000.0 / 44100));
  auto element = cls.Create();
  // An element created with no file has a block align of zero.
  EXPECT_EQ(element->BlockAlign(), 0);
}

TEST_F(TMMMpegTest, ElementTakesTheFileFormatAndAnnouncesTheChange) {
  TMMMPEGFile e;
  int changes = 0;
  // The handler also checks that the element passes itself as the sender.
  e.OnChange = [&](TMMDSPComponent* s) {
    EXPECT_EQ(s, &e);
    ++changes;
  };
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(e.WaveFormat(), nullptr);
  e.SetFileName(ToneFile("el.mp3"));
  EXPECT_EQ(changes, 1);
  ASSERT_NE(e.WaveFormat(), nullptr);
  EXPECT_EQ(e.WaveFormat()->nChannels, 2);
  EXPECT_EQ(e.WaveFormat()->nSamplesPerSec, 44100u);
  EXPECT_EQ(e.Channels(), 2);
  EXPECT_EQ(e.PlayBackRate(), 44100);
  EXPECT_EQ(e.TimeLength(), 2000);
  EXPECT_EQ(e.BlockAlign(), 4608);
  e.SetChannelMode(cmLeft);
  EXPECT_EQ(e.WaveFormat()->nChannels, 1);
  EXPECT_EQ(changes, 2);
  // The element is a source, so it publishes no Input link property.
  EXPECT_FALSE(e.HasLinkProperty("Input")) << "a source publishes Output only";
}

TEST_F(TMMMpegTest, MillisecondPositionsConvertThroughTheFrameDuration) {
  TMMMPEGFile e;
  e.SetFileName(ToneFile("ms.mp3"));
  e.SetPositionMs(1000);  // 1000 / 26.122 = 38.28 → frame 38
  EXPECT_EQ(e.GetPosition(), 38);
  // Frame 38 converts back as 38 × 1152 × 1000 / 44100 ≈ 992.65, rounded to 993 ms.
  EXPECT_EQ(e.GetPositionMs(), std::lround(38 * 1152 * 1000.0 / 44100));
  e.SetPosition(0);
  EXPECT_EQ(e.GetPositionMs(), 0);
}

TEST_F(TMMMpegTest, APullDeliversTheWholeFileThenNoMoreBuffers) {
  const int frames = 100000;
  std::string file = ToneFile("pull.mp3", 2, frames);
  TMMMpeg reference;
  reference.SetFileName(file);
  reference.Open();
  // Space for all 400000 decoded bytes plus one more read, so the last 8192-byte read never writes
  // past the end.
  std::vector<uint8_t> all(frames * 4 + 8192);
  int total = 0;
  for (int n; (n = reference.Read(all.data() + total, 8192)) > 0;) total += n;
  all.resize(total);
  // 100000 stereo 16-bit frames are exactly 400000 bytes: no padding and no encoder delay in the
  // output.
  ASSERT_EQ(total, frames * 4) << "gapless: exactly the source's samples";

  TMMMPEGFile e;
  e.SetFileName(file);
  OpenAndStart(e);
  PullResult r = PullAll(e);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.data, all);
  EXPECT_EQ(r.loopedBuffers, 0);
  // A pull after the end stays empty and ends again at once.
  PullResult again = PullAll(e);
  EXPECT_EQ(again.pulls, 1);
  EXPECT_TRUE(again.data.empty());
  e.NotifyClosed();
  EXPECT_FALSE(e.FileOpened());
}

TEST_F(TMMMpegTest, LoopRequestsReplayTheFileLoopCountPlusOneTimes) {
  const int frames = 30000;
  std::string file = ToneFile("loop.mp3", 1, frames);
  for (uint32_t loops : {1u, 2u}) {
    SCOPED_TRACE(loops);
    TMMMPEGFile e;
    e.SetFileName(file);
    OpenAndStart(e);
    Block b(6000);
    // Loop fields live in the buffer header: looping is enabled, and the loop count and the loops
    // left start equal.
    b.h->loopEnabled = -1;
    b.h->loopCount = loops;
    b.h->loopsLeft = static_cast<int32_t>(loops);
    PullResult r = PullAll(e, 6000, &b);
    EXPECT_TRUE(r.ended);
    // Mono 16-bit, so the file is 60000 bytes; with two loops the pull yields 3 × 60000 = 180000
    // bytes.
    EXPECT_EQ(r.data.size(), size_t(frames) * 2 * (loops + 1));
    EXPECT_EQ(r.loopedBuffers, int(loops));
  }
  // A file that ends exactly on a buffer boundary still loops.
  TMMMPEGFile e;
  e.SetFileName(file);
  OpenAndStart(e);
  // A 60000-byte buffer holds the whole file, so its end falls exactly on a buffer end.
  Block b(frames * 2);
  b.h->loopEnabled = -1;
  b.h->loopCount = 1;
  b.h->loopsLeft = 1;
  PullResult r = PullAll(e, frames * 2, &b);
  EXPECT_EQ(r.data.size(), size_t(frames) * 2 * 2);
}

TEST_F(TMMMpegTest, StoppedDisabledAndEmptyElementsDeliverSilenceOrNothing) {
  TMMMPEGFile e;
  Block b(4096);
  std::memset(b.h->lpData, 0x55, 4096);
  bool more = false;
  // With no file, a pull records nothing and reports no more buffers.
  e.BufferLoad(b.Prepare(), more);
  EXPECT_EQ(b.h->dwBytesRecorded, 0u) << "no file";
  EXPECT_FALSE(more);

  e.SetFileName(ToneFile("silent.mp3"));
  e.NotifyOpened();  // opened, not started
  more = false;
  e.BufferLoad(b.Prepare(), more);
  // Opened but not started: the whole buffer is filled with zeros and more stays true.
  EXPECT_EQ(b.h->dwBytesRecorded, 4096u);
  EXPECT_TRUE(more);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(b.h->lpData[i], 0);

  e.NotifyStarted();
  e.SetEnabled(false);
  // The buffer is refilled with a non-zero pattern, so the check below sees silence actually
  // written by the element.
  std::memset(b.h->lpData, 0x55, 4096);
  more = false;
  e.BufferLoad(b.Prepare(), more);
  EXPECT_EQ(b.h->dwBytesRecorded, 4096u);
  EXPECT_TRUE(more);
  EXPECT_EQ(b.h->lpData[100], 0);
  e.SetEnabled(true);
  more = false;
  e.BufferLoad(b.Prepare(), more);
  EXPECT_TRUE(more);
  EXPECT_NE(std::count(b.h->lpData, b.h->lpData + 4096, 0), 4096) << "sound once started and enabled";
}

TEST_F(TMMMpegTest, StartingPositionsAtTheFrameRememberedAtOpen) {
  std::string file = ToneFile("start.mp3");
  TMMMPEGFile whole;
  whole.SetFileName(file);
  OpenAndStart(whole);
  PullResult all = PullAll(whole);

  TMMMPEGFile e;
  e.SetFileName(file);
  // A position set before opening is where the pull starts.
  e.SetPosition(20);
  OpenAndStart(e);
  EXPECT_EQ(e.GetPosition(), 20);
  PullResult rest = PullAll(e);
  // Skipping 20 frames removes 20 × 4608 = 92160 bytes from the front of the full decode.
  ASSERT_EQ(rest.data.size(), all.data.size() - 20 * 4608);
  EXPECT_TRUE(std::equal(rest.data.begin(), rest.data.end(), all.data.begin() + 20 * 4608));
  // Frame 0 while open: no negative pre-roll.
  e.SetPosition(0);
  EXPECT_EQ(e.GetPosition(), 0);
}

TEST_F(TMMMpegTest, AnErrorDuringAPullGoesToOnErrorWhichMayLetTheChainGoOn) {
  TMMMPEGFile e;
  e.SetFileName(ToneFile("err.mp3"));
  OpenAndStart(e);
  Block b(4096);
  // A length no read can take: the decoder refuses it.
  PWaveHdr h = b.Prepare();
  h->dwBufferLength = 0x80000000u;
  int errors = 0;
  // A handler that sets handled lets the pull go on: it records 4 bytes and keeps more true.
  e.OnError = [&](TMMDSPComponent*, bool& handled) {
    ++errors;
    handled = true;
  };
  bool more = false;
  e.BufferLoad(h, more);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(h->dwBytesRecorded, 4u);
  EXPECT_TRUE(more);
  // This handler leaves handled unset, so the same failure is still reported to it and then raised
  // from BufferLoad.
  e.OnError = [&](TMMDSPComponent*, bool&) { ++errors; };
  h = b.Prepare();
  h->dwBufferLength = 0x80000000u;
  EXPECT_THROW(e.BufferLoad(h, more), EMMMpegError);
  EXPECT_EQ(errors, 2);
}

TEST_F(TMMMpegTest, TheTagGenreUsesTheBindingsNames) {
  Mp3Bytes mp3 = EncodeMp3(test::SineSamples(440, 44100, 20000, 2), 2, 44100);
  // An ID3v1 tag appended after the audio, with title "Title", track 1 and genre 40.
  Mp3Bytes tag = test::Id3v1Image("Title", 1, 40);
  mp3.insert(mp3.end(), tag.begin(), tag.end());
  TMMMPEGFile e;
  e.SetFileName(Write("genre.mp3", mp3));
  EXPECT_EQ(e.TagGenreName(), "Alt. Rock");
  TMpegID3Tag image{};
  ASSERT_TRUE(e.Mpeg().ReadTag(image));
  // Compares the first five characters of the fixed-size Title field.
  EXPECT_EQ(std::string(image.Title, 5), "Title");
  TMMMPEGFile untagged;
  untagged.SetFileName(ToneFile("untagged.mp3"));
  EXPECT_EQ(untagged.TagGenreName(), "");
}

TEST_F(TMMMpegTest, DamagedFilesEndTheirPullsCleanly) {
  const int frames = 88200;
  Mp3Bytes mp3 = EncodeMp3(test::SineSamples(440, 44100, frames, 2), 2, 44100);
  Mp3Bytes garbage = test::PatternBytes(40000, 11);
  // Cut three quarters of the way in, plus 5 bytes, so the last frame is partial.
  Mp3Bytes truncated(mp3.begin(), mp3.begin() + mp3.size() * 3 / 4 + 5);
  Mp3Bytes withGarbage = mp3;
  withGarbage.insert(withGarbage.end(), garbage.begin(), garbage.end());
  // A bogus ID3v2 header is placed in front of valid MPEG data.
  Mp3Bytes bogusId3 = test::Id3v2Header(0x0FFFFFF0, false);
  bogusId3.insert(bogusId3.end(), mp3.begin(), mp3.end());
  struct Case {
    const char* name;
    Mp3Bytes bytes;
    size_t minBytes, maxBytes;
  };
  const Case cases[] = {
      {"truncated.mp3", truncated, frames * 4 * 3 / 4 - 3 * 4608, frames * 4 * 3 / 4 + 4608},
      {"garbage.mp3", withGarbage, frames * 4, frames * 4},
      {"bogusid3.mp3", bogusId3, frames * 4, frames * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Write(c.name, c.bytes);
    ASSERT_TRUE(TMMMPEGFile::CanLoad(file));
    TMMMPEGFile e;
    e.SetFileName(file);
    OpenAndStart(e);
    PullResult r = PullAll(e);
    EXPECT_TRUE(r.ended);
    EXPECT_GE(r.data.size(), c.minBytes);
    EXPECT_LE(r.data.size(), c.maxBytes);
    // A clean end delivers data in nearly every pull, so the pull count stays within the full
    // buffers plus two.
    EXPECT_LE(r.pulls, int(c.maxBytes / 8192) + 2) << "no run of empty pulls";
  }
  // A file of zeros named .mp3 is no MPEG file: refused, and naming it raises.
  std::string zeros = Write("zeros.mp3", Mp3Bytes(200000, 0));
  EXPECT_FALSE(TMMMPEGFile::CanLoad(zeros));
  TMMMPEGFile e;
  // A failed SetFileName leaves the element empty, and an empty element ends at the first pull.
  EXPECT_THROW(e.SetFileName(zeros), EMMMpegError);
  EXPECT_TRUE(e.IsEmpty());
  OpenAndStart(e);
  EXPECT_EQ(PullAll(e).pulls, 1);
}

}  // namespace
}  // namespace kelvara
