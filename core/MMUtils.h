#pragma once
// Format helpers, unit conversions, the peak search and the text formatters shared
// by every element and window.

#include <cstdint>
#include <string>

#include "core/MMSystem.h"
#include "core/MMTypes.h"

namespace kelvara {

// PCM with 8 or 16 bits, 1, 2 or 4 channels, 4000..100000 frames per second.
bool IsValidPcmFormat(const WAVEFORMATEX* f);

// Fills a PCM format; no validation.
WAVEFORMATEX MakePcmFormat(int bits, int channels, uint32_t rate);
// The same as an owned heap copy.
TWaveFormatPtr NewPcmFormat(int bits, int channels, uint32_t rate);

// 18 for PCM, 18 + cbSize otherwise, 0 for null.
size_t WaveFormatSize(const WAVEFORMATEX* f);
// A zero-filled heap copy of WaveFormatSize bytes; a PCM copy has cbSize 0. Null
// gives null.
TWaveFormatPtr CopyWaveFormat(const WAVEFORMATEX* f);
bool SameWaveFormat(const WAVEFORMATEX* a, const WAVEFORMATEX* b);

// a * b / c in 64 bits, rounded to nearest, halves away from zero; 0 when c is 0.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c);

// A "sample" is one frame (all channels). A format without rate or block size
// converts everything to 0.
int64_t SamplesToBytes(const WAVEFORMATEX* f, int64_t samples);
int64_t BytesToSamples(const WAVEFORMATEX* f, int64_t bytes);
int64_t SamplesToMs(const WAVEFORMATEX* f, int64_t samples);
int64_t MsToSamples(const WAVEFORMATEX* f, int64_t ms);
int64_t BytesToMs(const WAVEFORMATEX* f, int64_t bytes);
int64_t MsToBytes(const WAVEFORMATEX* f, int64_t ms);

// Per channel, the first sample whose magnitude beats every earlier one, as its raw
// value (8-bit: unsigned byte, 16-bit: signed). 0 when no sample is above silence.
// Mono gives the same peak for both; more than two channels are read as pairs.
void FindPeakSamples(const WAVEFORMATEX* f, const void* data, size_t length, int& peakLeft, int& peakRight);

// "m:ss", "h:mm:ss" or "d:hh:mm:ss", with ".mmm" when withMs.
std::string FormatTimeText(int64_t ms, bool withMs);

// "-Inf" for 0, else 20 log10(|magnitude| / max(reference, 1)) + offset with two
// decimals.
std::string FormatLevelDb(double magnitude, double reference, float offsetDb);

// TMMBits / TMMMode of a format's fields.
TMMBits BitsOf(int bitsPerSample);
TMMMode ModeOf(int channels);

}  // namespace kelvara
