#pragma once
// The gain envelope of the audio file source: points (byte position in the PCM
// stream, volume, left gain, right gain; 16384 = unity), sorted by position. Applying
// it to a buffer moves each channel's gain linearly from its current value to the
// next point's, frame by frame, and keeps the current gains and position for the
// next buffer. Bytes beyond the last point are left unchanged.
//
// Not locked: the owner guards it (the audio file source holds its lock for one pull
// or one rebuild).

#include <cstdint>
#include <vector>

#include "core/MMErrors.h"
#include "core/MMSystem.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMFadeListError)

struct TMMFadePoint {
  int64_t position;  // bytes
  int volume;
  int left;
  int right;
};

class TMMFadeList {
public:
  void Clear();
  void Add(int64_t position, int volume, int left, int right);
  // Shell sort with the gaps 1, 4, 13, 40, … (stable order is not needed).
  void Sort();
  size_t Count() const { return points_.size(); }
  // Raises "List index out of bounds (%d)".
  const TMMFadePoint& At(int index) const;

  // The volume at a byte position, interpolated between the surrounding points;
  // 0 before the first point.
  int FadeGainAt(int64_t position) const;

  // Applies the envelope from the current position on and advances it. Returns true
  // when a sample saturated. 8- and 16-bit PCM; other formats are left as they are.
  bool ApplyFadeList(const WAVEFORMATEX* f, uint8_t* data, size_t length);

  int64_t position = 0;  // the current byte position
  int currentLeft = 16384;
  int currentRight = 16384;
  int currentVolume = 16384;  // mono streams follow the volume, not the balance

private:
  // Index of the last point not beyond pos, -1 when pos is before the first.
  int LastPointAt(int64_t pos) const;
  std::vector<TMMFadePoint> points_;
};

}  // namespace kelvara
