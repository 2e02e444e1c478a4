#include "platform/AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace kelvara::platform {

TFormatBlock::TFormatBlock(const WAVEFORMATEX* f) {
  if (!f) return;
  const size_t n = sizeof(WAVEFORMATEX) + (f->wFormatTag == WAVE_FORMAT_PCM ? 0 : f->cbSize);
  bytes_.assign(reinterpret_cast<const uint8_t*>(f), reinterpret_cast<const uint8_t*>(f) + n);
  if (f->wFormatTag == WAVE_FORMAT_PCM) Get()->cbSize = 0;
}

namespace {

constexpr uint16_t kTagFloat = 0x0003;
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

WAVEFORMATEX Pcm16(const WAVEFORMATEX* in) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = in->nChannels;
  f.nSamplesPerSec = in->nSamplesPerSec;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<uint16_t>(2 * in->nChannels);
  f.nAvgBytesPerSec = f.nBlockAlign * in->nSamplesPerSec;
  return f;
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

class FloatDecoder : public TAudioConverter {
public:
  // Whole frames only, as with G.711.
  FloatDecoder(int bits, int channels) : bits_(bits), buf_(static_cast<size_t>(bits / 8 * channels)) {}
  bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
    buf_.Feed(src, len, [&](const uint8_t* p, size_t frames) {
      const size_t n = frames * buf_.Unit() / static_cast<size_t>(bits_ / 8);
      for (size_t i = 0; i < n; ++i, p += bits_ / 8) {
        double v;
        if (bits_ == 32) {
          float f;
          std::memcpy(&f, p, 4);
          v = f;
        } else {
          std::memcpy(&v, p, 8);
        }
        if (std::isnan(v)) v = 0;
        PutS16(out, static_cast<int>(std::lround(std::clamp(v, -2.0, 2.0) * 32768.0)));
      }
    });
    return true;
  }
  void Reset() override { buf_.Clear(); }

private:
  int bits_;
  UnitBuffer buf_;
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

// --- PCM to PCM: bits, channels and rate ---
class PcmConverter : public TAudioConverter {
public:
  PcmConverter(const WAVEFORMATEX& in, const WAVEFORMATEX& out)
      : in_(in), out_(out), frames_(in.nBlockAlign) {
    if (in.nSamplesPerSec != out.nSamplesPerSec) {
      soxr_error_t err = nullptr;
      soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      soxr_ = soxr_create(in.nSamplesPerSec, out.nSamplesPerSec, out.nChannels, &err, &io, &q, nullptr);
      if (err) soxr_ = nullptr;
    }
  }
  ~PcmConverter() override {
    if (soxr_) soxr_delete(soxr_);
  }
  bool Ready() const { return in_.nSamplesPerSec == out_.nSamplesPerSec || soxr_ != nullptr; }

  bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
    frames_.Feed(src, len, [&](const uint8_t* p, size_t n) {
      mixed_.resize(n * out_.nChannels);
      for (size_t i = 0; i < n; ++i) MixFrame(p + i * in_.nBlockAlign, &mixed_[i * out_.nChannels]);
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

private:
  float Sample(const uint8_t* p) const {
    switch (in_.wBitsPerSample) {
      case 8: return (static_cast<int>(p[0]) - 128) / 128.0f;
      case 16: return static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0f;
      case 24: return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) / 2147483648.0f;
      default: return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24)) / 2147483648.0f;
    }
  }
  void MixFrame(const uint8_t* frame, float* dst) const {
    const int bytes = in_.wBitsPerSample / 8;
    const int ic = in_.nChannels, oc = out_.nChannels;
    if (oc == 1 && ic > 1) {
      float sum = 0;
      for (int c = 0; c < ic; ++c) sum += Sample(frame + c * bytes);
      dst[0] = sum / ic;
    } else {
      for (int c = 0; c < oc; ++c) dst[c] = ic == 1 ? Sample(frame) : c < ic ? Sample(frame + c * bytes) : 0.0f;
    }
  }
  void Emit(const float* frames, size_t n, std::vector<uint8_t>& out) {
    if (!soxr_) {
      Quantize(frames, n, out);
      return;
    }
    const double ratio = double(out_.nSamplesPerSec) / in_.nSamplesPerSec;
    const size_t cap = static_cast<size_t>(n * ratio) + 64;
    resampled_.resize(cap * out_.nChannels);
    size_t idone = 0, odone = 0;
    soxr_process(soxr_, frames, n, &idone, resampled_.data(), cap, &odone);
    Quantize(resampled_.data(), odone, out);
  }
  void Quantize(const float* s, size_t frames, std::vector<uint8_t>& out) const {
    const size_t count = frames * out_.nChannels;
    if (out_.wBitsPerSample == 8) {
      for (size_t i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(s[i] * 128.0f)) + 128, 0, 255)));
    } else {
      out.reserve(out.size() + 2 * count);
      for (size_t i = 0; i < count; ++i) PutS16(out, static_cast<int>(std::lround(s[i] * 32768.0f)));
    }
  }

  WAVEFORMATEX in_, out_;
  UnitBuffer frames_;
  soxr_t soxr_ = nullptr;
  std::vector<float> mixed_, resampled_;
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

private:
  std::unique_ptr<TAudioConverter> a_, b_;
  std::vector<uint8_t> mid_;
};

bool PlausiblePcm(const WAVEFORMATEX* f, bool asTarget) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  const int bits = f->wBitsPerSample;
  const bool bitsOk = asTarget ? (bits == 8 || bits == 16) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  return bitsOk && f->nChannels >= 1 && f->nChannels <= 8 && f->nSamplesPerSec >= 1000 &&
         f->nSamplesPerSec <= 384000 && f->nBlockAlign == f->nChannels * bits / 8;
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
    case kTagFloat:
      if ((in->wBitsPerSample != 32 && in->wBitsPerSample != 64) || in->nBlockAlign != in->nChannels * in->wBitsPerSample / 8)
        return nullptr;
      return std::make_unique<FloatDecoder>(in->wBitsPerSample, in->nChannels);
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
  if (d && !PlausiblePcm(&pcm, false)) return nullptr;
  return d;
}

}  // namespace

void RegisterDecoder(uint16_t formatTag, TDecoderFactory factory) {
  std::lock_guard<std::mutex> g(DecoderLock());
  Decoders()[formatTag] = std::move(factory);
}

bool SuggestPcmFormat(const WAVEFORMATEX* in, WAVEFORMATEX& out) {
  if (!in) return false;
  if (in->wFormatTag == WAVE_FORMAT_PCM) {
    if (!PlausiblePcm(in, false)) return false;
    out = *in;
    out.cbSize = 0;
    if (out.wBitsPerSample > 16) out = Pcm16(in);
    return true;
  }
  WAVEFORMATEX pcm{};
  if (!Decoder(in, pcm)) return false;
  out = pcm;
  return true;
}

std::unique_ptr<TAudioConverter> CreateConverter(const WAVEFORMATEX* in, const WAVEFORMATEX* out) {
  if (!in || !PlausiblePcm(out, true)) return nullptr;
  std::unique_ptr<TAudioConverter> first;
  WAVEFORMATEX pcm{};
  if (in->wFormatTag == WAVE_FORMAT_PCM) {
    if (!PlausiblePcm(in, false)) return nullptr;
    pcm = *in;
    pcm.cbSize = 0;
  } else {
    first = Decoder(in, pcm);
    if (!first) return nullptr;
  }
  const bool same = pcm.nChannels == out->nChannels && pcm.nSamplesPerSec == out->nSamplesPerSec &&
                    pcm.wBitsPerSample == out->wBitsPerSample;
  if (same) return first ? std::move(first) : std::make_unique<PassThrough>();
  auto second = std::make_unique<PcmConverter>(pcm, *out);
  if (!second->Ready()) return nullptr;
  if (!first) return second;
  return std::make_unique<TwoSteps>(std::move(first), std::move(second));
}

bool CanConvert(const WAVEFORMATEX* in, const WAVEFORMATEX* out) { return CreateConverter(in, out) != nullptr; }

}  // namespace kelvara::platform
