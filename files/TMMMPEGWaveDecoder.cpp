/*
 * Adapts the MPEG library's memory decoding to the platform conversion service. The four stream
 * entry points are resolved once from the loaded module and cached. A factory, registered for both
 * WAVE tags, opens a library stream for the source's rate and channels and wraps it in a
 * converter. The converter's Convert feeds compressed bytes and collects PCM, and destroying the
 * converter closes the stream.
 */
#include "files/TMMMPEGWaveDecoder.h"

#include <algorithm>
#include <mutex>

#include "core/MMUtils.h"
#include "extlibs/mmmpeg32/mmmpeg32.h"
#include "files/MPEGLibrary.h"
#include "platform/AudioConverter.h"
#include "platform/DynLib.h"

namespace kelvara {

namespace {

// The library's memory decoding entry points, resolved from the loaded module.
struct TStreamEntries {
  decltype(&::mpeg_StreamOpen) open = nullptr;
  decltype(&::mpeg_StreamDecode) decode = nullptr;
  decltype(&::mpeg_StreamReset) reset = nullptr;
  decltype(&::mpeg_StreamClose) close = nullptr;
};

// Null when the library or its memory decoding is not available.
const TStreamEntries* StreamEntries() {
  const TMpegLibrary* lib = MpegLibrary();
  if (!lib) return nullptr;
  static std::mutex m;
  static TStreamEntries entries;
  std::lock_guard<std::mutex> g(m);
  // The table is filled only when all four names resolve. If any is missing, nothing is stored and
  // the next call tries again. The mutex keeps two threads from filling it at the same time.
  if (!entries.open) {
    TStreamEntries e;
    e.open = reinterpret_cast<decltype(e.open)>(platform::GetProcAddress(lib->module, "mpeg_StreamOpen"));
    e.decode = reinterpret_cast<decltype(e.decode)>(platform::GetProcAddress(lib->module, "mpeg_StreamDecode"));
    e.reset = reinterpret_cast<decltype(e.reset)>(platform::GetProcAddress(lib->module, "mpeg_StreamReset"));
    e.close = reinterpret_cast<decltype(e.close)>(platform::GetProcAddress(lib->module, "mpeg_StreamClose"));
    if (!e.open || !e.decode || !e.reset || !e.close) return nullptr;
    entries = e;
  }
  return &entries;
}

class TMpegWaveConverter : public platform::TAudioConverter {
public:
  TMpegWaveConverter(const TStreamEntries& e, MPEG_STREAM s) : e_(e), s_(s) {}
  ~TMpegWaveConverter() override { e_.close(&s_); }

  // Each piece of at most 1 MiB goes to the decoder once. The decoder is then called with no
  // input, 64 KiB of output room at a time, until it returns no bytes. For example, 2.5 MiB of
  // input goes in as 1 MiB, 1 MiB and 0.5 MiB. Output is appended to out, and an empty input still
  // makes one draining pass.
  bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
    constexpr int32_t kChunk = 64 * 1024;
    bool ok = true;
    // Fed in pieces that fit the library's byte counts.
    do {
      const int32_t piece = static_cast<int32_t>(std::min<size_t>(len, 1u << 20));
      int32_t in = piece;
      for (;;) {
        const size_t at = out.size();
        out.resize(at + kChunk);
        int32_t got = 0;
        const int32_t code = e_.decode(s_, in ? src : nullptr, in, out.data() + at, kChunk, &got);
        // The output is grown by 64 KiB before each call and trimmed back to what the decoder
        // wrote, which counts as zero when it reports a negative count.
        out.resize(at + static_cast<size_t>(got > 0 ? got : 0));
        in = 0;
        if (code != MPEG_OK) {
          // The rest of what was fed is of no use; the next call starts afresh.
          e_.reset(s_);
          ok = false;
          break;
        }
        if (got == 0) break;
      }
      src += piece;
      len -= static_cast<size_t>(piece);
    } while (len > 0 && ok);
    return ok;
  }

  void Reset() override { e_.reset(s_); }

private:
  const TStreamEntries& e_;
  MPEG_STREAM s_;
};

std::unique_ptr<platform::TAudioConverter> CreateMpegWaveConverter(const WAVEFORMATEX* in, WAVEFORMATEX& pcm) {
  // Only mono or stereo at 8000 to 48000 Hz is accepted. Any other format, a missing library or a
  // failed stream open yields null.
  if (!in || (in->nChannels != 1 && in->nChannels != 2) || in->nSamplesPerSec < 8000 || in->nSamplesPerSec > 48000)
    return nullptr;
  const TStreamEntries* e = StreamEntries();
  if (!e) return nullptr;
  int32_t code = 0;
  MPEG_STREAM s = e->open(&code, static_cast<int32_t>(in->nSamplesPerSec), in->nChannels);
  if (!s || code != MPEG_OK) return nullptr;
  // The PCM format keeps the source's rate and channels, at 16 bits.
  pcm = MakePcmFormat(16, in->nChannels, in->nSamplesPerSec);
  return std::make_unique<TMpegWaveConverter>(*e, s);
}

}  // namespace

void RegisterMpegWaveDecoders() {
  static std::once_flag once;
  // call_once makes repeated and concurrent calls register nothing more.
  std::call_once(once, [] {
    platform::RegisterDecoder(0x0050, &CreateMpegWaveConverter);
    platform::RegisterDecoder(0x0055, &CreateMpegWaveConverter);
  });
}

}  // namespace kelvara
