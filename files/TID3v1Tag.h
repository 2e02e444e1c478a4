#pragma once
// The 128-byte ID3v1 tag at the end of an audio file, and the genre list it indexes.
//
// Layout of the tag (the file's last 128 bytes):
//
//   0   "TAG"
//   3   title    30      text fields: Latin-1 bytes, padded with blanks on write,
//   33  artist   30      blanks or NUL bytes accepted on read
//   63  album    30
//   93  year      4
//   97  comment  30      the 28-byte form: byte 125 = 0, byte 126 = track (1..255)
//   127 genre index
//
// The program's strings are UTF-8. Reading converts the Latin-1 bytes to UTF-8;
// writing converts back, and a character outside Latin-1 becomes "?". Limits count
// characters, which is the byte count in the file, so a cut never splits a character.
//
// Thread contract: a tag object belongs to the thread that uses it (the batch tool's
// main thread); the genre list is immutable and may be read from any thread.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/MMErrors.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EID3v1TagError)

constexpr int kID3v1TagSize = 128;
constexpr int kID3GenreCount = 148;

// The process-wide list of 148 genre names; a name's position is its index.
const std::vector<std::string>& ID3Genres();
// The list's name for an index, empty when the index has none.
std::string ID3GenreName(int index);

// Latin-1 bytes to UTF-8.
std::string Latin1ToUtf8(const std::string& latin1);
// UTF-8 to Latin-1; characters outside Latin-1 (and malformed bytes) become "?".
std::string Utf8ToLatin1(const std::string& utf8);
// The first maxChars characters of a UTF-8 text (a malformed byte counts as one).
std::string Utf8Left(const std::string& utf8, size_t maxChars);

class TID3v1Tag {
public:
  TID3v1Tag() = default;

  bool Exists() const { return exists_; }
  bool Modified() const { return modified_; }

  const std::string& Title() const { return title_; }
  const std::string& Artist() const { return artist_; }
  const std::string& Album() const { return album_; }
  const std::string& Year() const { return year_; }
  const std::string& Comment() const { return comment_; }
  int Track() const { return track_; }
  int Genre() const { return genre_; }
  // The genre list's name for Genre, empty if the index has none.
  std::string GenreName() const { return ID3GenreName(genre_); }

  // Each setter cuts the value to the field's length (Comment: 28 characters while a
  // track number is set, else 30) and sets Modified when the stored text changes.
  void SetTitle(const std::string& v) { SetText(title_, v, 30); }
  void SetArtist(const std::string& v) { SetText(artist_, v, 30); }
  void SetAlbum(const std::string& v) { SetText(album_, v, 30); }
  void SetYear(const std::string& v) { SetText(year_, v, 4); }
  void SetComment(const std::string& v) { SetText(comment_, v, track_ != 0 ? 28 : 30); }
  // 0 chooses the 30-byte comment form, 1..255 the 28-byte form with a track number.
  void SetTrack(int n);
  void SetGenre(int n);

  // Parses a 128-byte image. Exists and Modified become false; without 128 bytes or
  // without "TAG" nothing else changes.
  void Load(const void* buffer, size_t size);
  // Reads the 128 bytes that end at the stream's position + size (size < 128: no tag).
  void Load(std::istream& stream, int64_t size);
  // Reads the tag at the end of the file; file errors raise EID3v1TagError.
  void Load(const std::string& fileName);

  // Writes the 128-byte image; a smaller buffer raises "TID3v1Tag.Save: Buffer too
  // small". Modified becomes false.
  void Save(void* buffer, size_t size);
  // Writes the image at the stream's position.
  void Save(std::ostream& stream);
  // Replaces the tag at the end of the file, or appends one when there is none.
  void Save(const std::string& fileName);
  // Cuts the tag off the end of the file (opened exclusively); a file without one is
  // left as it is.
  void Remove(const std::string& fileName);

private:
  void SetText(std::string& field, const std::string& v, size_t maxChars);

  bool exists_ = false;
  bool modified_ = false;
  std::string title_, artist_, album_, year_, comment_;
  int track_ = 0;
  int genre_ = 0;
};

// The holder the batch tool works through: one tag, created and freed with it.
class TAudioInfo {
public:
  TID3v1Tag& ID3v1Tag() { return tag_; }
  const TID3v1Tag& ID3v1Tag() const { return tag_; }

private:
  TID3v1Tag tag_;
};

}  // namespace kelvara
