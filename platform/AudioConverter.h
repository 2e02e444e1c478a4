#pragma once
// The audio format conversion service: suggests a PCM format for a compressed input
// and converts a stream of one format into another.
//
// Built in: A-law (0x0006), µ-law (0x0007), IMA ADPCM (0x0011), and the linear
// formats of platform/AudioConverterFormat.h — PCM of 8/16/24/32 bits, IEEE float of
// 32 and 64 bits, and WAVE_FORMAT_EXTENSIBLE with either subformat (valid bits and
// channel mask honoured) — changed in bits, channels and rate (rate through libsoxr).
// Other compressed tags (MPEG audio, say) are served by decoders that the file layer
// registers with RegisterDecoder.
//
// A linear input is converted in one step; a compressed one is decoded to 16-bit PCM
// of its channels and rate first. Samples are rounded to the nearest step of the
// target (halves away from zero) and saturated; the converter counts the saturated
// ones. More than two channels become stereo by the downmix of their speaker
// positions (StereoDownmix). Converters keep partial blocks and resampler history
// between calls; Reset drops them (after a seek).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/MMSystem.h"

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
  // Output samples that had to be saturated since the converter was made (a float
  // input beyond ±1.0, a downmix louder than full scale). Reset keeps the count.
  virtual uint64_t SaturatedSamples() const { return 0; }
};

// A decoder for one compressed tag, registered by an upper layer: given the
// compressed format, fills the PCM format it produces and returns a converter, or
// returns null when it cannot decode that input.
using TDecoderFactory =
    std::function<std::unique_ptr<TAudioConverter>(const WAVEFORMATEX* in, WAVEFORMATEX& pcmOut)>;
void RegisterDecoder(uint16_t formatTag, TDecoderFactory factory);

// The PCM format suggested for an input, the one the chain is given: PCM of 8 or 16
// bits and one or two channels as it is; anything else (compressed, IEEE float,
// extensible, 24 or 32 bits, more than two channels) as 16-bit PCM of its rate with
// one channel, or two when it has more. False when nothing can read it, including a
// malformed extensible header.
bool SuggestPcmFormat(const WAVEFORMATEX* in, WAVEFORMATEX& out);

// Whether (and how) in can become out. Any thread.
bool CanConvert(const WAVEFORMATEX* in, const WAVEFORMATEX* out);
// Null when the conversion is not possible.
std::unique_ptr<TAudioConverter> CreateConverter(const WAVEFORMATEX* in, const WAVEFORMATEX* out);

}  // namespace kelvara::platform
