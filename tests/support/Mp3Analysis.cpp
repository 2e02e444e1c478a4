/*
 * Helpers that check MP3 output: an encoded file is decoded by the external mpg123 program into a
 * temporary WAVE file, which ParsePcmWave reads into interleaved 16-bit samples. WalkMp3Frames
 * reads the frame headers of raw MPEG data. SpectralPeakHz and ToneSnrDb measure one channel of a
 * decoded signal, using a window from its middle so that start and end effects stay out. The FFT
 * and the sample indexing are shared by both measurements.
 */
#include "support/Mp3Analysis.h"

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "files/MpegFrame.h"

namespace kelvara::test {

namespace {

// p[3] is widened to unsigned 32 bits before the shift, so a top byte of 0x80 or more does not
// land in the int sign bit.
uint32_t LE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parses the PCM WAVE mpg123 writes.
bool ParsePcmWave(const std::vector<uint8_t>& b, DecodedAudio& a) {
  // Chunks are walked from offset 12, after the RIFF size and the WAVE id; each chunk is a 4-byte
  // id and a 4-byte little-endian size.
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  size_t pos = 12;
  bool haveFormat = false;
  while (pos + 8 <= b.size()) {
    const uint32_t size = LE32(&b[pos + 4]);
    const size_t body = pos + 8;
    if (std::memcmp(&b[pos], "fmt ", 4) == 0 && body + 16 <= b.size()) {
      a.channels = LE16(&b[body + 2]);
      a.rate = static_cast<int>(LE32(&b[body + 4]));
      // Channels sit at body+2 and the rate at body+4; the format only counts when bits per
      // sample, at body+14, is 16.
      haveFormat = LE16(&b[body + 14]) == 16;
    } else if (std::memcmp(&b[pos], "data", 4) == 0) {
      // mpg123 leaves the size at its maximum when it cannot seek back; take the file.
      const size_t n = std::min<size_t>(size, b.size() - body) / 2;
      // Samples are 16-bit, so n is the byte count halved; for example, a size of 1000 with only
      // 600 bytes in the file gives 300 samples.
      a.samples.resize(n);
      std::memcpy(a.samples.data(), &b[body], n * 2);
      // The walk ends at the first data chunk, so a fmt chunk is only seen if it comes before it.
      return haveFormat && a.channels > 0;
    }
    // Chunk bodies are padded to even length: a size of 7 moves the walk 8 bytes past the body
    // start.
    pos = body + size + (size & 1);
  }
  return false;
}

using Complex = std::complex<double>;

// In-place iterative radix-2 FFT; n must be a power of two. This first loop reorders x into
// bit-reversed index order; with n = 8, index 1 (001) swaps with 4 (100).
void Fft(std::vector<Complex>& x) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  // Butterflies over blocks of length 2, 4, … n, with twiddle w = e^(−2πi/len) stepped by k.
  for (size_t len = 2; len <= n; len <<= 1) {
    const Complex w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      Complex wk = 1.0;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const Complex u = x[i + k], v = x[i + k + len / 2] * wk;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
}

// Samples are interleaved, so with stereo, frame 10 of channel 1 is element 21.
double Sample(const DecodedAudio& a, size_t frame, int channel) {
  return a.samples[frame * static_cast<size_t>(a.channels) + static_cast<size_t>(channel)];
}

}  // namespace

// mkstemp only reserves a unique name; the empty file is closed and mpg123 overwrites it. Both
// paths are single-quoted for the shell, and stderr goes into output so that a failure message
// carries it. The temporary file is unlinked whenever it was created.
DecodedAudio DecodeWithMpg123(const std::string& mp3File) {
  DecodedAudio a;
  char tmpl[] = "/tmp/kelvara-mpg123-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) {
    a.error = "mkstemp failed";
    return a;
  }
  close(fd);
  const std::string wav = tmpl;
  const std::string cmd = "mpg123 -q -w '" + wav + "' '" + mp3File + "' 2>&1";
  std::string output;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    const int rc = pclose(p);
    if (rc != 0) a.error = "mpg123 failed: " + output;
  } else {
    a.error = "cannot run mpg123";
  }
  if (a.error.empty()) {
    a.ok = ParsePcmWave(ReadAll(wav), a);
    if (!a.ok) a.error = "mpg123 wrote no readable WAVE file";
  }
  unlink(wav.c_str());
  return a;
}

// The walk stops at the first position where LayerIIIFrameLength gives 0 or the frame would run
// past the end of data.
std::vector<Mp3Frame> WalkMp3Frames(const std::vector<uint8_t>& data, size_t start, size_t* trailing) {
  static constexpr int kRates[3] = {44100, 48000, 32000};
  std::vector<Mp3Frame> frames;
  size_t pos = start;
  while (pos + 4 <= data.size()) {
    const uint8_t* p = &data[pos];
    const size_t len = mpegframe::LayerIIIFrameLength(p);
    if (len == 0 || len > data.size() - pos) break;
    Mp3Frame f;
    f.offset = pos;
    f.length = len;
    // A version field of 3 gives MPEG 1 and the full kRates value; 2 gives MPEG 2 and half;
    // anything else gives 2.5 and a quarter. Rate index 1 with version 2 gives 48000 / 2 = 24000.
    const unsigned version = (p[1] >> 3) & 3;
    f.mpegVersion = version == 3 ? 1 : version == 2 ? 2 : 25;
    f.rate = kRates[(p[2] >> 2) & 3] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    const unsigned b = p[2] >> 4;
    static constexpr int kV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int kV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    f.bitrateKbps = version == 3 ? kV1[b] : kV2[b];
    // crc is true when the low bit of byte 1 is clear.
    f.crc = (p[1] & 1) == 0;
    f.privateBit = p[2] & 1;
    f.mode = p[3] >> 6;
    f.copyright = (p[3] >> 3) & 1;
    f.original = (p[3] >> 2) & 1;
    const auto* body = reinterpret_cast<const char*>(p);
    // The tag is looked for from offset 4 up to byte 64, or to the frame's end if the frame is
    // shorter.
    for (size_t i = 4; i + 4 <= std::min<size_t>(len, 64); ++i)
      if (std::memcmp(body + i, "Xing", 4) == 0 || std::memcmp(body + i, "Info", 4) == 0) f.infoTag = true;
    frames.push_back(f);
    pos += len;
  }
  if (trailing) *trailing = data.size() - pos;
  return frames;
}

// Needs 16384 frames, otherwise 0. The result is bin × rate / 16384, so bins are about 2.69 Hz
// apart at 44100; bin 372 gives about 1001.3 Hz. The search starts at bin 1, so the DC bin is
// never chosen.
double SpectralPeakHz(const DecodedAudio& a, int channel) {
  constexpr size_t n = 16384;
  if (a.Frames() < n) return 0;
  const size_t first = (a.Frames() - n) / 2;
  std::vector<Complex> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = Sample(a, first + i, channel) * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / n));
  Fft(x);
  size_t best = 1;
  for (size_t k = 1; k < n / 2; ++k)
    if (std::abs(x[k]) > std::abs(x[best])) best = k;
  return static_cast<double>(best) * a.rate / static_cast<double>(n);
}

// Fits over rate frames, that is one second, and returns −100 when the signal is shorter. g
// gathers BᵀB and r gathers Bᵀy for the basis B of sin, cos and 1.
double ToneSnrDb(const DecodedAudio& a, int channel, double freq) {
  const size_t m = static_cast<size_t>(a.rate);
  if (a.Frames() < m) return -100;
  const size_t first = (a.Frames() - m) / 2;
  // Least squares over the basis sin, cos, 1: solve the 3×3 normal equations.
  double g[3][3] = {}, r[3] = {};
  const double w = 2 * M_PI * freq / a.rate;
  for (size_t i = 0; i < m; ++i) {
    const double t = static_cast<double>(first + i);
    const double basis[3] = {std::sin(w * t), std::cos(w * t), 1.0};
    const double y = Sample(a, first + i, channel);
    for (int j = 0; j < 3; ++j) {
      r[j] += basis[j] * y;
      for (int k = 0; k < 3; ++k) g[j][k] += basis[j] * basis[k];
    }
  }
  // Gauss–Jordan without pivoting divides by each diagonal in turn; afterwards r holds the sin,
  // cos and offset coefficients.
  for (int j = 0; j < 3; ++j) {  // Gauss–Jordan; the matrix is well conditioned
    const double d = g[j][j];
    for (int k = 0; k < 3; ++k) g[j][k] /= d;
    r[j] /= d;
    for (int i = 0; i < 3; ++i) {
      if (i == j) continue;
      const double f = g[i][j];
      for (int k = 0; k < 3; ++k) g[i][k] -= f * g[j][k];
      r[i] -= f * r[j];
    }
  }
  // The offset is part of the fit, so DC counts as signal. The 1e-9 floor keeps a perfect fit
  // finite: signal 1e6 with zero noise gives 150 dB.
  double signal = 0, noise = 0;
  for (size_t i = 0; i < m; ++i) {
    const double t = static_cast<double>(first + i);
    const double fit = r[0] * std::sin(w * t) + r[1] * std::cos(w * t) + r[2];
    const double e = Sample(a, first + i, channel) - fit;
    signal += fit * fit;
    noise += e * e;
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

}  // namespace kelvara::test
