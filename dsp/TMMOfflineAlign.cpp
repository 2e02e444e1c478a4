#include "dsp/TMMOfflineAlign.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kelvara {

namespace {

uint32_t FrameBytesOf(const WAVEFORMATEX* f) { return f && f->nBlockAlign > 0 ? f->nBlockAlign : 1; }

uint8_t SilenceOf(const WAVEFORMATEX* f) { return f && f->wBitsPerSample == 8 ? 0x80 : 0; }

}  // namespace

// --- pad ----------------------------------------------------------------------------------

void TMMBlockPad::NotifyStarted() {
  sourceFrames_ = 0;
  ended_ = false;
  padLeft_ = 0;
  TMMDSPComponent::NotifyStarted();
}

void TMMBlockPad::BufferLoad(PWaveHdr h, bool& more) {
  const uint32_t fb = FrameBytesOf(WaveFormat());
  const uint32_t room = h->dwBufferLength / fb * fb;
  uint32_t got = 0;
  more = false;
  if (!ended_) {
    // Pieces of the caller's buffer are pulled through a copy of its header, so the
    // input sees an ordinary pull into the part still free.
    ChainBufferHeader piece = *Ext(h);
    while (got < room) {
      piece.lpData = h->lpData + got;
      piece.dwBufferLength = room - got;
      piece.dwBytesRecorded = 0;
      bool pieceMore = false;
      TMMDSPComponent::BufferLoad(&piece, pieceMore);
      const uint32_t n = std::min(piece.dwBytesRecorded, room - got) / fb * fb;
      got += n;
      if (!pieceMore) {
        ended_ = true;
        break;
      }
      // More was promised but nothing came: hand on what there is (the driver decides
      // whether an empty buffer is a fault).
      if (n == 0) break;
    }
    h->dwUser = piece.dwUser;
    sourceFrames_ += got / fb;
    if (ended_) {
      // An empty source stays empty: no run is made of padding alone.
      const uint64_t total = sourceFrames_;
      if (total > 0) {
        const uint64_t block = uint64_t(blockFrames_);
        const uint64_t end = (total + uint64_t(padFrames_) + block - 1) / block * block;
        padLeft_ = end - total;
      }
    }
  }
  if (ended_ && padLeft_ > 0 && got < room) {
    const uint64_t frames = std::min<uint64_t>(padLeft_, (room - got) / fb);
    std::memset(h->lpData + got, SilenceOf(WaveFormat()), size_t(frames) * fb);
    got += uint32_t(frames) * fb;
    padLeft_ -= frames;
  }
  h->dwBytesRecorded = got;
  more = !ended_ || padLeft_ > 0;
}

// --- trim ---------------------------------------------------------------------------------

void TMMDelayTrim::NotifyStarted() {
  seen_ = 0;
  passed_ = 0;
  TMMDSPComponent::NotifyStarted();
}

void TMMDelayTrim::BufferReady(PWaveHdr h) {
  const uint32_t fb = FrameBytesOf(WaveFormat());
  const uint64_t frames = h->dwBytesRecorded / fb;
  const uint64_t first = seen_;
  seen_ += frames;
  const uint64_t skip = uint64_t(skipFrames_);
  const uint64_t drop = skip > first ? std::min(frames, skip - first) : 0;
  uint64_t keep = frames - drop;
  // The source's length is known once it has ended, which is before its padding
  // arrives here (the pull of a buffer comes before its push).
  if (pad_ && pad_->SourceEnded()) {
    const uint64_t limit = pad_->SourceFrames();
    keep = std::min(keep, limit > passed_ ? limit - passed_ : 0);
  }
  if (keep == 0) return;
  if (drop > 0) std::memmove(h->lpData, h->lpData + drop * fb, size_t(keep * fb));
  h->dwBytesRecorded = uint32_t(keep * fb);
  passed_ += keep;
  TMMDSPComponent::BufferReady(h);
}

// --- the chain's delay ---------------------------------------------------------------------

int ChainDelayFrames(const TMMDSPComponent* from, const TMMDSPComponent* to) {
  if (!from) return 0;
  // No chain is longer than the number of live elements: the bound keeps one wired in
  // a circle from hanging the caller.
  const size_t bound = TMMDSPComponent::Registry().size();
  int64_t delay = 0;
  size_t steps = 0;
  for (const TMMDSPComponent* e = from->Output(); e && e != to && steps < bound; e = e->Output(), ++steps)
    delay += e->DelayFrames();
  return int(std::clamp<int64_t>(delay, 0, INT32_MAX));
}

int AlignOfflineRun(TMMBlockPad& pad, TMMDelayTrim& trim) {
  const int delay = ChainDelayFrames(&pad, &trim);
  pad.SetPadFrames(delay);
  trim.SetSkipFrames(delay);
  trim.SetPad(&pad);
  return delay;
}

}  // namespace kelvara
