// Fuzz target: the ID3v1 tag on mutated file tails. The tag is read from the file,
// from a buffer and from a stream (all three must agree), edited through the setters,
// written back into the file, read again (what was read must be what was set, as the
// 128-byte form can hold it), and removed.
//
// An input is a flag byte, an edit count, the edits, then the file:
//   flags bit 0: remove the tag at the end
//   edit: field byte (0 title, 1 artist, 2 album, 3 year, 4 comment, 5 track, 6 genre),
//         then a length byte and that many text bytes, or one value byte
// Findings: crashes, sanitizer reports, readers that disagree, a write that changes
// anything before the tag or leaves a read-back that differs, a remove that cuts more
// than the tag.

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "files/TID3v1Tag.h"

namespace {

using namespace kelvara;
using namespace kelvara::fuzz;

struct Fields {
  bool exists = false;
  std::string title, artist, album, year, comment;
  int track = 0, genre = 0;
  bool operator==(const Fields&) const = default;
};

Fields Of(const TID3v1Tag& t) {
  return {t.Exists(), t.Title(), t.Artist(), t.Album(), t.Year(), t.Comment(), t.Track(), t.Genre()};
}

// What a text reads back as after a write: its Latin-1 bytes cut to the field, ended
// at a NUL, without trailing blanks.
std::string ReadBack(const std::string& utf8, size_t length) {
  std::string bytes = Utf8ToLatin1(utf8);
  if (bytes.size() > length) bytes.resize(length);
  bytes.resize(strnlen(bytes.c_str(), bytes.size()));
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return Latin1ToUtf8(bytes);
}

bool EndsWithTag(const std::string& bytes) {
  return bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  const uint8_t flags = r.U8();
  const int edits = r.U8() % 8;
  struct Edit {
    int field;
    std::string text;
    int value;
  };
  std::vector<Edit> list;
  for (int i = 0; i < edits; ++i) {
    Edit e{r.U8() % 7, {}, 0};
    if (e.field <= 4) {
      e.text = r.Bytes(r.U8() % 48);
      // The program's texts come from C strings: no NUL inside.
      e.text.erase(std::remove(e.text.begin(), e.text.end(), '\0'), e.text.end());
    } else {
      e.value = int(int8_t(r.U8())) * 3;
    }
    list.push_back(e);
  }
  const std::string original(reinterpret_cast<const char*>(r.Rest()), r.RestSize());
  const std::string path = ScratchDir() + "/tail.mp3";
  if (!WriteNewFile(path, original)) return 0;

  // Three ways to read the same tag.
  TID3v1Tag fromFile, fromBuffer, fromStream;
  fromFile.Load(path);
  fromBuffer.Load(original.size() >= 128 ? original.data() + original.size() - 128 : original.data(),
                  std::min<size_t>(original.size(), 128));
  std::istringstream in(original);
  fromStream.Load(in, int64_t(original.size()));
  if (!(Of(fromFile) == Of(fromBuffer)) || !(Of(fromFile) == Of(fromStream))) Fail("the readers disagree");
  if (fromFile.Exists() != EndsWithTag(original)) Fail("Exists does not match the file");
  if (fromFile.Modified()) Fail("modified after a read");

  TID3v1Tag& tag = fromFile;
  for (const Edit& e : list) {
    switch (e.field) {
      case 0: tag.SetTitle(e.text); break;
      case 1: tag.SetArtist(e.text); break;
      case 2: tag.SetAlbum(e.text); break;
      case 3: tag.SetYear(e.text); break;
      case 4: tag.SetComment(e.text); break;
      case 5: tag.SetTrack(e.value); break;
      case 6: tag.SetGenre(e.value); break;
    }
  }
  if (tag.Track() < 0 || tag.Track() > 255 || tag.Genre() < 0 || tag.Genre() > 255) Fail("number out of range");
  Fields expected = Of(tag);
  expected.exists = true;
  expected.title = ReadBack(tag.Title(), 30);
  expected.artist = ReadBack(tag.Artist(), 30);
  expected.album = ReadBack(tag.Album(), 30);
  expected.year = ReadBack(tag.Year(), 4);
  expected.comment = ReadBack(tag.Comment(), tag.Track() != 0 ? 28 : 30);

  const bool had = EndsWithTag(original);
  const std::string prefix = original.substr(0, had ? original.size() - 128 : original.size());
  uint8_t image[128];
  tag.Save(image, sizeof image);
  tag.Save(path);
  if (tag.Modified()) Fail("modified after a write");
  const std::string written = ReadWholeFile(path);
  if (written.size() != prefix.size() + 128) Fail("the write changed the file's length wrongly");
  if (written.compare(0, prefix.size(), prefix) != 0) Fail("the write changed bytes before the tag");
  if (std::memcmp(written.data() + prefix.size(), image, 128) != 0) Fail("the file's tag differs from the image");
  std::ostringstream out;
  tag.Save(out);
  if (out.str() != std::string(reinterpret_cast<const char*>(image), 128)) Fail("the stream's tag differs");

  TID3v1Tag back;
  back.Load(path);
  if (!(Of(back) == expected)) Fail("read-write-read disagrees");

  if (flags & 1) {
    back.Remove(path);
    const std::string left = ReadWholeFile(path);
    if (left != prefix) Fail("the remove changed more than the tag");
    TID3v1Tag again;
    again.Load(path);
    if (again.Exists() != EndsWithTag(prefix)) Fail("a tag after the remove");
  }
  return 0;
}
