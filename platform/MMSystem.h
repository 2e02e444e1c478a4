#pragma once
// The records the wave services exchange with their callers: the wave format and the
// wave buffer header, plus the constants of both. The chain's own buffer block, which
// extends the header, lives in core/MMSystem.h.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kelvara {

constexpr uint16_t WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
// The Windows wave format, 18 bytes, little-endian; cbSize bytes of format-specific
// data may follow it in the same block.
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using PWaveFormatEx = WAVEFORMATEX*;

// Frees format blocks made by CopyWaveFormat and the other format allocators.
struct WaveFormatDeleter {
  void operator()(WAVEFORMATEX* p) const { std::free(p); }
};
using TWaveFormatPtr = std::unique_ptr<WAVEFORMATEX, WaveFormatDeleter>;

constexpr uint32_t WHDR_DONE = 0x00000001;
constexpr uint32_t WHDR_PREPARED = 0x00000002;
constexpr uint32_t WHDR_BEGINLOOP = 0x00000004;
constexpr uint32_t WHDR_ENDLOOP = 0x00000008;
constexpr uint32_t WHDR_INQUEUE = 0x00000010;

// The Windows wave buffer header, native widths.
struct WAVEHDR {
  char* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};
using PWaveHdr = WAVEHDR*;

}  // namespace kelvara
