#pragma once
// A plain element that passes every pushed buffer on in pieces of PieceSize bytes
// (whole frames), one after the other, each a copy of the buffer's header over its
// part of the data. An offline driver running large buffers (the trigger pauses at
// least a millisecond between two, which bounds a run of small buffers) thus feeds
// the elements behind it the buffers a run at the designed size would: connectors,
// level meters, analyzers and peak detectors measure per buffer, so they show what
// they show at that size, while the driver runs as fast as the chain can.
//
//   driver buffer  [ piece 1 | piece 2 | ... | piece n (the rest) ]
//                     each pushed on by itself, in order
//
// Pulls pass through unchanged. Buffer calls on the driver's thread; PieceSize on the
// main thread before the run.

#include "core/TMMDSPComponent.h"

namespace kelvara {

class TMMBufferSplitter : public TMMDSPComponent {
public:
  int PieceSize() const { return pieceSize_; }
  // Rounded down to whole frames of the stream's format when the buffers pass; at
  // least one frame.
  void SetPieceSize(int bytes) { pieceSize_ = bytes < 1 ? 1 : bytes; }

  void BufferReady(PWaveHdr h) override;

private:
  int pieceSize_ = 8192;
};

}  // namespace kelvara
