// Fuzz target: the conversion stages of the audio file source and the conversion
// service, on arbitrary bytes declared as arbitrary formats.
//
// The first bytes of an input choose the declared format (tag, channels, rate, bits,
// block alignment, extra bytes) and a PCM target; the rest is the stream. Two runs:
//   1. the service alone: suggest, create a converter to the target, convert the
//      stream in pieces of fuzzed sizes, flush, reset, convert again;
//   2. the chain memory source -> ADPCM stage -> ACM stage, opened, started and
//      pulled with fuzzed buffer lengths until it ends.
// Findings: crashes, sanitizer reports, output that is not whole frames of its
// format, and a chain that keeps answering pulls without ever ending.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/MMErrors.h"
#include "core/MMUtils.h"
#include "core/TMMCustomSoundComponent.h"
#include "files/TMMConversionStages.h"
#include "platform/AudioConverter.h"

namespace {

using namespace kelvara;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

class Reader {
public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t U8() { return pos_ < n_ ? d_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  const uint8_t* Rest() const { return d_ + pos_; }
  size_t RestSize() const { return n_ - pos_; }

private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

// The declared format with its extra bytes.
std::vector<uint8_t> MakeFormat(Reader& r) {
  static const uint16_t tags[] = {0x0001, 0x0002, 0x0003, 0x0006, 0x0007, 0x0011, 0x0033, 0x0206, 0x0055, 0xFFFE};
  static const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1, 0, 7, 192000};
  static const uint16_t bits[] = {4, 8, 16, 24, 32, 64, 0, 3, 12, 20};
  const uint8_t sel = r.U8();
  WAVEFORMATEX f{};
  f.wFormatTag = (sel & 0x80) ? r.U16() : tags[sel % 10];
  f.nChannels = static_cast<uint16_t>(r.U8() % 10);
  f.nSamplesPerSec = rates[r.U8() % 10];
  f.wBitsPerSample = bits[r.U8() % 10];
  const uint8_t alignSel = r.U8();
  f.nBlockAlign = alignSel < 128 ? static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8) : r.U16();
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  const uint8_t extra = r.U8() % 64;
  f.cbSize = extra;
  std::vector<uint8_t> block(sizeof f + extra);
  std::memcpy(block.data(), &f, sizeof f);
  for (uint8_t i = 0; i < extra; ++i) block[sizeof f + i] = r.U8();
  // Most extensible headers get a real subformat GUID (PCM or IEEE float), so the
  // readers behind the header check are reached; valid bits and mask stay fuzzed.
  if (f.wFormatTag == 0xFFFE && extra >= 22 && (r.U8() & 3) != 0) {
    static const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    block[sizeof f + 6] = (r.U8() & 1) ? 0x03 : 0x01;
    block[sizeof f + 7] = 0;
    std::memcpy(block.data() + sizeof f + 8, tail, sizeof tail);
  }
  return block;
}

WAVEFORMATEX MakeTarget(Reader& r) {
  static const int bits[] = {8, 16, 24, 32};
  static const uint32_t rates[] = {8000, 22050, 44100, 48000};
  const uint8_t b = r.U8();
  return MakePcmFormat(bits[b & 3], 1 + ((b >> 2) & 1), rates[(b >> 3) & 3]);
}

void CheckWhole(const std::vector<uint8_t>& out, const WAVEFORMATEX& f, const WAVEFORMATEX* in) {
  // Identical PCM formats pass bytes through as they come.
  const bool same = in->wFormatTag == WAVE_FORMAT_PCM && in->nChannels == f.nChannels &&
                    in->nSamplesPerSec == f.nSamplesPerSec && in->wBitsPerSample == f.wBitsPerSample;
  if (!same && f.nBlockAlign && out.size() % f.nBlockAlign) {
    std::fprintf(stderr, "in: tag %#x, %u ch, %u Hz, %u bits, align %u; out: %u ch, %u Hz, %u bits; %zu bytes\n",
                 in->wFormatTag, in->nChannels, in->nSamplesPerSec, in->wBitsPerSample, in->nBlockAlign, f.nChannels,
                 f.nSamplesPerSec, f.wBitsPerSample, out.size());
    Fail("converter output is not whole frames");
  }
}

void RunService(const WAVEFORMATEX* in, const WAVEFORMATEX& target, uint8_t pieceSel, const uint8_t* data, size_t size) {
  WAVEFORMATEX suggested{};
  const bool canSuggest = platform::SuggestPcmFormat(in, suggested);
  const WAVEFORMATEX* outFormats[] = {canSuggest ? &suggested : nullptr, &target};
  const size_t piece = 1u + pieceSel;
  for (const WAVEFORMATEX* out : outFormats) {
    if (!out) continue;
    platform::CanConvert(in, out);
    auto c = platform::CreateConverter(in, out);
    if (!c) continue;
    for (int round = 0; round < 2; ++round) {
      std::vector<uint8_t> got;
      size_t at = 0;
      while (at < size) {
        const size_t n = std::min<size_t>(size - at, piece * static_cast<size_t>(round + 1) * 7);
        std::vector<uint8_t> chunk;
        c->Convert(data + at, n, chunk);
        CheckWhole(chunk, *out, in);
        got.insert(got.end(), chunk.begin(), chunk.end());
        at += n;
      }
      std::vector<uint8_t> tail;
      c->Flush(tail);
      CheckWhole(tail, *out, in);
      c->Reset();
    }
  }
}

// Answers pulls from the stream, in the declared format.
class Source : public TMMDSPComponent {
public:
  Source(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  void BufferLoad(PWaveHdr h, bool& more) override {
    const size_t k = std::min<size_t>(h->dwBufferLength, n_ - pos_);
    std::memcpy(h->lpData, d_ + pos_, k);
    pos_ += k;
    h->dwBytesRecorded = static_cast<uint32_t>(k);
    more = pos_ < n_;
  }

protected:
  bool PublishesInput() const override { return false; }

private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

class Sink : public TMMCustomSoundComponent {};

void RunChain(const WAVEFORMATEX* in, uint16_t lengthSel, const uint8_t* data, size_t size) {
  Source src(data, size);
  TMMADPCMConverter adpcm;
  TMMACMConverter acm;
  Sink sink;
  try {
    src.SetWaveFormat(in);
    adpcm.SetInput(&src);
    acm.SetInput(&adpcm);
    sink.SetInput(&acm);
    sink.NotifyOpened();
    sink.NotifyStarted();
  } catch (const EMMError&) {
    return;
  }
  const WAVEFORMATEX* outFormat = acm.WaveFormat();
  // Drivers ask for whole frames of the format they pull.
  const uint32_t align = outFormat && outFormat->nBlockAlign ? outFormat->nBlockAlign : 1;
  const uint32_t length = align * (1u + lengthSel % std::max(1u, 16384u / align));
  std::vector<uint8_t> block(kChainHeaderSize + length);
  // Pulls that bring nothing yet promise more, over and over, are an endless loop;
  // so is output far beyond what the stream can expand to.
  int emptyPulls = 0;
  size_t total = 0;
  const size_t limit = 64 * (size + 1) + 65536;
  try {
    for (;;) {
      if (emptyPulls > 64) Fail("the chain keeps answering empty pulls");
      if (total > limit) Fail("the chain delivers without end");
      auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
      std::memset(h, 0, kChainHeaderSize);
      h->lpData = reinterpret_cast<char*>(block.data() + kChainHeaderSize);
      h->dwBufferLength = length;
      bool more = false;
      acm.BufferLoad(h, more);
      if (h->dwBytesRecorded > length) Fail("a pull delivered more than asked");
      if (outFormat && outFormat->wFormatTag == WAVE_FORMAT_PCM && acm.Converting() && outFormat->nBlockAlign &&
          h->dwBytesRecorded % outFormat->nBlockAlign)
        Fail("a converted pull is not whole frames");
      total += h->dwBytesRecorded;
      emptyPulls = h->dwBytesRecorded ? 0 : emptyPulls + 1;
      if (!more) break;
    }
  } catch (const EMMError&) {
  }
  try {
    sink.NotifyStopped();
    sink.NotifyClosed();
  } catch (const EMMError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  const std::vector<uint8_t> fmt = MakeFormat(r);
  const auto* in = reinterpret_cast<const WAVEFORMATEX*>(fmt.data());
  const WAVEFORMATEX target = MakeTarget(r);
  const uint8_t which = r.U8();
  const uint16_t lengthSel = r.U16();
  const uint8_t* stream = r.Rest();
  const size_t streamSize = r.RestSize();
  if (which & 1) RunService(in, target, static_cast<uint8_t>(lengthSel), stream, streamSize);
  else RunChain(in, lengthSel, stream, streamSize);
  return 0;
}
