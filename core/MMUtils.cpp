/*
 * Implements the format helpers, unit conversions, peak search and text formatters declared in
 * MMUtils.h. Every unit conversion goes through MulDivRound, which multiplies in 128 bits before
 * dividing. Conversions that produce bytes are then rounded up to a whole block by RoundUpToBlock.
 * Format copies are calloc blocks wrapped in TWaveFormatPtr; PCM copies get cbSize 0, so that
 * SameWaveFormat compares equal PCM formats byte for byte.
 */
#include "core/MMUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace kelvara {

bool IsValidPcmFormat(const WAVEFORMATEX* f) {
  if (!f) return false;
  if (f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nChannels != 1 && f->nChannels != 2 && f->nChannels != 4) return false;
  return f->nSamplesPerSec >= 4000 && f->nSamplesPerSec <= 100000;
}

WAVEFORMATEX MakePcmFormat(int bits, int channels, uint32_t rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  // Example: 16-bit stereo gives 2 * 16 / 8 = 4 bytes per frame, and at 44100 Hz that is 176400
  // bytes per second.
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  f.cbSize = 0;
  return f;
}

TWaveFormatPtr NewPcmFormat(int bits, int channels, uint32_t rate) {
  WAVEFORMATEX f = MakePcmFormat(bits, channels, rate);
  return CopyWaveFormat(&f);
}

size_t WaveFormatSize(const WAVEFORMATEX* f) {
  if (!f) return 0;
  // PCM ignores cbSize, so a stray cbSize in a PCM struct neither enlarges a copy nor changes a
  // comparison.
  if (f->wFormatTag == WAVE_FORMAT_PCM) return sizeof(WAVEFORMATEX);
  return sizeof(WAVEFORMATEX) + f->cbSize;
}

TWaveFormatPtr CopyWaveFormat(const WAVEFORMATEX* f) {
  if (!f) return nullptr;
  size_t n = WaveFormatSize(f);
  auto* p = static_cast<WAVEFORMATEX*>(std::calloc(1, n));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, f, n);
  // Zeroing cbSize makes two copies of the same PCM format compare equal, whatever cbSize their
  // sources carried.
  if (p->wFormatTag == WAVE_FORMAT_PCM) p->cbSize = 0;
  return TWaveFormatPtr(p);
}

bool SameWaveFormat(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
  // Two nulls are equal; a null and a format are not.
  if (!a || !b) return a == b;
  size_t n = WaveFormatSize(a);
  return n == WaveFormatSize(b) && std::memcmp(a, b, n) == 0;
}

int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  // The 128-bit product cannot overflow for 64-bit inputs. The magnitude is rounded first and the
  // sign is applied after, so 5 * 1 / 2 = 2.5 gives 3 and -5 * 1 / 2 gives -3.
  __int128 p = static_cast<__int128>(a) * b;
  bool neg = (p < 0) != (c < 0);
  __int128 pa = p < 0 ? -p : p;
  __int128 ca = c < 0 ? -static_cast<__int128>(c) : c;
  __int128 q = pa / ca;
  if ((pa % ca) * 2 >= ca) ++q;
  return static_cast<int64_t>(neg ? -q : q);
}

namespace {
int64_t RoundUpToBlock(const WAVEFORMATEX* f, int64_t bytes) {
  int64_t align = f->nBlockAlign;
  // An nBlockAlign of 0 or 1 leaves the count unchanged.
  if (align <= 1) return bytes;
  int64_t rest = bytes % align;
  return rest == 0 ? bytes : bytes + (align - rest);
}
}  // namespace

int64_t SamplesToBytes(const WAVEFORMATEX* f, int64_t samples) {
  if (!f) return 0;
  // Example at 176400 bytes per second and 44100 Hz: 1 sample gives 4 bytes. In MsToBytes, 3 ms
  // gives 529.2, which rounds to 529 and is then raised to 532, the next multiple of 4.
  return RoundUpToBlock(f, MulDivRound(samples, f->nAvgBytesPerSec, f->nSamplesPerSec));
}
int64_t BytesToSamples(const WAVEFORMATEX* f, int64_t bytes) {
  return f ? MulDivRound(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec) : 0;
}
int64_t SamplesToMs(const WAVEFORMATEX* f, int64_t samples) {
  return f ? MulDivRound(samples, 1000, f->nSamplesPerSec) : 0;
}
int64_t MsToSamples(const WAVEFORMATEX* f, int64_t ms) { return f ? MulDivRound(ms, f->nSamplesPerSec, 1000) : 0; }
int64_t BytesToMs(const WAVEFORMATEX* f, int64_t bytes) {
  return f ? MulDivRound(bytes, 1000, f->nAvgBytesPerSec) : 0;
}
int64_t MsToBytes(const WAVEFORMATEX* f, int64_t ms) {
  if (!f) return 0;
  return RoundUpToBlock(f, MulDivRound(ms, f->nAvgBytesPerSec, 1000));
}

void FindPeakSamples(const WAVEFORMATEX* f, const void* data, size_t length, int& peakLeft, int& peakRight) {
  peakLeft = 0;
  peakRight = 0;
  if (!f || !data) return;
  const bool mono = f->nChannels == 1;
  int magL = 0, magR = 0;
  // Only a strictly larger magnitude replaces the peak, so on ties the earliest sample is kept.
  auto take = [](int value, int mag, int& peak, int& best) {
    if (mag > best) {
      best = mag;
      peak = value;
    }
  };
  if (f->wBitsPerSample == 8) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (mono) {
      // 8-bit samples are unsigned with 128 as silence, so the magnitude is the distance from 128.
      // If every sample is 128, the peak stays 0.
      for (size_t i = 0; i < length; ++i) take(p[i], std::abs(p[i] - 128), peakLeft, magL);
    } else {
      // Bytes are taken as left, right pairs, and a trailing odd byte is skipped. With four
      // channels, channels 1 and 3 feed the left peak and channels 2 and 4 the right.
      for (size_t i = 0; i + 1 < length; i += 2) {
        take(p[i], std::abs(p[i] - 128), peakLeft, magL);
        take(p[i + 1], std::abs(p[i + 1] - 128), peakRight, magR);
      }
    }
  } else {
    const auto* p = static_cast<const uint8_t*>(data);
    // Builds a signed little-endian 16-bit value from two bytes.
    auto s16 = [p](size_t byte) { return static_cast<int>(static_cast<int16_t>(p[byte] | (p[byte + 1] << 8))); };
    if (mono) {
      for (size_t i = 0; i + 1 < length; i += 2) {
        int s = s16(i);
        take(s, std::abs(s), peakLeft, magL);
      }
    } else {
      for (size_t i = 0; i + 3 < length; i += 4) {
        int l = s16(i), r = s16(i + 2);
        take(l, std::abs(l), peakLeft, magL);
        take(r, std::abs(r), peakRight, magR);
      }
    }
  }
  if (mono) peakRight = peakLeft;
}

std::string FormatTimeText(int64_t ms, bool withMs) {
  // Negative times are shown as zero. Example: 3723004 ms gives 1 hour, 2 minutes, 3 seconds and 4
  // ms, so the text is "1:02:03.004".
  if (ms < 0) ms = 0;
  const int64_t days = ms / 86400000;
  const int64_t hours = ms % 86400000 / 3600000;
  const int64_t minutes = ms % 3600000 / 60000;
  const int64_t seconds = ms % 60000 / 1000;
  const int64_t rest = ms % 1000;
  char buf[64];
  if (days > 0) {
    if (withMs)
      std::snprintf(buf, sizeof buf, "%lld:%2.2lld:%2.2lld:%2.2lld.%3.3lld", (long long)days, (long long)hours,
                    (long long)minutes, (long long)seconds, (long long)rest);
    else
      std::snprintf(buf, sizeof buf, "%lld:%2.2lld:%2.2lld:%2.2lld", (long long)days, (long long)hours,
                    (long long)minutes, (long long)seconds);
  } else if (hours > 0) {
    if (withMs)
      std::snprintf(buf, sizeof buf, "%lld:%2.2lld:%2.2lld.%3.3lld", (long long)hours, (long long)minutes,
                    (long long)seconds, (long long)rest);
    else
      std::snprintf(buf, sizeof buf, "%lld:%2.2lld:%2.2lld", (long long)hours, (long long)minutes,
                    (long long)seconds);
  } else {
    if (withMs)
      std::snprintf(buf, sizeof buf, "%lld:%2.2lld.%3.3lld", (long long)minutes, (long long)seconds,
                    (long long)rest);
    else
      std::snprintf(buf, sizeof buf, "%lld:%2.2lld", (long long)minutes, (long long)seconds);
  }
  return buf;
}

std::string FormatLevelDb(double magnitude, double reference, float offsetDb) {
  if (magnitude == 0) return "-Inf";
  // A reference below 1 is raised to 1, which avoids dividing by zero or by a tiny value. Example:
  // magnitude 32767 with reference 32767 and offset 0 gives "0.00".
  const double ref = reference < 1 ? 1 : reference;
  const float level = static_cast<float>(20.0 * std::log10(std::fabs(magnitude) / ref) + offsetDb);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%2.*f", 2, static_cast<double>(level));
  return buf;
}

TMMBits BitsOf(int bitsPerSample) { return bitsPerSample <= 8 ? b8Bit : b16Bit; }
TMMMode ModeOf(int channels) { return channels <= 1 ? mMono : channels == 2 ? mStereo : mMultiChannel; }

std::string DeviceIdToString(TMMDeviceId id) {
  if (id == MapperId) return "MapperId";
  if (id == InvalidId) return "InvalidId";
  return std::to_string(id);
}

TMMDeviceId StringToDeviceId(const std::string& text) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string t = lower(text);
  if (t == "mapperid") return MapperId;
  if (t == "invalidid") return InvalidId;
  char* end = nullptr;
  // The original text is parsed, not the lowered copy. Empty text or any trailing character gives
  // InvalidId.
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return InvalidId;
  return static_cast<TMMDeviceId>(v);
}

}  // namespace kelvara
