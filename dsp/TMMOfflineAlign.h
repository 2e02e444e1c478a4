#pragma once
// Sample-aligned offline runs.
//
// Elements with a fixed delay (the equalizer's FFT filter, the enhancer's limiter) let
// a file come out shifted by that delay, with its last frames still inside them when
// the run ends; and the FFT filter, which works in whole blocks, puts silence in front
// of a buffer whose frames do not complete a block, which in an offline run is the
// short last buffer. Two plain elements around the processing make a run come out
// frame for frame like its source, only processed:
//
//   source -> TMMBlockPad -> trigger -> equalizer -> plug-in -> TMMDelayTrim -> sink
//
// TMMBlockPad hands out whole buffers only (it pulls its input again until a buffer is
// full or the input has ended) and, after the input's end, silence: at least
// PadFrames frames, and up to a whole number of BlockFrames frames counted from the
// start. With a buffer size that is a multiple of the block, every buffer the filter
// sees is then made of whole blocks.
//
// TMMDelayTrim drops the first SkipFrames frames that reach it and passes no more
// frames than the pad's input delivered, so the padding never reaches the sink.
//
// How much to pad and to drop is the chain's delay between the two: the sum of the
// DelayFrames() every element reports, whichever of them delays (AlignOfflineRun).
//
// Both reset their counts when the chain starts. Buffer calls run on the driver's
// thread; the settings are made on the main thread before the run.

#include <atomic>
#include <cstdint>

#include "core/TMMDSPComponent.h"

namespace kelvara {

class TMMBlockPad : public TMMDSPComponent {
public:
  int BlockFrames() const { return blockFrames_; }
  void SetBlockFrames(int v) { blockFrames_ = v < 1 ? 1 : v; }  // below 1 taken as 1
  int PadFrames() const { return padFrames_; }
  void SetPadFrames(int v) { padFrames_ = v < 0 ? 0 : v; }

  // Frames the input has delivered in this run, and whether it has ended.
  uint64_t SourceFrames() const { return sourceFrames_; }
  bool SourceEnded() const { return ended_; }

  void BufferLoad(PWaveHdr h, bool& more) override;
  void NotifyStarted() override;

private:
  int blockFrames_ = 1;
  int padFrames_ = 0;
  std::atomic<uint64_t> sourceFrames_{0};
  std::atomic<bool> ended_{false};
  uint64_t padLeft_ = 0;  // frames of silence still to hand out after the end
};

class TMMDelayTrim : public TMMDSPComponent {
public:
  int SkipFrames() const { return skipFrames_; }
  void SetSkipFrames(int v) { skipFrames_ = v < 0 ? 0 : v; }
  // The pad whose input's length limits what passes; none: no limit.
  void SetPad(const TMMBlockPad* pad) { pad_ = pad; }

  void BufferReady(PWaveHdr h) override;
  void NotifyStarted() override;

private:
  int skipFrames_ = 0;
  const TMMBlockPad* pad_ = nullptr;
  uint64_t seen_ = 0;    // frames that reached the element in this run
  uint64_t passed_ = 0;  // frames passed on
};

// The delay the elements between two of a chain give the stream: the sum of
// DelayFrames() over the elements behind `from` along the outputs, up to `to`
// (excluded) or the end of the chain. Main thread, with the chain linked (a delay may
// depend on the format the element has received).
int ChainDelayFrames(const TMMDSPComponent* from, const TMMDSPComponent* to);

// Lines an offline run up with its source: the pad's PadFrames and the trim's
// SkipFrames become the chain's delay between them, and the trim stops at the length
// of the pad's input. Call it with the chain linked, before the run; returns the delay.
int AlignOfflineRun(TMMBlockPad& pad, TMMDelayTrim& trim);

}  // namespace kelvara
