/*
 * Normalizes a PCM WAVE file in two passes over its data. Load parses the source and accepts only
 * PCM with 8, 16, 24 or 32 bits. Scan reads every sample to find the loudest one. Write then
 * scales every sample by Target/peak into a part file, which takes the destination's name only
 * once it is finished. Both passes go through Pass, which reads whole frames and reports progress.
 * Load clears the scan, so Scan must run again before Write does anything.
 */
#include "tools/TWaveNormalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/MMUtils.h"
#include "files/WaveIO.h"
#include "tools/TPartFile.h"

namespace kelvara {

namespace {

int BytesPerSample(const WAVEFORMATEX* f) { return f->wBitsPerSample / 8; }

int32_t ReadSample(const uint8_t* p, int bytes) {
  switch (bytes) {
    // 8-bit samples are unsigned around 128, so byte 200 reads as 72 and byte 0 as −128.
    case 1: return static_cast<int32_t>(p[0]) - 128;
    case 2: return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    case 3: {
      const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16);
      // Shifting the 24-bit value to the top and back sign-extends bit 23: 0xFFFFFF gives −1 and
      // 0x800000 gives −8388608.
      return static_cast<int32_t>(u << 8) >> 8;
    }
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                  (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
}

void WriteSample(uint8_t* p, int bytes, int32_t s) {
  if (bytes == 1) {
    // This is the inverse of the 8-bit read, so −128 becomes byte 0.
    p[0] = static_cast<uint8_t>(s + 128);
    return;
  }
  const auto u = static_cast<uint32_t>(s);
  // Low byte first, and only the sample's own bytes are written, so a 24-bit sample keeps its low
  // three.
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// The block's loudest sample; replaces peak only when strictly louder. 16 bits go
// through the peak search the peak detector uses (the left candidate first); 8 bits are
// measured as distances from the 128 centre, so a byte 0 counts as −128 (the search
// answers raw bytes, where 0 would also mean silence).
void TakePeak(const WAVEFORMATEX* f, const uint8_t* data, int64_t n, int32_t& peak) {
  auto take = [&peak](int32_t candidate) {
    // Comparing as long long means −2147483648 has a magnitude that does not overflow.
    if (std::llabs(candidate) > std::llabs(peak)) peak = candidate;
  };
  const int bytes = BytesPerSample(f);
  if (bytes == 2) {
    int left = 0, right = 0;
    FindPeakSamples(f, data, static_cast<size_t>(n), left, right);
    take(left);
    take(right);
    return;
  }
  // A trailing partial sample is skipped.
  for (int64_t i = 0; i + bytes <= n; i += bytes) take(ReadSample(data + i, bytes));
}

}  // namespace

TWaveNormalizer::TWaveNormalizer() {
  SrcFile.SetTimeFormat(tfByte);
  DstFile.SetTimeFormat(tfByte);
}

TWaveNormalizer::~TWaveNormalizer() {
  try {
    Close();
  } catch (...) {
  }
}

bool TWaveNormalizer::Load(const std::string& file) {
  Close();
  scanned_ = false;
  peak_ = 0;
  // Parsed afresh every time: a file changed since the last pick may keep its size.
  SrcFile.SetFileName("");
  SrcFile.SetFileName(file);
  const WAVEFORMATEX* f = SrcFile.WaveFormat();
  // A format without channels is refused, because the passes step by frames.
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels == 0) return false;
  const int bits = f->wBitsPerSample;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

int64_t TWaveNormalizer::PeakMagnitude() const { return std::llabs(static_cast<long long>(peak_)); }

int64_t TWaveNormalizer::Target() const {
  const WAVEFORMATEX* f = SrcFile.WaveFormat();
  if (!f || f->wBitsPerSample < 8) return 0;
  // The largest positive sample, for example 32767 for 16 bits and 127 for 8 bits.
  return (int64_t{1} << (f->wBitsPerSample - 1)) - 1;
}

// Silence (peak 0) and a file already at full scale give no gain.
bool TWaveNormalizer::NeedsGain() const { return scanned_ && PeakMagnitude() > 0 && PeakMagnitude() < Target(); }

long double TWaveNormalizer::Gain() const {
  return NeedsGain() ? static_cast<long double>(Target()) / static_cast<long double>(PeakMagnitude()) : 0.0L;
}

int32_t TWaveNormalizer::Scale(int32_t sample, long double gain, int bits) {
  // Clamping to [−top, top−1] keeps rounding inside the format. For 16 bits, sample 10000 at gain
  // 32767/16384 gives 19999.4, which is stored as 19999.
  const long double top = std::ldexp(1.0L, bits - 1);
  // nearbyint rounds as the current mode says: to nearest, ties to even.
  const long double v = std::clamp(std::nearbyint(static_cast<long double>(sample) * gain), -top, top - 1);
  return static_cast<int32_t>(v);
}

void TWaveNormalizer::Scan(const TProgress& progress) {
  scanned_ = false;
  peak_ = 0;
  SrcFile.OpenFile();
  SrcFile.SetPosition(0);
  Pass(false, progress);
  scanned_ = true;
}

void TWaveNormalizer::Pass(bool write, const TProgress& progress) {
  const WAVEFORMATEX* f = SrcFile.WaveFormat();
  const int64_t align = std::max<int64_t>(f->nBlockAlign, 1);
  // Whole frames per step, so no sample is split between two blocks.
  const int64_t block = std::max(kBlockBytes / align * align, align);
  std::vector<uint8_t> buffer(static_cast<size_t>(block));
  const int64_t size = SrcFile.DataSize();
  const int bytes = BytesPerSample(f);
  const long double gain = Gain();
  int64_t done = 0;
  int shown = -1;
  for (int64_t remaining = size; remaining > 0;) {
    const int64_t n = SrcFile.ReadData(buffer.data(), std::min(remaining, block));
    // A read that returns nothing, or more than was asked, ends the pass instead of looping or
    // overrunning.
    if (n <= 0 || n > remaining) throw EMMWaveError(msg::ErrorReadingWave, "short read: " + SrcFile.FileName());
    if (write) {
      for (int64_t i = 0; i + bytes <= n; i += bytes)
        WriteSample(&buffer[size_t(i)], bytes, Scale(ReadSample(&buffer[size_t(i)], bytes), gain, f->wBitsPerSample));
      if (DstFile.WriteData(buffer.data(), n) != n)
        throw ENormalizeError(msg::NormalizeWriteFailed, "write: " + DstFile.FileName());
    } else {
      TakePeak(f, buffer.data(), n, peak_);
    }
    remaining -= n;
    done += n;
    // Percent of the data done; progress is called only when the rounded value changes.
    const int percent = static_cast<int>(std::llround(static_cast<double>(done) * 100.0 / static_cast<double>(size)));
    if (progress && percent != shown) progress(percent);
    shown = percent;
  }
}

void TWaveNormalizer::Write(const std::string& name, const TProgress& progress) {
  // Without a scan or a needed gain, no file is made.
  if (!NeedsGain()) return;
  std::string dest = name;
  WaveIOQualifyName(dest);
  // The identity is checked as well as the name, so a link to the source is refused too.
  if (dest == SrcFile.FileName() || SameFile(dest, SrcFile.FileName()))
    throw ENormalizeError(msg::NormalizeIntoSource, dest);
  TPartFile part;
  try {
    DstFile.CreateWaveFile(part.Begin(dest), SrcFile.WaveFormat());
    SrcFile.OpenFile();
    SrcFile.SetPosition(0);
    Pass(true, progress);
    DstFile.CloseFile();
    // A failed finish of the written file stops the rename, so a broken file never takes the
    // destination's name.
    if (DstFile.LastFinishResult() != 0) throw ENormalizeError(msg::NormalizeWriteFailed, "finish: " + part.Path());
    std::string reason;
    if (!part.Commit(reason)) throw ENormalizeError(msg::NormalizeWriteFailed, "rename to " + dest + ": " + reason);
    DstFile.SetFileName("");
  } catch (...) {
    // The part goes with its object.
    DstFile.SetFileName("");
    // If Commit did not happen, the part object's destructor removes the part file.
    throw;
  }
}

void TWaveNormalizer::Close() {
  SrcFile.CloseFile();
  DstFile.CloseFile();
}

}  // namespace kelvara
