/*
 * Keeps a byte-positioned gain envelope and applies it in place to 8- and 16-bit PCM buffers,
 * where 16384 is unity gain. Points may be added in any order, but Sort must run before lookups
 * because LastPointAt binary-searches the vector. ApplyFadeList walks a buffer one stretch at a
 * time between consecutive points. For each stretch it builds linear ramps from the current gains
 * to the next point's gains, then stores the gains and byte position back into the public fields
 * so the next buffer continues the fade. FadeGainAt gives the interpolated volume at any position
 * without touching that state.
 */
#include "files/TMMFadeList.h"

#include <algorithm>
#include <cstdio>

namespace kelvara {

void TMMFadeList::Clear() { points_.clear(); }

void TMMFadeList::Add(int64_t pos, int volume, int left, int right) { points_.push_back({pos, volume, left, right}); }

void TMMFadeList::Sort() {
  const int n = static_cast<int>(points_.size());
  int gap = 1;
  while (gap < n / 3) gap = 3 * gap + 1;
  for (; gap >= 1; gap /= 3)
    for (int i = gap; i < n; ++i) {
      TMMFadePoint p = points_[i];
      int j = i;
      // Gapped insertion: points with a larger position shift up by gap until p's slot is found,
      // and the final pass with gap 1 leaves the vector fully sorted.
      for (; j >= gap && points_[j - gap].position > p.position; j -= gap) points_[j] = points_[j - gap];
      points_[j] = p;
    }
}

const TMMFadePoint& TMMFadeList::At(int index) const {
  if (index < 0 || index >= static_cast<int>(points_.size())) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "List index out of bounds (%d)", index);
    throw EMMFadeListError(msg);
  }
  return points_[index];
}

int TMMFadeList::LastPointAt(int64_t pos) const {
  // Each match moves lo to the right, so among points with equal positions the highest index wins;
  // an empty list returns -1.
  int lo = 0, hi = static_cast<int>(points_.size()) - 1, found = -1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (points_[mid].position <= pos) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

int TMMFadeList::FadeGainAt(int64_t pos) const {
  const int i = LastPointAt(pos);
  if (i < 0) return 0;
  const TMMFadePoint& a = points_[i];
  // Beyond the last point, the last volume holds.
  if (i + 1 >= static_cast<int>(points_.size())) return a.volume;
  const TMMFadePoint& b = points_[i + 1];
  const int64_t span = b.position - a.position;
  // Two points at one position: the later point's volume applies.
  if (span <= 0) return b.volume;
  // Linear interpolation in 64 bits: with points at 0 (volume 0) and 1000 (volume 16384), position
  // 250 gives 16384 * 250 / 1000 = 4096.
  return static_cast<int>(a.volume + (b.volume - a.volume) * (pos - a.position) / span);
}

namespace {

inline int Scale16(int s, int g, bool& sat) {
  // The gain is Q14, so g = 16384 leaves s unchanged; s = 20000 with g = 32768 gives 40000, which
  // is clamped to 32767 and flagged.
  const int v = (s * g) >> 14;
  if (v > 32767) {
    sat = true;
    return 32767;
  }
  if (v < -32768) {
    sat = true;
    return -32768;
  }
  return v;
}

inline int Scale8(int s, int g, bool& sat) {
  // Unsigned 8-bit samples are scaled around their midpoint of 128: s = 200 with g = 8192 gives
  // (72 * 8192 >> 14) + 128 = 164.
  const int v = (((s - 128) * g) >> 14) + 128;
  if (v > 255) {
    sat = true;
    return 255;
  }
  if (v < 0) {
    sat = true;
    return 0;
  }
  return v;
}

// A gain moving linearly from `from` to `to` over `frames` frames, with the division
// rest carried from frame to frame.
struct Ramp {
  int gain, step, rest, frames, acc;
  Ramp(int from, int to, int64_t span) {
    gain = from;
    // A span below one frame counts as one, so the division below is never by zero.
    frames = static_cast<int>(std::max<int64_t>(span, 1));
    // Signed division truncates toward zero, so rest takes the sign of to - from and Next carries
    // it in either direction. From 16384 to 0 over 3 frames: step is -5461 and rest is -1. The
    // third Next brings gain to 1, acc reaches -3, and gain lands exactly on 0.
    step = (to - from) / frames;
    rest = (to - from) % frames;
    acc = 0;
  }
  void Next() {
    gain += step;
    acc += rest;
    if (acc >= frames) {
      ++gain;
      acc -= frames;
    } else if (acc <= -frames) {
      --gain;
      acc += frames;
    }
  }
};

}  // namespace

bool TMMFadeList::ApplyFadeList(const WAVEFORMATEX* f, uint8_t* data, size_t length) {
  // For an unusable format or an empty envelope, the position still advances by the whole buffer
  // so later buffers stay aligned with the stream.
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM || f->nBlockAlign == 0 || points_.empty()) {
    position += static_cast<int64_t>(length);
    return false;
  }
  const int bits = f->wBitsPerSample;
  if (bits != 8 && bits != 16) {
    position += static_cast<int64_t>(length);
    return false;
  }
  const int channels = f->nChannels;
  const int align = f->nBlockAlign;
  const bool mono = channels == 1;
  bool saturated = false;
  size_t done = 0;
  while (done + align <= length) {
    const int idx = LastPointAt(position);
    // Gains are re-read from a point only when the position sits exactly on it; otherwise the
    // carried current gains continue.
    if (idx >= 0 && points_[idx].position == position) {
      // On a point (several may share a position: the last one counts).
      currentLeft = points_[idx].left;
      currentRight = points_[idx].right;
      currentVolume = points_[idx].volume;
    }
    // With idx at -1 (before the first point), the first point becomes the target.
    const int next = idx + 1;
    if (next >= static_cast<int>(points_.size())) break;  // beyond the last point: unchanged
    const TMMFadePoint& target = points_[next];
    // Frames until the target, rounded up, with a minimum of one: a target at byte 1002 from
    // position 0 with align 4 gives 251 frames.
    const int64_t framesToPoint = std::max<int64_t>((target.position - position + align - 1) / align, 1);
    // Capped by the whole frames left in this buffer; a partial trailing frame is left for the
    // final position update.
    const int64_t framesHere = std::min<int64_t>(framesToPoint, static_cast<int64_t>((length - done) / align));
    if (currentLeft == 16384 && currentRight == 16384 && currentVolume == 16384 && target.left == 16384 &&
        target.right == 16384 && target.volume == 16384) {
      // Unity all along this stretch: nothing to touch.
      done += static_cast<size_t>(framesHere * align);
      position += framesHere * align;
      if (framesHere == framesToPoint) position = std::max(position, target.position);
      continue;
    }
    // The ramps always span framesToPoint, even when this buffer covers only part of it, so the
    // slope matches the whole stretch.
    Ramp l(currentLeft, target.left, framesToPoint), r(currentRight, target.right, framesToPoint),
        v(currentVolume, target.volume, framesToPoint);
    for (int64_t k = 0; k < framesHere; ++k) {
      uint8_t* frame = data + done + k * align;
      // A mono stream follows the volume ramp. With more channels, even indices take the left ramp
      // and odd indices the right ramp, and the volume ramp goes unused.
      const int gl = mono ? v.gain : l.gain;
      const int gr = r.gain;
      for (int c = 0; c < channels; ++c) {
        const bool isLeft = mono || c % 2 == 0;
        const int g = isLeft ? gl : gr;
        const int nextG = isLeft ? (mono ? target.volume : target.left) : target.right;
        // A ramp that starts and ends at unity has step 0 and rest 0, so that channel is skipped.
        if (g == 16384 && nextG == 16384) continue;
        if (bits == 16) {
          uint8_t* p = frame + 2 * c;
          // Reads a little-endian 16-bit sample, sign-extended through int16_t.
          int s = static_cast<int16_t>(p[0] | (p[1] << 8));
          // A ramp from 0 to 0 writes silence directly: 0 for 16-bit samples, and the midpoint 128
          // for 8-bit samples.
          s = (g == 0 && nextG == 0) ? 0 : Scale16(s, g, saturated);
          p[0] = static_cast<uint8_t>(s & 0xFF);
          p[1] = static_cast<uint8_t>((s >> 8) & 0xFF);
        } else {
          uint8_t* p = frame + c;
          *p = static_cast<uint8_t>((g == 0 && nextG == 0) ? 128 : Scale8(*p, g, saturated));
        }
      }
      l.Next();
      r.Next();
      v.Next();
    }
    done += static_cast<size_t>(framesHere * align);
    position += framesHere * align;
    if (framesHere == framesToPoint) {
      currentLeft = target.left;
      currentRight = target.right;
      currentVolume = target.volume;
      position = std::max(position, target.position);
    } else {
      // Mid-stretch: the gains reached so far carry into the next buffer, where new ramps start
      // from them over the frames still remaining.
      currentLeft = l.gain;
      currentRight = r.gain;
      currentVolume = v.gain;
    }
  }
  // Adds the bytes that were not walked: a partial frame, or everything after the last point.
  position += static_cast<int64_t>(length - done);
  return saturated;
}

}  // namespace kelvara
