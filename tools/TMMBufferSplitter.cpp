#include "tools/TMMBufferSplitter.h"

#include <algorithm>

namespace kelvara {

void TMMBufferSplitter::BufferReady(PWaveHdr h) {
  const WAVEFORMATEX* f = WaveFormat();
  const uint32_t frame = f && f->nBlockAlign > 0 ? f->nBlockAlign : 1;
  const uint32_t piece = std::max(frame, static_cast<uint32_t>(pieceSize_) / frame * frame);
  const uint32_t total = h ? h->dwBytesRecorded : 0;
  if (total <= piece) {
    TMMDSPComponent::BufferReady(h);
    return;
  }
  for (uint32_t done = 0; done < total; done += piece) {
    // Each piece travels with a copy of the header, so what an element behind does to
    // its header (a trim shortens it) stays with that piece.
    ChainBufferHeader part = *Ext(h);
    const uint32_t n = std::min(piece, total - done);
    part.lpData = h->lpData + done;
    part.dwBufferLength = n;
    part.dwBytesRecorded = n;
    TMMDSPComponent::BufferReady(&part);
  }
}

}  // namespace kelvara
