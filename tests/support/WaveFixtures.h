#pragma once
// WAVE files made in code for tests and the fuzz seeds: a RIFF chunk builder for
// well-formed and deliberately broken layouts, a PCM WAVE writer, a sine generator,
// and a temporary folder that cleans up after itself.
//
// Depends on the standard library and core/MMSystem.h only, so the fuzz configuration
// can compile it on its own.

#include <cstdint>
#include <string>
#include <vector>

#include "core/MMSystem.h"

namespace kelvara::test {

using Bytes = std::vector<uint8_t>;

void PutLE16(Bytes& b, uint16_t v);
void PutLE32(Bytes& b, uint32_t v);
uint32_t GetLE32(const Bytes& b, size_t offset);
uint16_t GetLE16(const Bytes& b, size_t offset);

// The 16-byte PCM "fmt " body, or 18 + cbSize bytes (cbSize and extra) otherwise.
Bytes FormatChunkBody(const WAVEFORMATEX& f, const Bytes& extra = {});

// Builds a RIFF file chunk by chunk. Sizes are whatever the caller says, so broken
// files are as easy to make as good ones.
class RiffBuilder {
public:
  explicit RiffBuilder(const char* form = "WAVE");
  // A chunk with its true size; an odd body gets its pad byte unless pad is false.
  RiffBuilder& Chunk(const char* id, const Bytes& body, bool pad = true);
  // A chunk whose size field says sizeField whatever the body holds.
  RiffBuilder& ChunkWithSize(const char* id, uint32_t sizeField, const Bytes& body, bool pad = false);
  RiffBuilder& Raw(const Bytes& bytes);
  // "LIST" of the given type around the given sub-chunk bytes.
  RiffBuilder& List(const char* type, const Bytes& subChunks);
  // The file; the RIFF size is the true one unless riffSizeOverride is set.
  Bytes Build() const;
  void SetRiffSize(uint32_t v) { riffSize_ = v; riffSizeSet_ = true; }

private:
  Bytes body_;
  std::string form_;
  uint32_t riffSize_ = 0;
  bool riffSizeSet_ = false;
};

// One INFO sub-chunk: id, text with NUL, padded.
Bytes InfoSubChunk(const char* id, const std::string& text);

// A well-formed PCM WAVE: "fmt " then "data".
Bytes MakePcmWave(int bits, int channels, uint32_t rate, const Bytes& data);

// Interleaved 16-bit samples of a sine: frames × channels values, channel c with
// phase offset c × 90°.
std::vector<int16_t> SineSamples(double freq, uint32_t rate, size_t frames, int channels, double amplitude = 0.5);
Bytes SamplesToBytes16(const std::vector<int16_t>& s);
// A reproducible byte pattern (xorshift), for data that must survive a round trip.
Bytes PatternBytes(size_t n, uint32_t seed = 1);

Bytes ReadFileBytes(const std::string& path);
// The body of a RIFF/WAVE file's "data" chunk (cut at the file's end), and the format
// tag of its "fmt " chunk when asked; empty when there is none.
Bytes RiffDataChunk(const Bytes& file, uint16_t* formatTag = nullptr);
bool WriteFileBytes(const std::string& path, const Bytes& b);
// Writes a PCM WAVE of the given format and 16- or 8-bit data.
bool WritePcmWaveFile(const std::string& path, int bits, int channels, uint32_t rate, const Bytes& data);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& leaf) const { return path_ + "/" + leaf; }

private:
  std::string path_;
};

}  // namespace kelvara::test
