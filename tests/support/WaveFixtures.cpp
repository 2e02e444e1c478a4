/*
 * Little-endian byte helpers underlie a RIFF writer and reader for test files. RiffBuilder appends
 * chunks to a body whose size fields are taken from the caller, and Build prefixes the RIFF
 * header. RiffDataChunk walks chunks the same way to pull out the data body and format tag. The
 * sine, xorshift pattern, file I/O and TempDir helpers supply sample data and places to write it.
 */
#include "support/WaveFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelvara::test {

void PutLE16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetLE32(const Bytes& b, size_t o) {
  return static_cast<uint32_t>(b[o]) | (static_cast<uint32_t>(b[o + 1]) << 8) | (static_cast<uint32_t>(b[o + 2]) << 16) |
         (static_cast<uint32_t>(b[o + 3]) << 24);
}
uint16_t GetLE16(const Bytes& b, size_t o) { return static_cast<uint16_t>(b[o] | (b[o + 1] << 8)); }

Bytes RiffDataChunk(const Bytes& file, uint16_t* formatTag) {
  // Skips the 12-byte RIFF header: id, size and form type.
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = GetLE32(file, at + 4);
    // The format tag is the first two bytes of the "fmt " body, at at+8, and is read only if those
    // bytes exist.
    if (!std::memcmp(&file[at], "fmt ", 4) && formatTag && at + 10 <= file.size()) *formatTag = GetLE16(file, at + 8);
    if (!std::memcmp(&file[at], "data", 4))
      return Bytes(file.begin() + long(at + 8), file.begin() + long(std::min<size_t>(file.size(), at + 8 + size)));
    // Skips the 8-byte header, the body and a pad byte for odd sizes; a chunk of size 5 moves at
    // by 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

namespace {
void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}
}  // namespace

Bytes FormatChunkBody(const WAVEFORMATEX& f, const Bytes& extra) {
  Bytes b;
  PutLE16(b, f.wFormatTag);
  PutLE16(b, f.nChannels);
  PutLE32(b, f.nSamplesPerSec);
  PutLE32(b, f.nAvgBytesPerSec);
  PutLE16(b, f.nBlockAlign);
  PutLE16(b, f.wBitsPerSample);
  // PCM stops at 16 bytes; other tags add cbSize and the extra bytes, giving 18 + extra.size().
  if (f.wFormatTag != WAVE_FORMAT_PCM) {
    PutLE16(b, static_cast<uint16_t>(extra.size()));
    b.insert(b.end(), extra.begin(), extra.end());
  }
  return b;
}

RiffBuilder::RiffBuilder(const char* form) : form_(form) {}

RiffBuilder& RiffBuilder::Chunk(const char* id, const Bytes& body, bool pad) {
  return ChunkWithSize(id, static_cast<uint32_t>(body.size()), body, pad);
}

RiffBuilder& RiffBuilder::ChunkWithSize(const char* id, uint32_t sizeField, const Bytes& body, bool pad) {
  PutId(body_, id);
  PutLE32(body_, sizeField);
  body_.insert(body_.end(), body.begin(), body.end());
  // Padding follows the real body length, not sizeField, so a false size field does not change the
  // layout.
  if (pad && (body.size() & 1)) body_.push_back(0);
  return *this;
}

RiffBuilder& RiffBuilder::Raw(const Bytes& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

RiffBuilder& RiffBuilder::List(const char* type, const Bytes& subChunks) {
  Bytes b;
  PutId(b, type);
  b.insert(b.end(), subChunks.begin(), subChunks.end());
  return Chunk("LIST", b);
}

Bytes RiffBuilder::Build() const {
  Bytes out;
  PutId(out, "RIFF");
  // The true size counts the 4-byte form id plus all chunks: 100 PCM bytes give 24 + 108 + 4 =
  // 136.
  PutLE32(out, riffSizeSet_ ? riffSize_ : static_cast<uint32_t>(4 + body_.size()));
  PutId(out, form_.c_str());
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

Bytes InfoSubChunk(const char* id, const std::string& text) {
  Bytes b;
  PutId(b, id);
  // The size includes the NUL, so "ab" gets size 3 and a pad byte, 12 bytes in total.
  PutLE32(b, static_cast<uint32_t>(text.size() + 1));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  if ((text.size() + 1) & 1) b.push_back(0);
  return b;
}

Bytes MakePcmWave(int bits, int channels, uint32_t rate, const Bytes& data) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  // For 16-bit stereo this is 4 bytes a frame, so 44100 Hz gives 176400 bytes a second.
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  return RiffBuilder().Chunk("fmt ", FormatChunkBody(f)).Chunk("data", data).Build();
}

std::vector<int16_t> SineSamples(double freq, uint32_t rate, size_t frames, int channels, double amplitude) {
  std::vector<int16_t> s;
  s.reserve(frames * static_cast<size_t>(channels));
  // Radians per frame; channel c is shifted a further c × π/2.
  const double w = 2.0 * M_PI * freq / rate;
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s.push_back(static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(w * static_cast<double>(i) + c * M_PI / 2))));
  return s;
}

Bytes SamplesToBytes16(const std::vector<int16_t>& s) {
  Bytes b;
  b.reserve(s.size() * 2);
  for (int16_t v : s) PutLE16(b, static_cast<uint16_t>(v));
  return b;
}

Bytes PatternBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  // A zero state would stay zero under xorshift, so seed 0 is treated as 1.
  uint32_t x = seed ? seed : 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the top 8 bits of the state after one xorshift step.
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // False when the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

bool WritePcmWaveFile(const std::string& path, int bits, int channels, uint32_t rate, const Bytes& data) {
  return WriteFileBytes(path, MakePcmWave(bits, channels, rate, data));
}

TempDir::TempDir() {
  const char* t = std::getenv("TMPDIR");
  // TMPDIR is used only when set and non-empty; mkdtemp fills in the XXXXXX.
  std::string tmpl = std::string((t && *t) ? t : "/tmp") + "/kelvara-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // On failure path_ stays empty and the destructor removes nothing.
  if (char* p = ::mkdtemp(buf.data())) path_ = p;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kelvara::test
