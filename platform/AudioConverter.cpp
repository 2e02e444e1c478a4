#include "platform/AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/AudioConverterFormat.h"

namespace kelvara::platform {

TFormatBlock::TFormatBlock(const WAVEFORMATEX* f) {
  if (!f) return;
  const size_t n = sizeof(WAVEFORMATEX) + (f->wFormatTag == WAVE_FORMAT_PCM ? 0 : f->cbSize);
  bytes_.assign(reinterpret_cast<const uint8_t*>(f), reinterpret_cast<const uint8_t*>(f) + n);
  if (f->wFormatTag == WAVE_FORMAT_PCM) Get()->cbSize = 0;
}

namespace {

constexpr uint16_t kTagALaw = 0x0006;
constexpr uint16_t kTagMuLaw = 0x0007;
constexpr uint16_t kTagImaAdpcm = 0x0011;

std::mutex& DecoderLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<uint16_t, TDecoderFactory>& Decoders() {
  static auto* d = new std::map<uint16_t, TDecoderFactory>;
  return *d;
}

WAVEFORMATEX Pcm16(int channels, uint32_t rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<uint16_t>(2 * channels);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}
WAVEFORMATEX Pcm16(const WAVEFORMATEX* in) { return Pcm16(in->nChannels, in->nSamplesPerSec); }

// What the chain is given for a decoded or linear input: the input itself when it is
// PCM of at most 16 bits and two channels, else 16-bit PCM, downmixed to stereo when
// there are more channels.
WAVEFORMATEX ChainFormat(const WAVEFORMATEX& pcm) {
  if (pcm.wFormatTag == WAVE_FORMAT_PCM && pcm.wBitsPerSample <= 16 && pcm.nChannels <= 2) {
    WAVEFORMATEX f = pcm;
    f.cbSize = 0;
    return f;
  }
  return Pcm16(std::min<int>(pcm.nChannels, 2), pcm.nSamplesPerSec);
}

// Linear inputs the service reads: rates and channel counts it can handle.
constexpr int kMaxLinearChannels = 64;
bool UsableLinear(const TSampleFormat& s) {
  return s.channels >= 1 && s.channels <= kMaxLinearChannels && s.rate >= 1000 && s.rate <= 384000;
}

void PutS16(std::vector<uint8_t>& out, int v) {
  v = std::clamp(v, -32768, 32767);
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// --- G.711 ---
int ALawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  switch (seg) {
    case 0: t += 8; break;
    case 1: t += 0x108; break;
    default: t += 0x108; t <<= seg - 1;
  }
  return (a & 0x80) ? t : -t;
}

int MuLawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return (u & 0x80) ? (0x84 - t) : (t - 0x84);
}

// Keeps bytes that do not make a whole unit (a sample, a block) for the next call.
class UnitBuffer {
public:
  explicit UnitBuffer(size_t unit) : unit_(unit ? unit : 1) {}
  // Calls fn(ptr, count) for the whole units in kept + src.
  template <class Fn>
  void Feed(const uint8_t* src, size_t len, Fn fn) {
    if (!held_.empty()) {
      const size_t need = std::min(unit_ - held_.size(), len);
      held_.insert(held_.end(), src, src + need);
      src += need;
      len -= need;
      if (held_.size() < unit_) return;
      fn(held_.data(), size_t{1});
      held_.clear();
    }
    const size_t whole = len / unit_;
    if (whole) fn(src, whole);
    held_.assign(src + whole * unit_, src + len);
  }
  void Clear() { held_.clear(); }
  size_t Unit() const { return unit_; }

private:
  size_t unit_;
  std::vector<uint8_t> held_;
};

// Whole frames only: a stream cut inside a frame must not shift the channels of the
// output, so the bytes of a partial frame wait for the rest of it.
class G711Decoder : public TAudioConverter {
public:
  G711Decoder(bool alaw, int channels) : alaw_(alaw), frames_(static_cast<size_t>(channels)) {}
  bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
    out.reserve(out.size() + 2 * len);
    frames_.Feed(src, len, [&](const uint8_t* p, size_t n) {
      const size_t bytes = n * static_cast<size_t>(frameBytes());
      for (size_t i = 0; i < bytes; ++i) PutS16(out, alaw_ ? ALawToLinear(p[i]) : MuLawToLinear(p[i]));
    });
    return true;
  }
  void Reset() override { frames_.Clear(); }

private:
  int frameBytes() const { return static_cast<int>(frames_.Unit()); }
  bool alaw_;
  UnitBuffer frames_;
};

// --- IMA ADPCM (blocks of a 4-byte header per channel, then 4-byte groups of eight
// codes per channel, low nibble first) ---
const int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
const int kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

class ImaAdpcmDecoder : public TAudioConverter {
public:
  ImaAdpcmDecoder(int channels, int blockAlign) : ch_(channels), block_(blockAlign), buf_(blockAlign) {}
  bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
    bool ok = true;
    buf_.Feed(src, len, [&](const uint8_t* p, size_t n) {
      for (size_t b = 0; b < n; ++b) ok = DecodeBlock(p + b * block_, out) && ok;
    });
    return ok;
  }
  void Reset() override { buf_.Clear(); }

private:
  bool DecodeBlock(const uint8_t* p, std::vector<uint8_t>& out) {
    if (block_ < 4 * ch_) return false;
    int pred[8], index[8];
    for (int c = 0; c < ch_; ++c) {
      pred[c] = static_cast<int16_t>(p[4 * c] | (p[4 * c + 1] << 8));
      index[c] = p[4 * c + 2];
      if (index[c] > 88) return false;
    }
    const int groups = (block_ - 4 * ch_) / (4 * ch_);
    const int frames = 1 + groups * 8;
    const size_t base = out.size();
    out.resize(base + static_cast<size_t>(frames) * ch_ * 2);
    auto put = [&](int frame, int c, int v) {
      const size_t at = base + (static_cast<size_t>(frame) * ch_ + c) * 2;
      out[at] = static_cast<uint8_t>(v & 0xFF);
      out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    };
    for (int c = 0; c < ch_; ++c) put(0, c, pred[c]);
    const uint8_t* data = p + 4 * ch_;
    for (int g = 0; g < groups; ++g) {
      for (int c = 0; c < ch_; ++c) {
        const uint8_t* q = data + (g * ch_ + c) * 4;
        for (int k = 0; k < 8; ++k) {
          const int code = (k & 1) ? (q[k / 2] >> 4) : (q[k / 2] & 0x0F);
          const int step = kImaStep[index[c]];
          int diff = step >> 3;
          if (code & 4) diff += step;
          if (code & 2) diff += step >> 1;
          if (code & 1) diff += step >> 2;
          pred[c] = std::clamp(pred[c] + ((code & 8) ? -diff : diff), -32768, 32767);
          index[c] = std::clamp(index[c] + kImaIndex[code], 0, 88);
          put(1 + g * 8 + k, c, pred[c]);
        }
      }
    }
    return true;
  }

  int ch_, block_;
  UnitBuffer buf_;
};

// --- Linear PCM and IEEE float to PCM: bits, channels and rate ---
//
// Every input sample becomes a double in −1 … +1 (integer containers exactly, with the
// padding below the valid bits cleared); channels are mixed by a gain matrix, the
// rate is changed by libsoxr, and the result is rounded to the nearest step (halves
// away from zero, so there is no bias) and saturated. Saturated samples are counted.
class LinearConverter : public TAudioConverter {
public:
  LinearConverter(const TSampleFormat& in, const WAVEFORMATEX& out)
      : in_(in), out_(out), frames_(static_cast<size_t>(in.channels * (in.containerBits / 8))) {
    // Integer containers are read as left-justified 32-bit values; the valid bits are
    // their top bits, the rest is padding.
    if (!in.isFloat && in.validBits > 0 && in.validBits < 32) validMask_ = ~(0xFFFFFFFFu >> in.validBits);
    frame_.resize(static_cast<size_t>(in.channels));
    BuildMatrix();
    if (in.rate != out.nSamplesPerSec) {
      soxr_error_t err = nullptr;
      soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
      soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      soxr_ = soxr_create(in.rate, out.nSamplesPerSec, out.nChannels, &err, &io, &q, nullptr);
      if (err) soxr_ = nullptr;
    }
  }
  ~LinearConverter() override {
    if (soxr_) soxr_delete(soxr_);
  }
  bool Ready() const { return in_.rate == out_.nSamplesPerSec || soxr_ != nullptr; }

  bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
    frames_.Feed(src, len, [&](const uint8_t* p, size_t n) {
      mixed_.resize(n * out_.nChannels);
      for (size_t i = 0; i < n; ++i) MixFrame(p + i * frames_.Unit(), &mixed_[i * out_.nChannels]);
      Emit(mixed_.data(), n, out);
    });
    return true;
  }
  void Reset() override {
    frames_.Clear();
    if (soxr_) soxr_clear(soxr_);
  }
  void Flush(std::vector<uint8_t>& out) override {
    if (!soxr_) return;
    for (;;) {
      size_t done = 0;
      resampled_.resize(4096 * out_.nChannels);
      soxr_process(soxr_, nullptr, 0, nullptr, resampled_.data(), 4096, &done);
      if (done == 0) break;
      Quantize(resampled_.data(), done, out);
    }
  }
  uint64_t SaturatedSamples() const override { return saturated_; }

private:
  double Sample(const uint8_t* p) const {
    if (in_.isFloat) {
      double v;
      if (in_.containerBits == 32) {
        float f;
        std::memcpy(&f, p, 4);
        v = f;
      } else {
        std::memcpy(&v, p, 8);
      }
      return std::isnan(v) ? 0.0 : v;
    }
    uint32_t u;
    switch (in_.containerBits) {
      case 8: u = static_cast<uint32_t>(p[0] ^ 0x80) << 24; break;  // 8-bit PCM is unsigned
      case 16: u = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 24; break;
      case 24: u = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 24; break;
      default:
        u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
            static_cast<uint32_t>(p[3]) << 24;
    }
    return static_cast<int32_t>(u & validMask_) / 2147483648.0;
  }
  // gains_[o * ic + c]: the gain of input channel c in output channel o.
  void BuildMatrix() {
    const int ic = in_.channels, oc = out_.nChannels;
    gains_.assign(static_cast<size_t>(ic * oc), 0.0);
    auto g = [&](int o, int c) -> double& { return gains_[static_cast<size_t>(o * ic + c)]; };
    if (ic > 2 && oc <= 2 && (oc == 2 || in_.channelMask != 0)) {
      // The stereo downmix of the channel positions (or of the first two channels);
      // a mono target takes the mean of its left and right.
      const auto mix = StereoDownmix(in_);
      for (int c = 0; c < ic; ++c) {
        if (oc == 2) {
          g(0, c) = mix[static_cast<size_t>(c)].left;
          g(1, c) = mix[static_cast<size_t>(c)].right;
        } else {
          g(0, c) = (mix[static_cast<size_t>(c)].left + mix[static_cast<size_t>(c)].right) / 2;
        }
      }
    } else if (oc == 1) {
      for (int c = 0; c < ic; ++c) g(0, c) = 1.0 / ic;  // the mean of all channels
    } else {
      for (int o = 0; o < oc; ++o) {
        if (ic == 1) g(o, 0) = 1.0;
        else if (o < ic) g(o, o) = 1.0;
      }
    }
  }
  void MixFrame(const uint8_t* frame, double* dst) {
    const int ic = in_.channels, oc = out_.nChannels;
    const int bytes = in_.containerBits / 8;
    for (int c = 0; c < ic; ++c) frame_[static_cast<size_t>(c)] = Sample(frame + c * bytes);
    for (int o = 0; o < oc; ++o) {
      const double* row = &gains_[static_cast<size_t>(o * ic)];
      double sum = 0;
      for (int c = 0; c < ic; ++c)
        if (row[c] != 0) sum += row[c] * frame_[static_cast<size_t>(c)];  // 0 × inf would be NaN
      dst[o] = sum;
    }
  }
  void Emit(const double* frames, size_t n, std::vector<uint8_t>& out) {
    if (!soxr_) {
      Quantize(frames, n, out);
      return;
    }
    const double ratio = double(out_.nSamplesPerSec) / in_.rate;
    const size_t cap = static_cast<size_t>(n * ratio) + 64;
    resampled_.resize(cap * out_.nChannels);
    size_t idone = 0, odone = 0;
    soxr_process(soxr_, frames, n, &idone, resampled_.data(), cap, &odone);
    Quantize(resampled_.data(), odone, out);
  }
  // Rounds v (in steps of the target) to the nearest step, saturating to lo … hi.
  int Step(double v, int lo, int hi) {
    if (std::isnan(v)) return 0;
    if (v >= hi + 0.5) {
      ++saturated_;
      return hi;
    }
    if (v <= lo - 0.5) {
      ++saturated_;
      return lo;
    }
    return static_cast<int>(std::lround(v));
  }
  void Quantize(const double* s, size_t frames, std::vector<uint8_t>& out) {
    const size_t count = frames * out_.nChannels;
    if (out_.wBitsPerSample == 8) {
      for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(Step(s[i] * 128.0, -128, 127) + 128));
    } else {
      out.reserve(out.size() + 2 * count);
      for (size_t i = 0; i < count; ++i) PutS16(out, Step(s[i] * 32768.0, -32768, 32767));
    }
  }

  TSampleFormat in_;
  WAVEFORMATEX out_;
  UnitBuffer frames_;
  uint32_t validMask_ = 0xFFFFFFFFu;
  std::vector<double> gains_;
  soxr_t soxr_ = nullptr;
  std::vector<double> frame_;  // one input frame, as read
  std::vector<double> mixed_, resampled_;
  uint64_t saturated_ = 0;
};

class PassThrough : public TAudioConverter {
public:
  bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
    out.insert(out.end(), src, src + len);
    return true;
  }
  void Reset() override {}
};

class TwoSteps : public TAudioConverter {
public:
  TwoSteps(std::unique_ptr<TAudioConverter> a, std::unique_ptr<TAudioConverter> b)
      : a_(std::move(a)), b_(std::move(b)) {}
  bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
    mid_.clear();
    const bool ok = a_->Convert(src, len, mid_);
    return b_->Convert(mid_.data(), mid_.size(), out) && ok;
  }
  void Reset() override {
    a_->Reset();
    b_->Reset();
  }
  void Flush(std::vector<uint8_t>& out) override {
    mid_.clear();
    a_->Flush(mid_);
    b_->Convert(mid_.data(), mid_.size(), out);
    b_->Flush(out);
  }
  uint64_t SaturatedSamples() const override { return a_->SaturatedSamples() + b_->SaturatedSamples(); }

private:
  std::unique_ptr<TAudioConverter> a_, b_;
  std::vector<uint8_t> mid_;
};

// A target of the service: PCM of 8 or 16 bits.
bool PlausibleTarget(const WAVEFORMATEX* f) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  const int bits = f->wBitsPerSample;
  return (bits == 8 || bits == 16) && f->nChannels >= 1 && f->nChannels <= 8 && f->nSamplesPerSec >= 1000 &&
         f->nSamplesPerSec <= 384000 && f->nBlockAlign == f->nChannels * bits / 8;
}

// The PCM a registered decoder says it delivers must be linear PCM the service reads.
bool PlausibleDecoded(const WAVEFORMATEX* f) {
  TSampleFormat s;
  return f && f->wFormatTag == WAVE_FORMAT_PCM && ReadSampleFormat(f, s) == sfcOk && UsableLinear(s) && s.channels <= 8;
}

// The decoding step of a compressed input into 16-bit PCM of its channels and rate.
std::unique_ptr<TAudioConverter> Decoder(const WAVEFORMATEX* in, WAVEFORMATEX& pcm) {
  if (!in || in->nChannels < 1 || in->nChannels > 8 || in->nSamplesPerSec < 1000 || in->nSamplesPerSec > 384000)
    return nullptr;
  pcm = Pcm16(in);
  switch (in->wFormatTag) {
    case kTagALaw:
    case kTagMuLaw:
      if (in->wBitsPerSample != 8) return nullptr;
      if (in->nChannels * 1 != in->nBlockAlign) return nullptr;
      return std::make_unique<G711Decoder>(in->wFormatTag == kTagALaw, in->nChannels);
    case kTagImaAdpcm:
      if (in->wBitsPerSample != 4 || in->nChannels > 2 || in->nBlockAlign < 4 * in->nChannels + 4 * in->nChannels ||
          (in->nBlockAlign - 4 * in->nChannels) % (4 * in->nChannels) != 0)
        return nullptr;
      return std::make_unique<ImaAdpcmDecoder>(in->nChannels, in->nBlockAlign);
    default: break;
  }
  TDecoderFactory factory;
  {
    std::lock_guard<std::mutex> g(DecoderLock());
    auto it = Decoders().find(in->wFormatTag);
    if (it != Decoders().end()) factory = it->second;
  }
  if (!factory) return nullptr;
  auto d = factory(in, pcm);
  if (d && !PlausibleDecoded(&pcm)) return nullptr;
  return d;
}

// A linear input (PCM, IEEE float, WAVE_FORMAT_EXTENSIBLE) as a converter to out.
std::unique_ptr<TAudioConverter> Linear(const WAVEFORMATEX* in, const TSampleFormat& s, const WAVEFORMATEX& out) {
  const bool same = in->wFormatTag == WAVE_FORMAT_PCM && s.channels == out.nChannels && s.rate == out.nSamplesPerSec &&
                    s.containerBits == out.wBitsPerSample;
  if (same) return std::make_unique<PassThrough>();
  auto c = std::make_unique<LinearConverter>(s, out);
  if (!c->Ready()) return nullptr;
  return c;
}

}  // namespace

void RegisterDecoder(uint16_t formatTag, TDecoderFactory factory) {
  std::lock_guard<std::mutex> g(DecoderLock());
  Decoders()[formatTag] = std::move(factory);
}

bool SuggestPcmFormat(const WAVEFORMATEX* in, WAVEFORMATEX& out) {
  if (!in) return false;
  TSampleFormat s;
  switch (ReadSampleFormat(in, s)) {
    case sfcOk:
      if (!UsableLinear(s)) return false;
      out = ChainFormat(in->wFormatTag == WAVE_FORMAT_PCM ? *in : Pcm16(s.channels, s.rate));
      return true;
    case sfcNotLinear: {
      WAVEFORMATEX pcm{};
      if (!Decoder(in, pcm)) return false;
      out = ChainFormat(pcm);
      return true;
    }
    default:
      return false;  // linear or extensible, but malformed
  }
}

std::unique_ptr<TAudioConverter> CreateConverter(const WAVEFORMATEX* in, const WAVEFORMATEX* out) {
  if (!in || !PlausibleTarget(out)) return nullptr;
  TSampleFormat s;
  const TSampleFormatCheck check = ReadSampleFormat(in, s);
  if (check == sfcOk) return UsableLinear(s) ? Linear(in, s, *out) : nullptr;
  if (check != sfcNotLinear) return nullptr;
  WAVEFORMATEX pcm{};
  std::unique_ptr<TAudioConverter> first = Decoder(in, pcm);
  if (!first) return nullptr;
  TSampleFormat decoded;
  if (ReadSampleFormat(&pcm, decoded) != sfcOk) return nullptr;
  auto second = Linear(&pcm, decoded, *out);
  if (!second) return nullptr;
  if (dynamic_cast<PassThrough*>(second.get())) return first;
  return std::make_unique<TwoSteps>(std::move(first), std::move(second));
}

bool CanConvert(const WAVEFORMATEX* in, const WAVEFORMATEX* out) { return CreateConverter(in, out) != nullptr; }

}  // namespace kelvara::platform
