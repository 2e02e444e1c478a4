#pragma once
// The work of the normalizer window (TfNormalize): raises a PCM WAVE file so that its
// loudest sample reaches full scale. Two passes straight over the files, no chain: the
// scan finds the peak sample, the write multiplies every sample by one gain into a new
// file of the same format and length.
//
//   Load(file)      names the source; false (and nothing else) when it is not PCM of
//                   8, 16, 24 or 32 bits
//   Scan(progress)  opens the source and finds the peak
//   NeedsGain()     false when the file is at full scale already, or silent
//   Write(name, …)  the normalized copy; Close() ends the source
//
// The peak is the sample of greatest magnitude over every channel; its signed value
// is shown. Full scale is the largest positive sample (32767 at 16 bits, 127 at 8 bits
// as a distance from the 128 centre), so a file holding −32768 already counts as full.
// Results are rounded to the nearest integer, ties to even, and limited to the sample
// range.
//
// The copy is written under a temporary name beside the target and takes its name only
// when it is complete: a failed or short write leaves an earlier file of that name as
// it was and no partial file. The source itself is refused as the target, since the
// file is read while the copy is written.
//
// Main thread (it blocks its caller for the whole pass).

#include <cstdint>
#include <functional>
#include <string>

#include "core/MMErrors.h"
#include "files/TMMWave.h"

namespace kelvara {

KELVARA_ERROR_CLASS(ENormalizeError)

namespace msg {
inline constexpr const char* NormalizeIntoSource =
    "The normalized file cannot replace the wave file it is made from: please choose another name";
inline constexpr const char* NormalizeWriteFailed =
    "Error writing the normalized wave file: nothing was saved";
}  // namespace msg

class TWaveNormalizer {
public:
  // Percent done of the pass, 0..100, after every block.
  using TProgress = std::function<void(int percent)>;

  // Bytes read and written per step.
  static constexpr int64_t kBlockBytes = 4096;

  TWaveNormalizer();
  ~TWaveNormalizer();
  TWaveNormalizer(const TWaveNormalizer&) = delete;
  TWaveNormalizer& operator=(const TWaveNormalizer&) = delete;

  // Names the source (parses it; raises EMMWaveError). Returns false, leaving the file
  // closed, when its samples are not PCM of 8, 16, 24 or 32 bits.
  bool Load(const std::string& file);
  // Opens the source and reads it through once for its peak.
  void Scan(const TProgress& progress);
  // The loudest sample's signed value (8-bit: its distance from 128, signed).
  int32_t Peak() const { return peak_; }
  // Its magnitude; −32768 counts as 32768.
  int64_t PeakMagnitude() const;
  // Full scale: 2^(bits−1) − 1.
  int64_t Target() const;
  // Whether a write would change the file: the peak is above zero and below full scale.
  bool NeedsGain() const;
  // Target / peak magnitude; 0 when no gain applies.
  long double Gain() const;
  // Writes the normalized copy of the source to name. Raises ENormalizeError when name
  // is the source, or when the copy could not be written completely (an earlier file
  // of that name is kept); EMMWaveError when it cannot be created.
  void Write(const std::string& name, const TProgress& progress);
  // Closes both files.
  void Close();

  // The source as it was named (its format, sizes in bytes).
  const TMMWave& Source() const { return SrcFile; }

  // One sample scaled by gain, rounded to even and limited to the range of bits.
  static int32_t Scale(int32_t sample, long double gain, int bits);

private:
  // Reads and scales one pass; writes when out is open.
  void Pass(bool write, const TProgress& progress);

  TMMWave SrcFile;
  TMMWave DstFile;
  int32_t peak_ = 0;
  bool scanned_ = false;
};

}  // namespace kelvara
