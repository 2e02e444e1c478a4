/*
 * Converts a stream between an upstream source and the rest of the chain, serving each downstream
 * pull from a byte queue that is refilled by decoding fixed-size pulls from upstream.
 * SetWaveFormat decides whether a stage converts; if not, every call passes straight through. When
 * it converts, NotifyOpened prepares the decoder and allocates one source header, BufferLoad fills
 * the queue through the subclass's Decode and Finish, and start, reset and stop clear the queue
 * and decoder state. The ADPCM stage decodes the block-based format and three nibble formats into
 * 16-bit PCM itself. The ACM stage lets 8- or 16-bit PCM of one or two channels pass and hands
 * anything else to a platform converter.
 */
#include "files/TMMConversionStages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/MMUtils.h"
#include "files/WaveIO.h"  // WaveFormatTagName

namespace kelvara {

// ---------------------------------------------------------------------------
// Shared pull mechanics

TMMConversionStage::~TMMConversionStage() {
  // Stops the stage, then frees every buffer still held by the pool.
  Destroy();
  pool_.FreeAll();
}

void TMMConversionStage::SetWaveFormat(const WAVEFORMATEX* f) {
  // Handing back the stage's own output format must not be taken as a new input, so it is only
  // passed on.
  if (f == WaveFormat()) {  // our own output handed back (after streaming): pass it on
    TMMDSPComponent::SetWaveFormat(f);
    return;
  }
  inFormat_ = CopyWaveFormat(f);
  WAVEFORMATEX out{};
  // A null format or one the subclass declines turns converting off, and the input format is then
  // published unchanged.
  converting_ = f && ChooseOutput(f, out);
  TMMDSPComponent::SetWaveFormat(converting_ ? &out : f);
}

void TMMConversionStage::NotifyOpened() {
  // Set up only on the first open of a converting stage; later calls just clear the queue and the
  // end flag.
  if (!Opened() && converting_) {
    Prepare();
    const size_t chunk = SourceChunk();
    src_ = static_cast<ChainBufferHeader*>(pool_.AllocExact(kChainHeaderSize + chunk));
    if (!src_) throw EMMError(msg::NoHeaderMemory);
    std::memset(src_, 0, kChainHeaderSize);
    // The source data lies right after the header in the same allocation, sized for one
    // SourceChunk.
    src_->lpData = reinterpret_cast<char*>(src_) + kChainHeaderSize;
    queue_.reserve(4 * chunk + 65536);
  }
  DropQueue();
  upstreamDone_ = false;
  TMMDSPComponent::NotifyOpened();
}

void TMMConversionStage::NotifyClosed() {
  pool_.ReleaseBuffer(src_);
  pool_.FreeAll();
  DropQueue();
  TMMDSPComponent::NotifyClosed();
}

void TMMConversionStage::NotifyStarted() {
  ResetStage();
  TMMDSPComponent::NotifyStarted();
}

void TMMConversionStage::NotifyStopped() {
  DropQueue();
  TMMDSPComponent::NotifyStopped();
}

void TMMConversionStage::NotifyReset() {
  ResetStage();
  TMMDSPComponent::NotifyReset();
}

void TMMConversionStage::ResetStage() {
  DropQueue();
  upstreamDone_ = false;
  emptySteps_ = 0;
  sourceBytes_ = 0;
  ClearDecoder();
}

void TMMConversionStage::DecodeFailed(size_t len) {
  // The byte range counts from the start or the last reset: with 8192 bytes already decoded and a
  // 4096-byte pull it reads 8192-12287; an empty pull gives a single byte offset.
  std::string detail = WaveFormatTagName(InputFormat()) + ": cannot decode source bytes " +
                       std::to_string(sourceBytes_) + "-" + std::to_string(sourceBytes_ + (len ? len - 1 : 0)) +
                       " (from the start or the last seek)";
  if (!failure_.empty()) detail += ": " + failure_;
  failure_.clear();
  // The subclass's override throws its own error type; the plain throw after it only covers stages
  // whose override returns.
  RaiseDecodeError(detail);
  throw EMMError(kUnableToConvert, detail);  // a stage that raised nothing of its own
}

void TMMConversionStage::DropQueue() {
  queue_.clear();
  queuePos_ = 0;
}

// Without conversion or a source header, the pull goes straight to the base class.
void TMMConversionStage::BufferLoad(PWaveHdr h, bool& more) {
  if (!converting_ || !src_) {
    TMMDSPComponent::BufferLoad(h, more);
    return;
  }
  if (OnBufferLoad) OnBufferLoad(this, h, more);
  const size_t want = h->dwBufferLength;
  size_t got = 0;
  for (;;) {
    // Queued output is served first; a pull is made upstream only when the queue cannot fill the
    // request.
    const size_t take = std::min(want - got, queue_.size() - queuePos_);
    if (take) {
      std::memcpy(h->lpData + got, queue_.data() + queuePos_, take);
      got += take;
      queuePos_ += take;
    }
    // An exhausted queue is emptied so it does not grow across pulls.
    if (queuePos_ == queue_.size()) DropQueue();
    // A short buffer is returned once upstream has ended or no input is linked.
    if (got == want || upstreamDone_ || !Input()) break;
    // Refill the queue from upstream.
    src_->dwBufferLength = static_cast<uint32_t>(SourceChunk());
    src_->dwBytesRecorded = 0;
    // The downstream header's loop settings are copied to the source header and loopsLeft copied
    // back, so looping upstream stays in step with the downstream buffer.
    src_->loopEnabled = Ext(h)->loopEnabled;
    src_->loopCount = Ext(h)->loopCount;
    src_->loopsLeft = Ext(h)->loopsLeft;
    src_->loopedHere = 0;
    bool upMore = false;
    Input()->BufferLoad(src_, upMore);
    Ext(h)->loopsLeft = src_->loopsLeft;
    if (src_->loopedHere) Ext(h)->loopedHere = src_->loopedHere;
    const size_t before = queue_.size();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(src_->lpData);
    if (!Decode(data, src_->dwBytesRecorded, queue_)) DecodeFailed(src_->dwBytesRecorded);
    // Counted after decoding, so a failure reports the range of the pull that failed.
    sourceBytes_ += src_->dwBytesRecorded;
    // At the upstream end the decoder's remaining output is flushed into the queue.
    if (!upMore) {
      Finish(queue_);
      upstreamDone_ = true;
    }
    // A pull that brought input but no output counts as an empty step; EndOnEmpty decides whether
    // that ends the stream or throws.
    if (queue_.size() == before && src_->dwBytesRecorded > 0 && !upstreamDone_) {
      if (EndOnEmpty(++emptySteps_)) upstreamDone_ = true;
    } else if (queue_.size() > before) {
      emptySteps_ = 0;
    }
    if (src_->dwBytesRecorded == 0 && upMore && queue_.size() == before) break;  // nothing now; ask again later
  }
  h->dwBytesRecorded = static_cast<uint32_t>(got);
  // More remains until upstream ended and the queue has been drained.
  more = !upstreamDone_ || queuePos_ < queue_.size();
}

// ---------------------------------------------------------------------------
// ADPCM stage

namespace {

constexpr uint16_t kMsAdpcm = 0x0002;
constexpr uint16_t kTag3 = 0x0003;
constexpr uint16_t kTag33 = 0x0033;
constexpr uint16_t kTag206 = 0x0206;

const int kStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
const int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// The largest step that can still be multiplied by the biggest adaptation factor, 768, without
// leaving a 32-bit int.
constexpr int64_t kMsLargestDelta = INT32_MAX / 768;

// Difference tables of the headerless streams, built once.
struct DiffTables {
  int16_t tag3[89][8];   // taken modulo 65536
  int clamped[89][8];    // 0x0033 and 0x0206
  DiffTables() {
    for (int i = 0; i < 89; ++i)
      for (int c = 0; c < 8; ++c) {
        // Example: step 32767 with code 7 gives 32767 × 15 / 8 = 61438; the wrapped table keeps it
        // as -4098, the clamped table as 32767.
        const int d = kStep[i] * (2 * c + 1) / 8;
        tag3[i][c] = static_cast<int16_t>(static_cast<uint16_t>(d & 0xFFFF));
        clamped[i][c] = std::min(d, 32767);
      }
  }
};
// Built on first use and shared by every stage.
const DiffTables& Tables() {
  static const DiffTables t;
  return t;
}

// Appends one 16-bit sample little-endian.
void PutS16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

bool TMMADPCMConverter::Decodes(const WAVEFORMATEX* f) {
  if (!f || f->nChannels < 1 || f->nChannels > 2 || f->nSamplesPerSec == 0) return false;
  switch (f->wFormatTag) {
    case kMsAdpcm:
      // Each channel needs a 7-byte header in every block, and the extra format bytes must hold at
      // least the samples-per-block and coefficient-count words.
      return f->nBlockAlign >= 7 * f->nChannels && f->cbSize >= 4;
    case kTag3:
      return f->wBitsPerSample == 4;  // 32- and 64-bit tag 3 is float PCM: the ACM stage's
    case kTag33:
    case kTag206:
      return true;
    default:
      return false;
  }
}

bool TMMADPCMConverter::ChooseOutput(const WAVEFORMATEX* in, WAVEFORMATEX& out) {
  if (in->wFormatTag == WAVE_FORMAT_PCM || !Decodes(in)) return false;
  // The output keeps the input's channels and rate as 16-bit PCM.
  out = MakePcmFormat(16, in->nChannels, in->nSamplesPerSec);
  return true;
}

void TMMADPCMConverter::Prepare() {
  const WAVEFORMATEX* f = InputFormat();
  coef_.clear();
  samplesPerBlock_ = 0;
  if (f->wFormatTag == kMsAdpcm) {
    const uint8_t* extra = reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX);
    // The extra bytes after the format hold samples per block, the coefficient-pair count, then
    // the pairs as signed 16-bit words.
    samplesPerBlock_ = extra[0] | (extra[1] << 8);
    const int numCoef = extra[2] | (extra[3] << 8);
    // Example: 7 pairs need 4 + 28 = 32 extra bytes; fewer, or no pairs at all, cannot be decoded.
    if (4 + 4 * numCoef > f->cbSize || numCoef == 0) throw EMMADPCMError(kUnableToConvert);
    for (int i = 0; i < 2 * numCoef; ++i)
      coef_.push_back(static_cast<int16_t>(extra[4 + 2 * i] | (extra[5 + 2 * i] << 8)));
  }
  ClearDecoder();
}

size_t TMMADPCMConverter::SourceChunk() const {
  const WAVEFORMATEX* f = InputFormat();
  // Whole blocks per pull; a block larger than 4096 bytes still fits one pull.
  if (f && f->wFormatTag == kMsAdpcm) return std::max<size_t>(4096 / f->nBlockAlign, 1) * f->nBlockAlign;
  return 4096;
}

void TMMADPCMConverter::RaiseDecodeError(const std::string& detail) {
  throw EMMADPCMError(kUnableToConvert, detail);
}

void TMMADPCMConverter::ClearDecoder() {
  blocks_ = 0;
  carry_.clear();
  predictor_[0] = predictor_[1] = 0;
  index_[0] = index_[1] = 0;
}

// A pull that brings input but no output ends this stage's stream at once.
bool TMMADPCMConverter::EndOnEmpty(int) { return true; }

bool TMMADPCMConverter::Decode(const uint8_t* src, size_t len, std::vector<uint8_t>& out) {
  const WAVEFORMATEX* f = InputFormat();
  if (f->wFormatTag != kMsAdpcm) {
    DecodeNibbles(src, len, out);
    return true;
  }
  // Blocks may straddle pulls: keep a partial block.
  carry_.insert(carry_.end(), src, src + len);
  const size_t block = f->nBlockAlign;
  size_t pos = 0;
  bool ok = true;
  while (carry_.size() - pos >= block) {
    if (!DecodeMsBlock(carry_.data() + pos, block, out)) {
      failure_ = "block at byte " + std::to_string(blocks_ * block) + ": " + failure_;
      ok = false;
      // After a failed block the rest of the carried bytes is dropped, so decoding continues with
      // the next pull.
      pos = carry_.size();
      break;
    }
    ++blocks_;
    pos += block;
  }
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<long>(pos));
  return ok;
}

bool TMMADPCMConverter::DecodeMsBlock(const uint8_t* p, size_t len, std::vector<uint8_t>& out) {
  const int ch = InputFormat()->nChannels;
  // The header holds per channel a predictor index byte, then the step, the newer sample and the
  // older sample as 16-bit words, each group running through all channels.
  const size_t header = 7 * ch;
  if (len < header) {
    failure_ = "shorter than its header";
    return false;
  }
  int c1[2], c2[2], delta[2], s1[2], s2[2];
  const int pairs = static_cast<int>(coef_.size() / 2);
  for (int c = 0; c < ch; ++c) {
    const int pred = p[c];
    if (pred >= pairs) {
      failure_ = "predictor " + std::to_string(pred) + " in channel " + std::to_string(c + 1) + ", the format has " +
                 std::to_string(pairs) + " coefficient pairs";
      return false;
    }
    c1[c] = coef_[2 * pred];
    c2[c] = coef_[2 * pred + 1];
    auto word = [&](int at) { return static_cast<int16_t>(p[at] | (p[at + 1] << 8)); };
    delta[c] = word(ch + 2 * c);
    s1[c] = word(3 * ch + 2 * c);
    s2[c] = word(5 * ch + 2 * c);
  }
  // The two header samples come out first, older before newer, so every block starts with two
  // frames.
  for (int c = 0; c < ch; ++c) PutS16(out, s2[c]);
  for (int c = 0; c < ch; ++c) PutS16(out, s1[c]);
  int frames = 2;
  // A samples-per-block of 0 puts no limit on frames, so the block's bytes alone end decoding.
  const int limit = samplesPerBlock_ > 0 ? samplesPerBlock_ : 1 << 30;
  int c = 0;
  for (size_t i = header; i < len && frames < limit; ++i) {
    for (int half = 0; half < 2; ++half) {
      // High nibble first; nibbles alternate between channels in stereo.
      const int nib = half == 0 ? p[i] >> 4 : p[i] & 0x0F;
      const int signedNib = nib >= 8 ? nib - 16 : nib;
      // In 64 bits: two products of 16-bit values can reach 2^31 together, and a step
      // that keeps growing meets any width.
      const int64_t guess = (int64_t(s1[c]) * c1[c] + int64_t(s2[c]) * c2[c]) / 256 + int64_t(signedNib) * delta[c];
      const int predicted = static_cast<int>(std::clamp<int64_t>(guess, -32768, 32767));
      s2[c] = s1[c];
      s1[c] = predicted;
      // A run of large codes grows the step by up to 3 times a sample; it stops where
      // the next growth would leave an int (far beyond any step that still matters:
      // from 65536 on, one code spans the whole sample range).
      delta[c] = static_cast<int>(std::clamp<int64_t>(int64_t(kMsAdapt[nib]) * delta[c] / 256, 16, kMsLargestDelta));
      PutS16(out, predicted);
      if (++c == ch) {
        c = 0;
        if (++frames >= limit) break;
      }
    }
  }
  return true;
}

void TMMADPCMConverter::DecodeNibbles(const uint8_t* p, size_t len, std::vector<uint8_t>& out) {
  const WAVEFORMATEX* f = InputFormat();
  const bool tag3 = f->wFormatTag == kTag3;
  const bool stereo = f->nChannels == 2;
  const DiffTables& t = Tables();
  auto step = [&](int c, int code) {
    // The low three bits pick the difference from the current step index and bit 8 makes it
    // negative.
    int d = tag3 ? t.tag3[index_[c]][code & 7] : t.clamped[index_[c]][code & 7];
    if (code & 8) d = -d;
    // Tag 3 lets the predictor wrap modulo 65536; the other tags saturate it to the 16-bit range.
    if (tag3)
      predictor_[c] = static_cast<int16_t>(static_cast<uint16_t>((predictor_[c] + d) & 0xFFFF));
    else
      predictor_[c] = std::clamp(predictor_[c] + d, -32768, 32767);
    // Codes 0 to 3 lower the index by one and 4 to 7 raise it by 2 to 8, always within 0…88.
    index_[c] = std::clamp(index_[c] + kIndexAdjust[code & 7], 0, 88);
    PutS16(out, predictor_[c]);
  };
  // 0x0033/0x0206 stereo take their bytes in swapped pairs; a lone last byte is
  // kept for the next buffer.
  std::vector<uint8_t>& pending = carry_;
  const uint8_t* data = p;
  size_t n = len;
  std::vector<uint8_t> joined;
  if (!pending.empty()) {
    joined = pending;
    joined.insert(joined.end(), p, p + len);
    pending.clear();
    data = joined.data();
    n = joined.size();
  }
  const bool swapped = !tag3 && stereo;
  // Swapped pairs need an even count, so an odd last byte is carried to the next call.
  if (swapped && (n & 1)) {
    pending.push_back(data[n - 1]);
    --n;
  }
  // Each input byte yields two 16-bit samples, four bytes.
  out.reserve(out.size() + 4 * n);
  for (size_t i = 0; i < n; ++i) {
    // i ^ 1 reads each byte pair in swapped order.
    const uint8_t b = swapped ? data[i ^ 1] : data[i];
    const int hi = b >> 4, lo = b & 0x0F;
    if (!stereo) {
      step(0, hi);
      step(0, lo);
    } else if (tag3) {
      // Tag 3 stereo puts the low nibble in the first channel; the other tags use the high nibble
      // there.
      step(0, lo);
      step(1, hi);
    } else {
      step(0, hi);
      step(1, lo);
    }
  }
}

// ---------------------------------------------------------------------------
// ACM stage

bool TMMACMConverter::PassesUnchanged(const WAVEFORMATEX* f) {
  // Integer PCM of at most 16 bits and two channels needs no conversion.
  return f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample <= 16 && f->nChannels <= 2;
}

void TMMACMConverter::NotifyOpened() {
  const WAVEFORMATEX* in = InputFormat();
  // Opening fails here when ChooseOutput found no conversion, before any buffer is set up.
  if (!Opened() && in && !PassesUnchanged(in) && !possible_) throw EMMConverterError(kUnableToConvert);
  TMMConversionStage::NotifyOpened();
}

bool TMMACMConverter::ChooseOutput(const WAVEFORMATEX* in, WAVEFORMATEX& out) {
  // possible_ is reset on every new input format and set only when the platform both suggests and
  // supports a target.
  possible_ = false;
  if (PassesUnchanged(in)) return false;
  if (!platform::SuggestPcmFormat(in, target_) || !platform::CanConvert(in, &target_)) {
    // No conversion: the input format passes on, and opening the chain fails.
    return false;
  }
  possible_ = true;
  out = target_;
  return true;
}

void TMMACMConverter::Prepare() {
  converter_ = platform::CreateConverter(InputFormat(), &target_);
  if (!converter_) throw EMMConverterError(kUnableToConvert);
  // A fresh converter starts the saturation count from zero.
  saturated_.store(0, std::memory_order_relaxed);
}

void TMMACMConverter::CountSaturated() {
  // The converter's running count is stored atomically so SaturatedSamples can read it from
  // another thread.
  if (converter_) saturated_.store(converter_->SaturatedSamples(), std::memory_order_relaxed);
}

void TMMACMConverter::RaiseDecodeError(const std::string& detail) {
  throw EMMConverterError(kUnableToConvert, detail);
}

bool TMMACMConverter::Decode(const uint8_t* src, size_t len, std::vector<uint8_t>& out) {
  // Without a converter the pull counts as a decode failure.
  if (!converter_) return false;
  const bool ok = converter_->Convert(src, len, out);
  CountSaturated();
  return ok;
}

void TMMACMConverter::Finish(std::vector<uint8_t>& out) {
  if (!converter_) return;
  converter_->Flush(out);
  CountSaturated();
}

void TMMACMConverter::ClearDecoder() {
  // Clears the converter's internal state on start and reset so no old samples leak past a seek.
  if (converter_) converter_->Reset();
}

bool TMMACMConverter::EndOnEmpty(int steps) {
  // Five consecutive pulls that bring input but no output are treated as a conversion failure;
  // fewer keep pulling.
  if (steps >= 5) throw EMMConverterError(kUnableToConvert);
  return false;
}

}  // namespace kelvara
