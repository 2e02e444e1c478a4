#pragma once
// The FFT filter engine: a linear-phase FIR filter of N/2 + 1 taps whose magnitude
// response is a table of per-bin gains, designed by frequency sampling with a window
// and applied by fast convolution with overlap-add, on interleaved 16-bit PCM.
//
// Transforms are capped at 1024 points unless the creator asks for more (up to
// kFFTFilterLongestLength): longer transforms resolve narrow low bands (bins are
// SampleRate / N apart) at the price of a longer delay (N/4 frames) and more work per
// frame (log2 N).
//
//   InQueue   caller's bytes waiting for a whole block of N frames
//   OutQueue  filtered bytes waiting to be handed back; the buffer gets its last
//             min(Bytes, OutFill) bytes from here and silence in front of them
//
// Thread contract:
//   CreateFFTFilter / FreeFFTFilter   owner's thread, never while DoFFTFilter runs
//   SetFFTFilterBand / SetFFTFilterBands / SetFFTFilterCurve / SetFFTFilterWindow /
//   FFTFilterResponse                 any thread, at any time (a new kernel is designed
//                                     aside and swapped in under Lock)
//   ResetFFTFilter / DoFFTFilter      the owner serialises them (one stream at a time)

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/MMSystem.h"
#include "core/MMTypes.h"
#include "dsp/FFT.h"

namespace kelvara {

// The longest transform of an engine that was not asked for more, and the longest any
// engine accepts.
inline constexpr int32_t kFFTFilterStandardLength = 1024;
inline constexpr int32_t kFFTFilterLongestLength = 262144;

// One band of a whole-list setting: the range F1 .. F2 Hz at GainDB.
struct TFFTFilterBand {
  float F1 = 0.0f;
  float F2 = 0.0f;
  float GainDB = 0.0f;
};

struct TFFTChannelState {
  std::vector<float> Overlap;  // Half floats: the tail carried to the next block
};

struct TFFTFilter {
  TFFTFilter() = default;
  TFFTFilter(const TFFTFilter&) = delete;
  TFFTFilter& operator=(const TFFTFilter&) = delete;
  ~TFFTFilter();

  int32_t SampleRate = 0;
  int32_t Channels = 0;
  int32_t N = 0;       // transform length, 8 .. the cap given at creation (1024 by default)
  int32_t Half = 0;    // hop size; the filter has Half + 1 taps
  int32_t Order = 0;   // log2 N
  TComplexFFT* Plan = nullptr;        // block filtering (audio side)
  TComplexFFT* DesignPlan = nullptr;  // kernel design (control side)

  // Both queues hold QueueCapacity bytes: twice the larger of BufferSize and one
  // block, so that a call never has to write past them (longer buffers are taken in
  // pieces of at most QueueCapacity - one block).
  std::unique_ptr<int16_t[]> InQueue;
  int32_t InFill = 0;  // bytes
  std::unique_ptr<int16_t[]> OutQueue;
  int32_t OutFill = 0;  // bytes
  int32_t BufferSize = 0;
  int32_t QueueCapacity = 0;

  int32_t Window = fwHamming;
  std::vector<TFFTChannelState> ChannelState;  // one per channel of the format

  // Control side, guarded by DesignLock: the bin gains, the window weights over the
  // taps, and the array in which the next kernel is designed (it then trades places
  // with Kernel under Lock, so the audio side never waits for a design).
  std::vector<float> Gains;          // Half + 1 linear gains
  std::vector<float> WindowWeights;  // Half + 1
  fft_detail::FloatBlock DesignWork;  // N complex
  std::vector<float> Taps;            // Half + 1: the windowed taps of the kernel in use (x N)

  // Audio side, guarded by Lock: the kernel in use and the block scratch.
  fft_detail::FloatBlock Kernel;  // N complex: transform of the windowed taps / N
  fft_detail::FloatBlock Work;    // N complex

  std::mutex Lock;
  std::mutex DesignLock;
};

// A new engine for 16-bit PCM of the format (any channel count of at least one), or
// null when the format is unusable or memory is refused. FFTLength is reduced to the
// largest power of two not above min(FFTLength, MaxLength), and raised to 8 when
// smaller. MaxLength is 1024 unless the caller opts into longer transforms; it is
// taken as 8 .. kFFTFilterLongestLength.
TFFTFilter* CreateFFTFilter(const WAVEFORMATEX* format, int32_t FFTLength, int32_t BufferSize,
                            int32_t MaxLength = kFFTFilterStandardLength);
// The transform length N an engine made for FFTLength and MaxLength works with. The
// engine delays the stream by N/4 frames (the middle of its Half + 1 taps) and is
// free of inserted silence when every buffer holds whole blocks of N frames.
int32_t FFTFilterLength(int32_t FFTLength, int32_t MaxLength = kFFTFilterStandardLength);
// Frees the engine and clears the reference; null accepted.
void FreeFFTFilter(TFFTFilter*& filter);
// Sets the bins from F1 to F2 Hz to GainDB (+6 dB, see FFTFilter.cpp) and rebuilds the
// kernel. Frequencies above SampleRate/2 are clamped, negative ones count as 0 Hz; the
// gain is limited to +-300 dB, and one that is not a number changes nothing.
void SetFFTFilterBand(TFFTFilter* filter, float F1, float F2, float GainDB);
// A whole band list with one kernel design: the bins of 0 .. SampleRate/2 at 0 dB,
// then every band in list order as SetFFTFilterBand sets it (later bands win where
// ranges overlap). The same gains as those calls one by one, without the kernels in
// between.
void SetFFTFilterBands(TFFTFilter* filter, const TFFTFilterBand* bands, int32_t count);
// A whole band list as a smooth curve, for long transforms: bands whose ranges touch
// or overlap (or leave a gap of at most a quarter of the narrower one, or one bin)
// form a run in which the gain goes from band centre to band centre in a straight line
// on a log-frequency axis; from a run's lower edge to its first centre and from its
// last centre to its upper edge the end bands' gains hold, and outside every run the
// bins stay at 0 dB. A band's centre is the geometric mean of its edges. With
// matchCentres, up to a few designs are made and each band's level is corrected until
// the response at its centre is its gain (bands at least two bins wide; a correction
// is held within 12 dB); only the last design is swapped in. Bands with a gain that
// is not a number are left out.
void SetFFTFilterCurve(TFFTFilter* filter, const TFFTFilterBand* bands, int32_t count, bool matchCentres);
// The magnitude response of the kernel in use at hz, in dB (from its taps, so between
// bins too). Null engine: 0.
double FFTFilterResponse(TFFTFilter* filter, double hz);
// Stores the design window and rebuilds the kernel from the stored gains.
void SetFFTFilterWindow(TFFTFilter* filter, TMMFFTWindow kind);
// Empties both queues and clears every channel's overlap; gains and kernel stay.
void ResetFFTFilter(TFFTFilter* filter);
// Filters Bytes bytes of interleaved 16-bit PCM in place; true when an output sample
// had to be saturated. A trailing part of a frame is left as it is.
bool DoFFTFilter(TFFTFilter* filter, TMMChannel channel, void* buffer, int32_t Bytes);

}  // namespace kelvara
