/*
 * Parses, builds and writes the 128-byte ID3v1 image, and converts its Latin-1 text to and from
 * the program's UTF-8. Each Load overload ends in the buffer form, which parses a local image, and
 * each Save overload starts from the buffer form, which fills one, so the field layout lives only
 * in ReadText and WriteText. File access goes through TFile, a descriptor opened for one call that
 * raises EID3v1TagError with the errno text on failure. The setters cut by characters with
 * Utf8Left, which matches WriteText's byte cut because every Latin-1 character is one byte.
 */
#include "files/TID3v1Tag.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvara {

namespace {

// Index 133 carries the name later editions of the published list give it.
const char* const kGenres[kID3GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka",
    "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk/Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "Acapella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangs",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Ch?", "Cristian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop",
};

// Offsets and lengths of the text fields in the image.
struct Field {
  int offset;
  int length;
};
// Each field starts where the previous one ends, after the three magic bytes; the comment's 30
// bytes end at byte 126, just before the genre byte.
constexpr Field kTitle{3, 30}, kArtist{33, 30}, kAlbum{63, 30}, kYear{93, 4}, kComment{97, 30};

std::string ReadText(const uint8_t* image, Field f) {
  const char* p = reinterpret_cast<const char*>(image + f.offset);
  // The text ends at the first NUL inside the field or at its end, and trailing blanks are then
  // dropped, so "Abc  " and "Abc\0\0" both read as "Abc".
  size_t n = strnlen(p, f.length);
  while (n > 0 && p[n - 1] == ' ') --n;
  return Latin1ToUtf8(std::string(p, n));
}

void WriteText(uint8_t* image, Field f, const std::string& utf8) {
  // Characters outside Latin-1 are already "?" here; the resize cuts a value longer than the
  // field, and the blank fill pads a shorter one.
  std::string bytes = Utf8ToLatin1(utf8);
  if (bytes.size() > static_cast<size_t>(f.length)) bytes.resize(f.length);
  std::memset(image + f.offset, ' ', f.length);
  std::memcpy(image + f.offset, bytes.data(), bytes.size());
}

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& fileName, int err) {
  throw EID3v1TagError(what + " \"" + fileName + "\". " + std::strerror(err), "errno " + std::to_string(err));
}

// An open file descriptor, closed on every way out.
class TFile {
public:
  // O_CLOEXEC keeps the descriptor out of child processes, and a failed open throws from the
  // constructor, so a caller never holds a TFile whose open failed.
  TFile(const std::string& name, int flags) : name_(name), fd_(::open(name.c_str(), flags | O_CLOEXEC)) {
    if (fd_ < 0) RaiseFileError("Cannot open file", name, errno);
  }
  ~TFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  int64_t Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) RaiseFileError("Cannot read file", name_, errno);
    return st.st_size;
  }
  // Reads exactly n bytes at offset; false when the file ends first.
  bool ReadAt(int64_t offset, void* buf, size_t n) const {
    size_t done = 0;
    while (done < n) {
      // pread leaves the descriptor's own offset alone; a short read continues from where it
      // stopped and EINTR repeats the same call.
      ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, offset + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) RaiseFileError("Cannot read file", name_, errno);
      // Zero means the file ended before n bytes: asking 128 bytes at offset 100 of a 200-byte
      // file reads 100, then gets 0 and returns false.
      if (r == 0) return false;
      done += r;
    }
    return true;
  }
  void WriteAt(int64_t offset, const void* buf, size_t n) const {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, offset + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) RaiseFileError("Cannot write file", name_, errno);
      done += r;
    }
  }
  // Whether the last 128 bytes of the file begin with "TAG".
  bool EndsWithTag() const {
    int64_t size = Size();
    if (size < kID3v1TagSize) return false;
    char magic[3];
    return ReadAt(size - kID3v1TagSize, magic, 3) && std::memcmp(magic, "TAG", 3) == 0;
  }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

private:
  std::string name_;
  int fd_;
};

// Decodes one UTF-8 sequence at s[i]; returns its length (1 for a malformed byte,
// with cp = -1).
size_t DecodeUtf8(const std::string& s, size_t i, int32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // Bytes 0x80 to 0xC1 get length 0 and count as malformed, as does a sequence that would run past
  // the end of the string.
  size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    cp = -1;
    return 1;
  }
  // The lead byte keeps 7 - len payload bits (mask 0x1F, 0x0F or 0x07); for "é" as C3 A9 this
  // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  int32_t v = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    // Returning 1 lets the caller resume at the next byte, which is then read as a new lead byte.
    if ((b(i + k) & 0xC0) != 0x80) {
      cp = -1;
      return 1;
    }
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  static const int32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the 0x800 minimum for three bytes, and is rejected as overlong.
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    cp = -1;
    return 1;
  }
  cp = v;
  return len;
}

}  // namespace

const std::vector<std::string>& ID3Genres() {
  // A function-local static is built once; C++ serializes its first construction among concurrent
  // callers.
  static const std::vector<std::string> list(std::begin(kGenres), std::end(kGenres));
  return list;
}

std::string ID3GenreName(int index) {
  const auto& list = ID3Genres();
  // Negative indexes and genre bytes 148 to 255 give an empty name.
  return index >= 0 && index < static_cast<int>(list.size()) ? list[index] : std::string();
}

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size() * 2);
  for (char ch : latin1) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Bytes 0x80 to 0xFF equal their code points and take two UTF-8 bytes: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    int32_t cp;
    i += DecodeUtf8(utf8, i, cp);
    // Code points up to U+00FF map to one byte; larger ones such as U+20AC, and every malformed
    // byte, become '?'.
    out += cp >= 0 && cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  return out;
}

std::string Utf8Left(const std::string& utf8, size_t maxChars) {
  size_t i = 0;
  for (size_t n = 0; n < maxChars && i < utf8.size(); ++n) {
    int32_t cp;
    // Stepping by whole decoded sequences keeps the cut on a character boundary; a malformed byte
    // advances one and counts as one character.
    i += DecodeUtf8(utf8, i, cp);
  }
  return utf8.substr(0, i);
}

void TID3v1Tag::SetText(std::string& field, const std::string& v, size_t maxChars) {
  std::string cut = Utf8Left(v, maxChars);
  if (cut != field) {
    field = std::move(cut);
    modified_ = true;
  }
}

void TID3v1Tag::SetTrack(int n) {
  // One-byte clamp: -3 stores 0, 300 stores 255; an equal value leaves Modified as it was.
  n = n < 0 ? 0 : n > 255 ? 255 : n;
  if (n != track_) {
    track_ = n;
    modified_ = true;
  }
}

void TID3v1Tag::SetGenre(int n) {
  n = n < 0 ? 0 : n > 255 ? 255 : n;
  if (n != genre_) {
    genre_ = n;
    modified_ = true;
  }
}

void TID3v1Tag::Load(const void* buffer, size_t size) {
  exists_ = false;
  modified_ = false;
  // Exists and Modified are cleared before the checks, while the text fields keep their old values
  // when no tag is found.
  if (buffer == nullptr || size < static_cast<size_t>(kID3v1TagSize)) return;
  const auto* image = static_cast<const uint8_t*>(buffer);
  if (std::memcmp(image, "TAG", 3) != 0) return;
  exists_ = true;
  title_ = ReadText(image, kTitle);
  artist_ = ReadText(image, kArtist);
  album_ = ReadText(image, kAlbum);
  year_ = ReadText(image, kYear);
  // In the 28-byte form the NUL at byte 125 ends the comment, which ReadText's cut
  // at the first NUL already does.
  comment_ = ReadText(image, kComment);
  // A NUL at byte 125 marks the 28-byte comment form with the track in byte 126; otherwise both
  // bytes belong to the comment and the track reads 0.
  track_ = image[125] == 0 ? image[126] : 0;
  genre_ = image[127];
}

void TID3v1Tag::Load(std::istream& stream, int64_t size) {
  if (size < kID3v1TagSize) {
    exists_ = false;
    return;
  }
  uint8_t image[kID3v1TagSize];
  // The seek is relative, so the 128 bytes read are the last of the size bytes that follow the
  // current position.
  stream.seekg(size - kID3v1TagSize, std::ios::cur);
  stream.read(reinterpret_cast<char*>(image), kID3v1TagSize);
  if (stream.gcount() != kID3v1TagSize) {
    // Clearing the failbit or eofbit left by the short read lets the caller keep using the stream.
    stream.clear();
    exists_ = false;
    modified_ = false;
    return;
  }
  Load(image, sizeof image);
}

void TID3v1Tag::Load(const std::string& fileName) {
  TFile f(fileName, O_RDONLY);
  int64_t size = f.Size();
  if (size < kID3v1TagSize) {
    exists_ = false;
    return;
  }
  uint8_t image[kID3v1TagSize];
  if (!f.ReadAt(size - kID3v1TagSize, image, sizeof image)) {
    exists_ = false;
    return;
  }
  Load(image, sizeof image);
}

void TID3v1Tag::Save(void* buffer, size_t size) {
  if (buffer == nullptr || size < static_cast<size_t>(kID3v1TagSize))
    throw EID3v1TagError("TID3v1Tag.Save: Buffer too small");
  auto* image = static_cast<uint8_t*>(buffer);
  std::memcpy(image, "TAG", 3);
  WriteText(image, kTitle, title_);
  WriteText(image, kArtist, artist_);
  WriteText(image, kAlbum, album_);
  WriteText(image, kYear, year_);
  WriteText(image, kComment, comment_);
  // With a track, the comment's last two bytes are overwritten by the NUL and the track number;
  // with track 0 they keep the comment's bytes or blank padding.
  if (track_ != 0) {
    image[125] = 0;
    image[126] = static_cast<uint8_t>(track_);
  }
  image[127] = static_cast<uint8_t>(genre_);
  modified_ = false;
}

void TID3v1Tag::Save(std::ostream& stream) {
  uint8_t image[kID3v1TagSize];
  Save(image, sizeof image);
  stream.write(reinterpret_cast<const char*>(image), sizeof image);
}

void TID3v1Tag::Save(const std::string& fileName) {
  TFile f(fileName, O_RDWR);
  uint8_t image[kID3v1TagSize];
  Save(image, sizeof image);
  int64_t size = f.Size();
  // The size is taken before EndsWithTag reads the file: an existing tag is overwritten in place,
  // otherwise the image goes at the old end and the file grows by 128 bytes.
  f.WriteAt(f.EndsWithTag() ? size - kID3v1TagSize : size, image, sizeof image);
}

void TID3v1Tag::Remove(const std::string& fileName) {
  TFile f(fileName, O_RDWR);
  // LOCK_NB makes the call fail at once, reported as "Cannot open file", when another descriptor
  // holds a flock lock, instead of waiting; the lock ends when f closes.
  if (::flock(f.fd(), LOCK_EX | LOCK_NB) != 0) RaiseFileError("Cannot open file", fileName, errno);
  if (!f.EndsWithTag()) return;
  if (::ftruncate(f.fd(), f.Size() - kID3v1TagSize) != 0) RaiseFileError("Cannot write file", fileName, errno);
}

}  // namespace kelvara
