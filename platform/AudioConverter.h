#pragma once
// The audio format conversion service: suggests a PCM format for a compressed input
// and converts a stream of one format into another.
//
// Built in: A-law (0x0006), µ-law (0x0007), IEEE float (0x0003, 32 and 64 bits),
// IMA ADPCM (0x0011), and PCM to PCM changes of bits (8/16/24/32), channels and rate
// (rate through libsoxr). Other compressed tags (MPEG audio, say) are served by
// decoders that the file layer registers with RegisterDecoder.
//
// A conversion runs in one or two steps: decode to 16-bit PCM of the input's channels
// and rate, then the PCM to PCM change. Converters keep partial blocks and resampler
// history between calls; Reset drops them (after a seek).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/MMSystem.h"

namespace kelvara::platform {

// A format with its extra bytes, as one owned block.
class TFormatBlock {
public:
  TFormatBlock() = default;
  explicit TFormatBlock(const WAVEFORMATEX* f);
  const WAVEFORMATEX* Get() const { return bytes_.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(bytes_.data()); }
  WAVEFORMATEX* Get() { return bytes_.empty() ? nullptr : reinterpret_cast<WAVEFORMATEX*>(bytes_.data()); }
  size_t Size() const { return bytes_.size(); }

private:
  std::vector<uint8_t> bytes_;
};

// One decoding or converting step. Any thread, one at a time.
class TAudioConverter {
public:
  virtual ~TAudioConverter() = default;
  // Converts all of src, appending the output to out; input that does not make a
  // whole block is kept for the next call. Returns false on a decoding error (the
  // input is dropped; later calls may succeed again).
  virtual bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) = 0;
  // Drops kept input and history.
  virtual void Reset() = 0;
  // Delivers what is still held at the end of the stream.
  virtual void Flush(std::vector<uint8_t>& out) { (void)out; }
};

// A decoder for one compressed tag, registered by an upper layer: given the
// compressed format, fills the PCM format it produces and returns a converter, or
// returns null when it cannot decode that input.
using TDecoderFactory =
    std::function<std::unique_ptr<TAudioConverter>(const WAVEFORMATEX* in, WAVEFORMATEX& pcmOut)>;
void RegisterDecoder(uint16_t formatTag, TDecoderFactory factory);

// The PCM format suggested for an input: 16-bit PCM of its channels and rate for
// compressed inputs, the input itself for PCM. False when nothing can decode it.
bool SuggestPcmFormat(const WAVEFORMATEX* in, WAVEFORMATEX& out);

// Whether (and how) in can become out. Any thread.
bool CanConvert(const WAVEFORMATEX* in, const WAVEFORMATEX* out);
// Null when the conversion is not possible.
std::unique_ptr<TAudioConverter> CreateConverter(const WAVEFORMATEX* in, const WAVEFORMATEX* out);

}  // namespace kelvara::platform
