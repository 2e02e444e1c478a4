/*
 * Tests the CD audio track reader against fake discs. The fixture writes two raw-sector images
 * with cue sheets into a scratch folder and lists their cue paths in KELVARA_CDDA_DEVICES, which
 * the tests expect to appear as drives D: and E:. Other cases cover track-name parsing, sector and
 * millisecond conversion, seeking, muting, volume, errors, the fixed format, per-device registry
 * settings and where the class sits among the registered file types.
 */
#include "files/TMMCDAFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/MMUtils.h"
#include "files/TMMAudioFile.h"
#include "platform/DynLib.h"
#include "platform/TRegistry.h"
#include "support/HandPuller.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

// One raw CD audio sector: 2352 bytes, or 588 stereo frames of four bytes each.
constexpr int kSector = 2352;

// A CD image of several audio tracks: disc.bin holds raw sectors of 16-bit
// little-endian stereo samples, each frame marking its track and its place in it.
struct TDiscImage {
  std::vector<int> sectors;  // per track
  std::string cue;

  // Samples carry the track number in the thousands and the frame modulo a prime, so a wrong track
  // or offset shows up. For example, track 5, frame 1000 gives left 5003 and right -5009.
  static int16_t Left(int track, int frame) { return static_cast<int16_t>(track * 1000 + frame % 997); }
  static int16_t Right(int track, int frame) { return static_cast<int16_t>(-(track * 1000) - frame % 991); }

  // The samples of track index t (0-based) as the disc holds them.
  std::vector<int16_t> Track(int t) const {
    std::vector<int16_t> s;
    // For example, 80 sectors give 80 * 2352 / 4 = 47040 frames, which is 94080 samples.
    const int frames = sectors[static_cast<size_t>(t)] * kSector / 4;
    for (int i = 0; i < frames; ++i) {
      s.push_back(Left(t + 1, i));
      s.push_back(Right(t + 1, i));
    }
    return s;
  }

  TDiscImage(const test::ScratchFolder& dir, const std::string& name, std::vector<int> lengths) : sectors(std::move(lengths)) {
    std::string bin, text = "FILE \"" + name + ".bin\" BINARY\n";
    int at = 0;
    for (size_t t = 0; t < sectors.size(); ++t) {
      const auto s = Track(static_cast<int>(t));
      bin.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
      char line[96];
      // INDEX uses minutes:seconds:frames at 75 frames a second and 4500 a minute. For example,
      // the fifth track of "first" starts at 372 sectors, which is 00:04:72.
      std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n", static_cast<int>(t + 1), at / 4500,
                    (at % 4500) / 75, at % 75);
      text += line;
      // Each track starts right after the sectors of all earlier tracks.
      at += sectors[t];
    }
    dir.WriteBytes(name + ".bin", bin);
    dir.WriteBytes(name + ".cue", text);
    cue = dir.File(name + ".cue");
  }
};

// A trailing odd byte is dropped.
std::vector<int16_t> AsS16(const std::vector<uint8_t>& b) {
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

using Puller = test::HandPuller;

class CDAFileTest : public ::testing::Test {
protected:
  CDAFileTest()
      : first(dir, "first", {80, 95, 77, 120, 131, 90}),
        second(dir, "second", {100, 60}),
        devices("KELVARA_CDDA_DEVICES", first.cue + ";" + second.cue),
        config("XDG_CONFIG_HOME", dir.Path()) {}
  void SetUp() override { platform::AddLibrarySearchFolder(KELVARA_BIN_DIR); }

  // dir is declared before first and second, so the folder exists before the images are written
  // into it.
  test::ScratchFolder dir;
  TDiscImage first, second;
  test::ScopedEnv devices, config;
};

// The index is the number after "Track" minus one; "00" also gives 0. Letters or no number give
// -1, and the extension's case doesn't matter.
TEST(CDATrackName, TheTrackIndexComesFromTheNumberAfterTrack) {
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"D:\\Track05.cda", 4}, {"D:/Track01.cda", 0}, {"E:\\Track10.CDA", 9}, {"Track12.cda", 11},
      {"D:\\Track00.cda", 0}, {"D:\\TrackXY.cda", -1}, {"D:\\Tr.cda", -1},   {"D:\\Track.cda", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CDATrackIndex(c.name), c.index) << c.name;
}

TEST(CDATime, SectorsAndMillisecondsConvertThroughMinutesSecondsAndFrames) {
  const struct {
    int64_t sectors, ms;
  } cases[] = {{0, 0}, {1, 13}, {75, 1000}, {4500, 60000}, {4576, 61013}, {74, 987}};
  for (const auto& c : cases) {
    EXPECT_EQ(CDSectorsToMs(c.sectors), c.ms) << c.sectors;
    EXPECT_EQ(CDMsToSectors(c.ms), c.sectors) << c.ms;
  }
}

TEST_F(CDAFileTest, TrackFiveOnDriveDSelectsTheFifthTrackAndDeliversItsSamples) {
  TMMCDAFile f;
  f.SetFileName("D:\\Track05.cda");
  EXPECT_EQ(f.TrackIndex(), 4);
  EXPECT_EQ(f.DriveLetter(), 'D');
  // The fifth track starts after the first four: 80 + 95 + 77 + 120 = 372 sectors.
  EXPECT_EQ(f.StartSector(), 80 + 95 + 77 + 120);
  EXPECT_EQ(f.EndSector() - f.StartSector(), 131);
  EXPECT_EQ(f.TimeLength(), CDSectorsToMs(131));
  EXPECT_EQ(f.BlockAlign(), 2352);
  ASSERT_NE(f.WaveFormat(), nullptr);
  EXPECT_EQ(f.WaveFormat()->nSamplesPerSec, 44100u);
  EXPECT_EQ(f.WaveFormat()->nChannels, 2);
  EXPECT_EQ(f.WaveFormat()->wBitsPerSample, 16);
  Puller p;
  p.SetInput(&f);
  // 5000 bytes is not a multiple of 2352, so sectors must be split across pulls without losing
  // bytes.
  const auto got = AsS16(p.PullAll(5000));  // not a whole number of sectors
  EXPECT_EQ(got, first.Track(4));
}

TEST_F(CDAFileTest, TheAudioFileSourcePlaysATrackOfTheSecondDrive) {
  TMMAudioFile a;
  a.SetFileName("E:\\Track02.cda");
  ASSERT_NE(a.Reader(), nullptr);
  EXPECT_EQ(a.FileType(), ftCDA);
  EXPECT_EQ(a.Duration(), CDSectorsToMs(60));
  Puller p;
  p.SetInput(&a);
  p.NotifyOpened();
  p.NotifyStarted();
  const auto got = AsS16(p.PullAll(8192));
  const auto want = second.Track(1);
  // The two extra values are one stereo frame.
  ASSERT_EQ(got.size(), want.size() + 2);  // four bytes of end silence
  const size_t fade = 2 * (MsToBytes(a.WaveFormat(), 1) / 4 + 1);
  for (size_t i = fade; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
  // Samples inside the fade-in may only be quieter than the disc's; after it they must match
  // exactly.
  for (size_t i = 0; i < fade; ++i) EXPECT_LE(std::abs(got[i]), std::abs(want[i])) << i;
  p.NotifyStopped();
  p.NotifyClosed();
}

TEST_F(CDAFileTest, APositionInMillisecondsStartsReadingAtThatSector) {
  TMMCDAFile f;
  f.SetFileName("d:\\Track04.cda");
  f.SetPositionMs(1000);
  // 1000 ms is exactly 75 sectors.
  EXPECT_EQ(f.GetPosition(), 75);
  Puller p;
  p.SetInput(&f);
  const auto got = AsS16(p.PullAll(kSector * 3));
  const auto track = first.Track(3);
  // Skips 75 sectors at 2352 / 2 samples each.
  const std::vector<int16_t> want(track.begin() + 75 * kSector / 2, track.end());
  EXPECT_EQ(got, want);
  f.SetPosition(100000);  // limited to the end
  // The fourth track is 120 sectors long, so the position is clamped to its end.
  EXPECT_EQ(f.GetPosition(), 120);
}

TEST_F(CDAFileTest, ADisabledTrackDeliversSilenceAndTheCopyVolumeScales) {
  TMMCDAFile f;
  f.SetFileName("D:\\Track01.cda");
  Puller p;
  p.SetInput(&f);
  f.SetEnabled(false);
  // Three pulls of 4096 bytes give 3 * 2048 samples, all zero while the track is disabled.
  const auto silent = AsS16(p.PullAll(4096, 3));
  ASSERT_EQ(silent.size(), 3u * 2048);
  for (int16_t s : silent) ASSERT_EQ(s, 0);
  f.SetEnabled(true);
  f.SetCopyVolume(8192);
  const auto half = AsS16(p.PullAll(4096, 1));
  const auto track = first.Track(0);
  ASSERT_EQ(half.size(), 2048u);
  // A copy volume of 8192 is expected to halve each sample, matching an arithmetic shift right by
  // one.
  for (size_t i = 0; i < half.size(); ++i) ASSERT_EQ(half[i], track[i] >> 1) << i;
}

TEST_F(CDAFileTest, BadNamesAndMissingTracksAreRefused) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"D:\\Track05.wav", "This is not a valid CDA file"},
      {"D:\\Track07.cda", "Unable to load CDA file"},   // the disc has six
      {"D:\\TrackAB.cda", "Unable to load CDA file"},   // no number
      {"Z:\\Track01.cda", "Unable to load CDA file"},   // no such drive
      {"F:\\Track01.cda", "Unable to load CDA file"},
  };
  for (const auto& c : cases) {
    TMMCDAFile f;
    try {
      f.SetFileName(c.name);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EMMAudioError& e) {
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
    // A refused name leaves the reader empty with zero length.
    EXPECT_TRUE(f.IsEmpty()) << c.name;
    EXPECT_EQ(f.TimeLength(), 0) << c.name;
  }
  TMMAudioFile a;
  try {
    a.SetFileName("D:\\Track09.cda");
    ADD_FAILURE() << "no error";
  } catch (const EMMAudioError& e) {
    EXPECT_STREQ(e.what(), "Unable to load CDA file");
  }
  // A failed open through the generic audio file leaves no reader behind.
  EXPECT_EQ(a.Reader(), nullptr);
}

TEST_F(CDAFileTest, TheFormatCannotBeChanged) {
  TMMCDAFile f;
  const WAVEFORMATEX mono = MakePcmFormat(16, 1, 44100);
  try {
    f.SetWaveFormat(&mono);
    FAIL() << "no error";
  } catch (const EMMCDDAError& e) {
    EXPECT_STREQ(e.what(), "It's not allowed to change the WaveFormat");
  }
  // The refused change leaves the stereo format in place.
  EXPECT_EQ(f.WaveFormat()->nChannels, 2);
  const WAVEFORMATEX cd = MakePcmFormat(16, 2, 44100);
  // Setting the CD format itself (16-bit stereo at 44100 Hz) is accepted.
  EXPECT_NO_THROW(f.SetWaveFormat(&cd));
}

TEST_F(CDAFileTest, TheDeviceSettingsComeFromTheRegistry) {
  platform::TRegistry reg(platform::HKEY_CURRENT_USER);
  // Device settings are keyed by the device name, which here is the cue path.
  ASSERT_TRUE(reg.OpenKey("Software\\Brantel\\CDAFile\\Devices\\" + second.cue, true));
  reg.WriteInteger("Type", 2);  // corrected reading
  reg.WriteInteger("Speed", 4);
  TMMCDAFile f;
  f.SetFileName("E:\\Track01.cda");
  EXPECT_EQ(f.DeviceName(), second.cue);
  EXPECT_EQ(f.DeviceType(), 2);
  EXPECT_EQ(f.Speed(), 4);
  Puller p;
  p.SetInput(&f);
  EXPECT_EQ(AsS16(p.PullAll(kSector * 10)), second.Track(0));
  TMMCDAFile g;
  g.SetFileName("D:\\Track01.cda");
  // Drive D has no stored Speed, so the default of -1 is reported.
  EXPECT_EQ(g.Speed(), -1);
}

TEST_F(CDAFileTest, TheRegistryOffersTheCDAudioClassBetweenMpegAndWave) {
  const auto classes = RegisteredFileClasses();
  std::vector<TMMAudioFileType> order;
  for (const auto& r : classes) order.push_back(r.fileClass->FileTypeOf());
  const std::vector<TMMAudioFileType> want{ftMpeg, ftCDA, ftWave};
  EXPECT_EQ(order, want);
  // The file filter must list the CD audio entry in its description|pattern form.
  EXPECT_NE(AudioFileFilter(false).find("|Digital Audio File (*.cda)|*.cda|"), std::string::npos);
}

}  // namespace
}  // namespace kelvara
