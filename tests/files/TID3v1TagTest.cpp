/*
 * Exercises TID3v1Tag, the 128-byte tag kept at the end of an audio file, through raw images,
 * streams and temporary files. MakeImage builds a raw image with the "TAG" marker, the title at
 * offset 3, the comment at offset 97 and the last three bytes set directly. Each test loads such
 * an image, checks the getters, then saves and compares bytes at fixed offsets. TempFile gives the
 * file tests a path of their own in the system temp folder and deletes it when it goes out of
 * scope, so Load, Save and Remove can be judged by the file's length and bytes.
 */
#include "files/TID3v1Tag.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using Image = std::array<uint8_t, 128>;

Image MakeImage(const std::string& title, const std::string& comment30, int b125, int b126, int genre) {
  // Zero-initialised, so every byte not set below is NUL, including artist, album and year.
  Image img{};
  std::memcpy(img.data(), "TAG", 3);
  // Title and comment are copied without a terminator and cut at 30 bytes, so "Song Title   "
  // keeps its trailing blanks in the image.
  std::memcpy(img.data() + 3, title.data(), std::min<size_t>(title.size(), 30));
  std::memcpy(img.data() + 97, comment30.data(), std::min<size_t>(comment30.size(), 30));
  // Bytes 125 and 126 sit just before the genre byte, where the tests expect a track number.
  img[125] = static_cast<uint8_t>(b125);
  img[126] = static_cast<uint8_t>(b126);
  img[127] = static_cast<uint8_t>(genre);
  return img;
}

class TempFile {
public:
  // Nothing is created yet; the file first exists after Write.
  explicit TempFile(const std::string& name) : path_(fs::temp_directory_path() / ("kelvara_id3_" + name)) {}
  // Removing a path that was never written returns false, so tests that only touch a missing file
  // still clean up.
  ~TempFile() { fs::remove(path_); }
  void Write(const std::string& bytes) const {
    // Replaces any earlier content. The temporary stream is flushed and closed at the end of the
    // statement, before the tag code opens the file.
    std::ofstream(path_, std::ios::binary).write(bytes.data(), bytes.size());
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    // Reads every byte, NULs included, so tag bytes compare exactly.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Path() const { return path_.string(); }

private:
  fs::path path_;
};

TEST(TID3v1TagTest, GenreListHoldsTheNamesAtTheirIndices) {
  const auto& g = ID3Genres();
  // 148 entries cover indices 0 to 147, so 148 below is the first index past the end.
  ASSERT_EQ(g.size(), 148u);
  struct Case {
    int index;
    const char* name;
  };
  for (Case c : {Case{0, "Blues"}, Case{17, "Rock"}, Case{40, "AlternRock"}, Case{67, "Psychedelic"},
                 Case{84, "Fast Fusion"}, Case{123, "Acapella"}, Case{132, "BritPop"}, Case{134, "Polsk Punk"},
                 Case{140, "Contemporary Ch?"}, Case{141, "Cristian Rock"}, Case{147, "Synthpop"}})
    EXPECT_EQ(g[c.index], c.name) << c.index;
  // Indices out of range on either side give an empty name instead of throwing.
  EXPECT_EQ(ID3GenreName(148), "");
  EXPECT_EQ(ID3GenreName(-1), "");
}

TEST(TID3v1TagTest, ParsesFieldsCutAtNulAndTrailingBlanks) {
  Image img = MakeImage("Song Title   ", "", 0, 0, 13);
  // Offset 33 holds NUL then junk; the artist getter stops at the NUL.
  std::memcpy(img.data() + 33, "Artist\0junk", 11);
  std::memcpy(img.data() + 93, "1999", 4);
  // A 28-byte comment leaves byte 125 zero and byte 126 non-zero, which is the layout Track reads
  // as 7.
  std::memcpy(img.data() + 97, "A comment that fills 28 byte", 28);
  img[126] = 7;
  TID3v1Tag tag;
  tag.Load(img.data(), img.size());
  EXPECT_TRUE(tag.Exists());
  // Loading alone does not count as a change.
  EXPECT_FALSE(tag.Modified());
  EXPECT_EQ(tag.Title(), "Song Title");
  EXPECT_EQ(tag.Artist(), "Artist");
  EXPECT_EQ(tag.Year(), "1999");
  EXPECT_EQ(tag.Comment(), "A comment that fills 28 byte");
  EXPECT_EQ(tag.Track(), 7);
  EXPECT_EQ(tag.Genre(), 13);
  EXPECT_EQ(tag.GenreName(), "Pop");
}

TEST(TID3v1TagTest, TrackNumberFollowsBytes125And126) {
  struct Case {
    int b125, b126, track;
  };
  // Worked cases: {0,5} gives 5, {0,0} gives 0, {'x',5} gives 0 because byte 125 is non-zero, and
  // {0,255} gives 255, so the byte is read unsigned.
  for (Case c : {Case{0, 5, 5}, Case{0, 0, 0}, Case{'x', 5, 0}, Case{0, 255, 255}}) {
    Image img = MakeImage("t", "comment", c.b125, c.b126, 0);
    TID3v1Tag tag;
    tag.Load(img.data(), img.size());
    EXPECT_EQ(tag.Track(), c.track) << c.b125 << "/" << c.b126;
  }
}

TEST(TID3v1TagTest, ImageWithoutTagOrTooShortKeepsTextFieldsButClearsExists) {
  TID3v1Tag tag;
  Image img = MakeImage("Kept", "", 0, 0, 1);
  tag.Load(img.data(), img.size());
  tag.SetArtist("Changed");
  ASSERT_TRUE(tag.Modified());
  // All zeros means no "TAG" marker.
  Image noTag{};
  // An untagged load clears Exists and Modified but keeps the earlier texts, so Title still reads
  // "Kept".
  tag.Load(noTag.data(), noTag.size());
  EXPECT_FALSE(tag.Exists());
  EXPECT_FALSE(tag.Modified());
  EXPECT_EQ(tag.Title(), "Kept");
  // One byte short of 128 also counts as no tag.
  tag.Load(img.data(), 127);
  EXPECT_FALSE(tag.Exists());
}

TEST(TID3v1TagTest, LatinOneBytesBecomeUtf8AndBack) {
  // Each byte above 0x7F is one Latin-1 character. It reads as its UTF-8 form and is written back
  // as the same single byte.
  Image img = MakeImage("Caf\xE9 M\xFCller \xA9", "", 0, 0, 0);
  TID3v1Tag tag;
  tag.Load(img.data(), img.size());
  EXPECT_EQ(tag.Title(), "Caf\u00E9 M\u00FCller \u00A9");
  Image out{};
  tag.Save(out.data(), out.size());
  // 13 characters take 13 bytes in the tag even though the UTF-8 title is longer.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()) + 3, 13), "Caf\xE9 M\xFCller \xA9");
}

TEST(TID3v1TagTest, CharactersOutsideLatinOneAreWrittenAsQuestionMarks) {
  TID3v1Tag tag;
  tag.SetTitle("\u20AC5 \u65E5\u672C \xFF!");  // euro sign, two CJK characters, a malformed byte
  Image out{};
  tag.Save(out.data(), out.size());
  // The 8 characters map one-to-one: each code point outside Latin-1 becomes one '?', and so does
  // the lone 0xFF byte, which is not valid UTF-8.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()) + 3, 8), "?5 ?? ?!");
  // Past the text, padding is a blank, not NUL.
  EXPECT_EQ(out[11], ' ');
}

TEST(TID3v1TagTest, TextsAreCutToTheirLengthInCharactersNotBytes) {
  TID3v1Tag tag;
  tag.SetTitle(std::string(35, 'a'));
  // The cut to 30 characters happens in the setter, and the cut value alone marks Modified.
  EXPECT_EQ(tag.Title(), std::string(30, 'a'));
  EXPECT_TRUE(tag.Modified());
  std::string umlauts;
  for (int i = 0; i < 35; ++i) umlauts += "\u00E4";
  tag.SetArtist(umlauts);
  EXPECT_EQ(tag.Artist().size(), 60u);  // 30 characters of two UTF-8 bytes
  tag.SetYear("20245");
  // Year holds 4 characters.
  EXPECT_EQ(tag.Year(), "2024");
  Image out{};
  tag.Save(out.data(), out.size());
  // Each ä goes back to one byte, so 30 characters fill the 30-byte artist field exactly; offset
  // 63 starts the empty album field, padded with a blank.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()) + 33, 30), std::string(30, '\xE4'));
  EXPECT_EQ(out[63], ' ');
}

TEST(TID3v1TagTest, SettingTheSameValueDoesNotMarkModified) {
  TID3v1Tag tag;
  Image img = MakeImage("Same", "", 0, 3, 9);
  tag.Load(img.data(), img.size());
  // Title, track and genre equal the loaded values, so the setters leave Modified false.
  tag.SetTitle("Same");
  tag.SetTrack(3);
  tag.SetGenre(9);
  EXPECT_FALSE(tag.Modified());
  tag.SetGenre(10);
  EXPECT_TRUE(tag.Modified());
}

TEST(TID3v1TagTest, TrackShortensLaterCommentsAndTheWriteCutsEarlierOnes) {
  TID3v1Tag tag;
  tag.SetComment(std::string(30, 'c'));
  EXPECT_EQ(tag.Comment().size(), 30u);
  tag.SetTrack(5);
  EXPECT_EQ(tag.Comment().size(), 30u);  // kept until written
  Image out{};
  tag.Save(out.data(), out.size());
  // With a track set, the write cuts the comment to 28 bytes. Byte 124 is its last 'c', byte 125
  // is zero and byte 126 holds the track.
  EXPECT_EQ(out[124], 'c');
  EXPECT_EQ(out[125], 0);
  EXPECT_EQ(out[126], 5);
  tag.SetComment(std::string(30, 'd'));
  // Once a track is set, SetComment cuts to 28 at once.
  EXPECT_EQ(tag.Comment().size(), 28u);
  TID3v1Tag back;
  back.Load(out.data(), out.size());
  EXPECT_EQ(back.Comment(), std::string(28, 'c'));
  EXPECT_EQ(back.Track(), 5);
}

TEST(TID3v1TagTest, WriteFillsWithBlanksAndKeepsGenreBeyondTheList) {
  TID3v1Tag tag;
  tag.SetTitle("T");
  tag.SetGenre(200);
  Image out;
  // Pre-filled with 0xAA, so any byte Save did not write would show up.
  out.fill(0xAA);
  tag.Save(out.data(), out.size());
  // Save clears Modified.
  EXPECT_FALSE(tag.Modified());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 3), "TAG");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()) + 3, 30), "T" + std::string(29, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()) + 97, 30), std::string(30, ' '));
  // Genre 200 lies beyond the list but is written unchanged; reading it back gives an empty name.
  EXPECT_EQ(out[127], 200);
  TID3v1Tag back;
  back.Load(out.data(), out.size());
  EXPECT_EQ(back.Genre(), 200);
  EXPECT_EQ(back.GenreName(), "");
}

TEST(TID3v1TagTest, SaveIntoASmallBufferRaises) {
  TID3v1Tag tag;
  // One byte short of the 128 that Save needs.
  std::array<uint8_t, 127> small{};
  try {
    tag.Save(small.data(), small.size());
    FAIL() << "no exception";
  } catch (const EID3v1TagError& e) {
    EXPECT_STREQ(e.what(), "TID3v1Tag.Save: Buffer too small");
  }
}

TEST(TID3v1TagTest, StreamLoadReadsTheBytesEndingAtPositionPlusSize) {
  Image img = MakeImage("Streamed", "", 0, 0, 2);
  std::string data = "prefix" + std::string(reinterpret_cast<char*>(img.data()), img.size()) + "after";
  std::istringstream in(data);
  // Position 6 skips "prefix", so the 128 bytes from 6 are the image.
  in.seekg(6);
  TID3v1Tag tag;
  tag.Load(in, 128);
  EXPECT_TRUE(tag.Exists());
  EXPECT_EQ(tag.Title(), "Streamed");
  std::istringstream in2(data);
  // Starting at 0 with a size of 100, no tag lies where that window ends, so Exists is cleared.
  tag.Load(in2, 100);
  EXPECT_FALSE(tag.Exists());
  std::ostringstream out;
  out << "xy";
  tag.Save(out);
  // Stream Save appends 128 bytes after what is already written: 2 + 128 = 130.
  EXPECT_EQ(out.str().size(), 130u);
  EXPECT_EQ(out.str().substr(2, 3), "TAG");
}

TEST(TID3v1TagTest, FileWithoutTagGetsOneAppendedAndRemoveLeavesItOtherwise) {
  // The lengths cover an empty file, a file shorter than a tag, and a longer one.
  for (size_t length : {size_t{0}, size_t{50}, size_t{1000}}) {
    TempFile f("notag" + std::to_string(length));
    std::string body(length, 'x');
    f.Write(body);
    TID3v1Tag tag;
    tag.Load(f.Path());
    EXPECT_FALSE(tag.Exists());
    tag.Remove(f.Path());
    // Remove on an untagged file leaves every byte as it was.
    EXPECT_EQ(f.Read(), body);
    tag.SetTitle("New");
    tag.Save(f.Path());
    std::string after = f.Read();
    // With no tag found on Load, Save appends 128 bytes after the body.
    ASSERT_EQ(after.size(), length + 128);
    EXPECT_EQ(after.substr(0, length), body);
    EXPECT_EQ(after.substr(length, 6), "TAGNew");
  }
}

TEST(TID3v1TagTest, FileWithTagIsReplacedInPlaceAndRemovedByCutting) {
  TempFile f("tagged");
  Image img = MakeImage("Old", "", 0, 0, 0);
  std::string body(500, 'm');
  f.Write(body + std::string(reinterpret_cast<char*>(img.data()), img.size()));
  TID3v1Tag tag;
  tag.Load(f.Path());
  ASSERT_TRUE(tag.Exists());
  EXPECT_EQ(tag.Title(), "Old");
  tag.SetTitle("Newer");
  tag.Save(f.Path());
  // 500 + 128: the old tag is overwritten in place, not followed by a second one.
  EXPECT_EQ(f.Read().size(), 628u);
  TID3v1Tag back;
  back.Load(f.Path());
  EXPECT_EQ(back.Title(), "Newer");
  back.Remove(f.Path());
  // Remove cuts the trailing 128 bytes.
  EXPECT_EQ(f.Read(), body);
}

TEST(TID3v1TagTest, MissingFileRaisesOnEveryFileOperation) {
  std::string missing = (fs::temp_directory_path() / "kelvara_id3_missing.mp3").string();
  // Makes sure the path is absent before the calls.
  fs::remove(missing);
  TID3v1Tag tag;
  EXPECT_THROW(tag.Load(missing), EID3v1TagError);
  EXPECT_THROW(tag.Save(missing), EID3v1TagError);
  EXPECT_THROW(tag.Remove(missing), EID3v1TagError);
  // Save on a missing path throws without creating the file.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(TID3v1TagTest, AudioInfoOwnsOneTag) {
  TAudioInfo info;
  // ID3v1Tag hands back the tag held inside the info, so a value set through one call is seen by
  // the next.
  info.ID3v1Tag().SetArtist("Someone");
  EXPECT_EQ(info.ID3v1Tag().Artist(), "Someone");
}

}  // namespace
}  // namespace kelvara
