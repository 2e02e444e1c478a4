/*
 * Exercises TMMWave, the object that names a wave file, parses it into format and size properties,
 * and reads, writes, creates and saves it. Tests name a file first, which parses it and fires
 * OnWaveChange. They call OpenFile before ReadData and CloseFile afterwards, and DataSize and
 * Position are counted in the current TimeFormat. Failures arrive as EMMWaveError, whose text
 * Message captures. The save-as tests build their source through the WaveIO layer in SaveFixture
 * and watch progress, cancelling, free space and leftover temporary files.
 */
#include "files/TMMWave.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/MMUtils.h"
#include "platform/MMIO.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using test::Bytes;
using test::TempDir;

// Runs f and returns the text of the EMMWaveError it throws, or "(no error)" when it returns
// normally; an exception of any other type passes through to the test.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMMWaveError& e) {
    return e.what();
  }
  return "(no error)";
}

// Drains ReadData from the current position until it returns 0 or -1, so the result is everything
// left in the play range.
Bytes ReadAll(TMMWave& w) {
  Bytes out;
  // 333 is not a multiple of any frame size used here, so reads end mid-frame, and only the joined
  // bytes are checked.
  uint8_t buf[333];
  for (;;) {
    int64_t n = w.ReadData(buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

TEST(TMMWaveTest, WithoutAFileThePropertiesHaveTheirDefaults) {
  TMMWave w;
  EXPECT_EQ(w.BitLength(), 0);
  EXPECT_EQ(w.Mode(), mMono);
  EXPECT_EQ(w.FormatTag(), 0);
  EXPECT_EQ(w.FormatString(), "Unknown");
  EXPECT_EQ(w.SampleRate(), 11025u);
  EXPECT_EQ(w.FileSize(), 0);
  EXPECT_EQ(w.DataSize(), 0);
  // With no file named, the size properties are zero, Position is -1 and ReadData also reports -1.
  EXPECT_EQ(w.Position(), -1);
  EXPECT_EQ(w.TimeFormat(), tfSample);
  EXPECT_TRUE(w.FileMustExist());
  EXPECT_EQ(w.IOBufferSize(), 32768);
  uint8_t b[4];
  EXPECT_EQ(w.ReadData(b, 4), -1);
}

TEST(TMMWaveTest, NamingAFileParsesItAndDataSizeFollowsTheTimeFormat) {
  TempDir dir;
  const std::string path = dir.File("a.wav");
  // 8000 frames of 16-bit stereo take 4 bytes each, so 32000 data bytes follow a 44-byte header.
  ASSERT_TRUE(test::WritePcmWaveFile(path, 16, 2, 8000, Bytes(8000 * 4, 1)));  // one second
  TMMWave w;
  w.SetFileName(path);
  EXPECT_EQ(w.FileName(), path);
  EXPECT_EQ(w.BitLength(), 16);
  EXPECT_EQ(w.Mode(), mStereo);
  EXPECT_EQ(w.FormatTag(), 1);
  EXPECT_EQ(w.FormatString(), "PCM");
  EXPECT_EQ(w.SampleRate(), 8000u);
  EXPECT_EQ(w.FileSize(), 44 + 32000);
  // The same second of audio is 8000 in samples, 32000 in bytes and 1000 in milliseconds.
  const std::vector<std::pair<TMMTimeFormats, int64_t>> sizes = {{tfSample, 8000}, {tfByte, 32000}, {tfMillisecond, 1000}};
  for (const auto& [tf, expect] : sizes) {
    w.SetTimeFormat(tf);
    EXPECT_EQ(w.DataSize(), expect) << tf;
  }
  // Once a file is named, Position is 0, against -1 with none.
  EXPECT_EQ(w.Position(), 0);
}

TEST(TMMWaveTest, NamingTheSameUnchangedFileDoesNothingButAChangedSizeReparses) {
  TempDir dir;
  const std::string path = dir.File("a.wav");
  ASSERT_TRUE(test::WritePcmWaveFile(path, 8, 1, 8000, Bytes(100, 128)));
  TMMWave w;
  int changes = 0;
  // Counts each OnWaveChange, which fires once for each effective reparse.
  w.OnWaveChange = [&] { ++changes; };
  w.SetFileName(path);
  EXPECT_EQ(changes, 1);
  // The same path with the same size is not reparsed, so no second change fires.
  w.SetFileName(path);
  EXPECT_EQ(changes, 1);
  // Rewriting the file with 300 data bytes instead of 100 changes its size, so naming the same
  // path again reparses it.
  ASSERT_TRUE(test::WritePcmWaveFile(path, 8, 1, 8000, Bytes(300, 128)));
  w.SetFileName(path);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(w.DataSize(), 300);
  // An empty name clears the file and its format, and this also counts as a change.
  w.SetFileName("");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(w.FileName(), "");
  EXPECT_EQ(w.WaveFormat(), nullptr);
}

TEST(TMMWaveTest, ANameThatDoesNotExistIsAcceptedOnlyWhenTheFileNeedNotExist) {
  TempDir dir;
  TMMWave w;
  // With FileMustExist true a missing file is an error; once it is cleared, the name is kept with
  // no parsed format.
  EXPECT_EQ(Message([&] { w.SetFileName(dir.File("new.wav")); }), "Error reading wave file");
  w.SetFileMustExist(false);
  EXPECT_EQ(Message([&] { w.SetFileName(dir.File("new.wav")); }), "(no error)");
  EXPECT_EQ(w.FileName(), dir.File("new.wav"));
  EXPECT_EQ(w.WaveFormat(), nullptr);
}

TEST(TMMWaveTest, AnUnreadableFileGivesATextThatDependsOnThePreviousFile) {
  TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.File("bad.wav"), Bytes{'n', 'o', 'p', 'e'}));
  ASSERT_TRUE(test::WritePcmWaveFile(dir.File("good.wav"), 8, 1, 8000, Bytes(10, 128)));
  TMMWave fresh;
  // A fresh object reports an unparsable file as invalid, but one already holding a good file
  // reports a read error and keeps the good file's name and sizes.
  EXPECT_EQ(Message([&] { fresh.SetFileName(dir.File("bad.wav")); }), "Invalid wave file...");
  TMMWave hadGood;
  hadGood.SetFileName(dir.File("good.wav"));
  EXPECT_EQ(Message([&] { hadGood.SetFileName(dir.File("bad.wav")); }), "Error reading wave file");
  EXPECT_EQ(hadGood.FileName(), dir.File("good.wav")) << "the previous file stays";
  EXPECT_EQ(hadGood.DataSize(), 10);
}

TEST(TMMWaveTest, IOBufferSizeHasAFloorOf8192) {
  TMMWave w;
  // Sizes under the floor are raised to 8192; larger ones are kept as given.
  w.SetIOBufferSize(1000);
  EXPECT_EQ(w.IOBufferSize(), 8192);
  w.SetIOBufferSize(65536);
  EXPECT_EQ(w.IOBufferSize(), 65536);
}

TEST(TMMWaveTest, ReadingDeliversThePlayRangeFromThePositionThenMinusOne) {
  TempDir dir;
  const Bytes data = test::PatternBytes(4000, 2);  // 1000 frames of 16-bit stereo at 8000 Hz
  const std::string path = dir.File("a.wav");
  ASSERT_TRUE(test::WritePcmWaveFile(path, 16, 2, 8000, data));
  TMMWave w;
  w.SetFileName(path);
  w.OpenFile();
  // PendingBytes counts the bytes from the position to the range end: 1000 frames of 4 bytes.
  EXPECT_EQ(w.PendingBytes(), 4000);
  EXPECT_EQ(ReadAll(w), data);
  // After a full read the position sits on the end frame, and any further read returns -1.
  EXPECT_EQ(w.Position(), 1000);
  uint8_t b[8];
  EXPECT_EQ(w.ReadData(b, 8), -1);

  w.SetTimeFormat(tfMillisecond);
  w.SetPosition(100);  // frame 800 of 1000
  // 100 ms at 8000 Hz is frame 800, which leaves 200 frames of 4 bytes, so 800 bytes are pending.
  EXPECT_EQ(w.PendingBytes(), 800);
  EXPECT_EQ(w.Position(), 100);
  w.SetTimeFormat(tfByte);
  // Byte 3996 is frame 999, so only its 4 bytes remain for an 8-byte read.
  w.SetPosition(3996);
  ASSERT_EQ(w.ReadData(b, 8), 4);
  EXPECT_TRUE(std::equal(b, b + 4, data.end() - 4));
  w.SetTimeFormat(tfSample);
  // A position past the end is clamped to the end frame.
  w.SetPosition(5000);
  EXPECT_EQ(w.Position(), 1000) << "limited to the end";
  EXPECT_EQ(w.PendingBytes(), 0);
  w.CloseFile();
  // CloseFile resets the position to 0.
  EXPECT_EQ(w.Position(), 0);
}

TEST(TMMWaveTest, AFileThatLostItsTailEndsWithFourBytesOfSilence) {
  struct Case {
    int bits;
    uint8_t silence;
  };
  // Silence is 0 for 16-bit samples and 128, the unsigned midpoint, for 8-bit ones.
  for (Case c : {Case{16, 0}, Case{8, 128}}) {
    TempDir dir;
    const std::string path = dir.File("a.wav");
    ASSERT_TRUE(test::WritePcmWaveFile(path, c.bits, 1, 8000, Bytes(1000, 77)));
    TMMWave w;
    w.SetFileName(path);
    // The file is cut to 100 data bytes after the object has parsed 1000, so reading runs out of
    // file before the range end.
    std::filesystem::resize_file(path, 44 + 100);  // cut after parsing
    w.OpenFile();
    Bytes got = ReadAll(w);
    // 100 real bytes plus 4 filler bytes, and the position still reaches the range end.
    ASSERT_EQ(got.size(), 104u) << c.bits;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 100), Bytes(100, 77));
    EXPECT_EQ(Bytes(got.begin() + 100, got.end()), Bytes(4, c.silence));
    EXPECT_EQ(w.PendingBytes(), 0);
    EXPECT_EQ(w.Position(), w.RangeSamples());
  }
}

TEST(TMMWaveTest, CreatingAndWritingMakesTheCurrentFile) {
  TempDir dir;
  const std::string path = dir.File("new.wav");
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes{'o', 'l', 'd'}));  // replaced
  TMMWave w;
  int changes = 0;
  w.OnWaveChange = [&] { ++changes; };
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 8000);
  // Creating fires OnWaveChange once and leaves the new file open for writing under its name.
  w.CreateWaveFile(path, &f);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(w.IsOpen());
  EXPECT_EQ(w.FileName(), path);
  const Bytes data = test::PatternBytes(200, 3);
  EXPECT_EQ(w.WriteData(data.data(), 200), 200);
  // 200 bytes of 16-bit mono are 100 samples.
  EXPECT_EQ(w.RangeSamples(), 100);
  w.CloseFile();
  // CloseFile finishes the file with result 0, and the reparsed data size is 100 samples in the
  // default sample format.
  EXPECT_EQ(w.LastFinishResult(), 0);
  EXPECT_EQ(w.DataSize(), 100);
  w.OpenFile();
  EXPECT_EQ(ReadAll(w), data);
}

TEST(TMMWaveTest, CreatingWhereNoFileCanBeMadeRaises) {
  TMMWave w;
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 8000);
  // A missing folder, a device that refuses writes and a null format all raise the same text, and
  // a failed create leaves the object closed.
  EXPECT_EQ(Message([&] { w.CreateWaveFile("/no/such/folder/x.wav", &f); }), "Unable to create wave file");
  EXPECT_FALSE(w.IsOpen());
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(Message([&] { w.CreateWaveFile("/dev/full", &f); }), "Unable to create wave file");
    EXPECT_EQ(access("/dev/full", W_OK), 0) << "the device is never deleted";
  }
  EXPECT_EQ(Message([&] { w.CreateWaveFile("x.wav", nullptr); }), "Unable to create wave file");
}

TEST(TMMWaveTest, OpeningWithoutAFileRaises) {
  TMMWave w;
  // OpenFile needs a named file that still exists on disk; naming a file and then removing it
  // fails the same way as naming none.
  EXPECT_EQ(Message([&] { w.OpenFile(); }), "Unable to open wave file");
  TempDir dir;
  ASSERT_TRUE(test::WritePcmWaveFile(dir.File("a.wav"), 8, 1, 8000, Bytes(10, 128)));
  w.SetFileName(dir.File("a.wav"));
  std::filesystem::remove(dir.File("a.wav"));
  EXPECT_EQ(Message([&] { w.OpenFile(); }), "Unable to open wave file");
}

// ---- save-as -------------------------------------------------------------------

struct SaveFixture {
  TempDir dir;
  std::string src = dir.File("src.wav");
  std::string dst = dir.File("dst.wav");
  Bytes data = test::PatternBytes(8000 * 4 * 3 + 8, 6);  // 3 s + 2 frames of 16-bit stereo
  TMMWave w;
  // Writes the source through the WaveIO layer with an INAM text and an 8-byte text DISP item,
  // then names it so the object parses it.
  SaveFixture() {
    PWaveIOInfo info = nullptr;
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 8000);
    WaveIOFromFormat(&f, &info);
    WaveIOSetInfoText(info, platform::mmioFOURCC('I', 'N', 'A', 'M'), "Song");
    WaveIOAddDisp(info, CF_TEXT, "Caption", 8);
    WaveIOCreate(info, src);
    WaveIOWrite(info, data.data(), static_cast<int64_t>(data.size()));
    WaveIOFinish(info);
    WaveIOFree(info);
    w.SetFileName(src);
  }
  size_t FilesInDir() const {
    // Counts the folder's entries; after a save only the source and the destination should be
    // there.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.Path()), {}));
  }
};

TEST(TMMWaveTest, SaveAsCopiesThePlayRangeAndTheListsWithProgress) {
  SaveFixture s;
  std::vector<std::pair<int64_t, int64_t>> progress;
  // Records each progress call and leaves the cancel flag untouched.
  s.w.OnProgress = [&](TMMWave*, int64_t cur, int64_t num, bool&) { progress.emplace_back(cur, num); };
  s.w.SaveToFile(s.dst);
  ASSERT_EQ(progress.size(), 4u) << "one second per step";
  // Steps of 32000 bytes report 32000, 64000 and 96000, then the 96008 total: four calls.
  EXPECT_EQ(progress.front(), std::make_pair(int64_t{32000}, static_cast<int64_t>(s.data.size())));
  EXPECT_EQ(progress.back().first, static_cast<int64_t>(s.data.size()));
  TMMWave copy;
  copy.SetFileName(s.dst);
  copy.OpenFile();
  EXPECT_EQ(ReadAll(copy), s.data);
  EXPECT_EQ(WaveIOGetInfoText(copy.Descriptor(), platform::mmioFOURCC('I', 'N', 'A', 'M')), "Song");
  ASSERT_EQ(copy.Descriptor()->disp.size(), 1u);
  EXPECT_EQ(s.FilesInDir(), 2u) << "no temporary file is left";
  EXPECT_FALSE(s.w.IsOpen());
}

TEST(TMMWaveTest, ACancelledSaveLeavesNoTemporaryFileAndTheDestinationUntouched) {
  SaveFixture s;
  ASSERT_TRUE(test::WriteFileBytes(s.dst, Bytes{'k', 'e', 'e', 'p'}));
  // Cancels at the second call, when 64000 bytes have been copied.
  s.w.OnProgress = [&](TMMWave*, int64_t cur, int64_t, bool& cancel) { cancel = cur >= 64000; };
  EXPECT_EQ(Message([&] { s.w.SaveToFile(s.dst); }), "Saving was aborted");
  // The destination keeps its old bytes and the folder holds only src and dst, so the partial copy
  // was removed.
  EXPECT_EQ(test::ReadFileBytes(s.dst), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(s.FilesInDir(), 2u);
}

TEST(TMMWaveTest, ASaveWithoutRoomOnTheVolumeFailsAndLeavesTheDestinationUntouched) {
  SaveFixture s;
  ASSERT_TRUE(test::WriteFileBytes(s.dst, Bytes{'k', 'e', 'e', 'p'}));
  // The hook replaces the platform's free-space query until it is reset with nullptr below;
  // Message catches the EMMWaveError, so the reset is reached.
  platform::SetFreeSpaceHook([](const std::string&, uint64_t& b) {
    b = 32000 + 32768 + 10240 - 1;  // one byte short for a one-second step
    return true;
  });
  EXPECT_EQ(Message([&] { s.w.SaveToFile(s.dst); }), "Unable to save wave file");
  platform::SetFreeSpaceHook(nullptr);
  EXPECT_EQ(test::ReadFileBytes(s.dst), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(s.FilesInDir(), 2u);
}

TEST(TMMWaveTest, SavingAFileOverItselfKeepsItReadable) {
  TempDir dir;
  const std::string path = dir.File("self.wav");
  const Bytes data = test::PatternBytes(4000, 8);
  // A LIST before the data: the copy puts it behind, so the data moves.
  ASSERT_TRUE(test::WriteFileBytes(path, test::RiffBuilder()
                                             .Chunk("fmt ", test::FormatChunkBody(MakePcmFormat(16, 2, 8000)))
                                             .List("INFO", test::InfoSubChunk("INAM", "Before the data"))
                                             .Chunk("data", data)
                                             .Build()));
  TMMWave w;
  w.SetFileName(path);
  const uint32_t before = w.Descriptor()->dwDataOffset;
  w.SaveToFile(path);
  // The LIST chunk now follows the data, so the data offset has moved, yet the samples and the
  // INFO text read back unchanged.
  EXPECT_NE(w.Descriptor()->dwDataOffset, before);
  w.OpenFile();
  EXPECT_EQ(ReadAll(w), data);
  EXPECT_EQ(WaveIOGetInfoText(w.Descriptor(), platform::mmioFOURCC('I', 'N', 'A', 'M')), "Before the data");
}

// What sox and ffmpeg write for 24-bit and multichannel audio: tag 0xFFFE with valid
// bits, channel mask and subformat GUID behind the usual fields.
TEST(TMMWaveTest, SaveAsKeepsAnExtensibleFormatByteForByte) {
  TempDir dir;
  WAVEFORMATEX f = MakePcmFormat(24, 6, 48000);
  f.wFormatTag = 0xFFFE;
  const Bytes extension = {20,   0,    0x3F, 0,    0,    0,    0x01, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // The 18 bytes of WAVEFORMATEX plus the 22-byte extension make a 40-byte format body.
  const Bytes fmt = test::FormatChunkBody(f, extension);
  // 18 bytes per frame (6 channels of 3 bytes): one second plus 7 frames.
  const Bytes data = test::PatternBytes(18 * 48000 + 18 * 7, 9);  // more than one copy step
  const std::string src = dir.File("ext.wav"), dst = dir.File("copy.wav");
  ASSERT_TRUE(test::WriteFileBytes(src, test::RiffBuilder().Chunk("fmt ", fmt).Chunk("data", data).Build()));
  TMMWave w;
  w.SetFileName(src);
  w.SaveToFile(dst);
  const Bytes copy = test::ReadFileBytes(dst);
  ASSERT_GE(copy.size(), 60u);
  // Bytes 12 to 19 of the copy are the fmt chunk header with size 40, and the next 40 bytes are
  // the source body unchanged.
  EXPECT_EQ(Bytes(copy.begin() + 12, copy.begin() + 20), (Bytes{'f', 'm', 't', ' ', 40, 0, 0, 0}));
  EXPECT_EQ(Bytes(copy.begin() + 20, copy.begin() + 60), fmt);
  TMMWave back;
  back.SetFileName(dst);
  back.OpenFile();
  EXPECT_EQ(ReadAll(back), data);
}

TEST(TMMWaveTest, SaveAsWithoutAFileOrNameIsAnInvalidParameter) {
  TMMWave w;
  // SaveToFile needs both a named source file and a non-empty destination.
  EXPECT_EQ(Message([&] { w.SaveToFile("x.wav"); }), "Invalid param passed!");
  SaveFixture s;
  EXPECT_EQ(Message([&] { s.w.SaveToFile(""); }), "Invalid param passed!");
}

TEST(TMMWaveTest, AssignCopiesSettingsAndFile) {
  SaveFixture s;
  s.w.SetTimeFormat(tfByte);
  s.w.SetIOBufferSize(20000);
  TMMWave other;
  // Assign takes over the time format, the buffer size and the file, so DataSize in bytes matches
  // the source's 96008.
  other.Assign(s.w);
  EXPECT_EQ(other.TimeFormat(), tfByte);
  EXPECT_EQ(other.IOBufferSize(), 20000);
  EXPECT_EQ(other.FileName(), s.src);
  EXPECT_EQ(other.DataSize(), static_cast<int64_t>(s.data.size()));
}

}  // namespace
}  // namespace kelvara
