#pragma once
// The two records every audio element exchanges: the wave format and the chain
// buffer header, plus the wave-services constants the sound card elements use.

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

// A driver's buffer block:
//
//   +---------------------------+---------------------------------+
//   | ChainBufferHeader         | sample bytes (BufferSize)       |
//   | WAVEHDR + seven fields    | lpData points here              |
//   +---------------------------+---------------------------------+
//
// The header keeps the documented field order with native widths; its size is a
// multiple of 16 so the samples start aligned for vector code.
struct ChainBufferHeader : WAVEHDR {
  uint32_t reservedExt;
  uint32_t bytesWritten;            // playback: dwBytesRecorded as handed to the device
  ChainBufferHeader* nextHeader;    // playback: next header in its ring of buffers
  int32_t loopEnabled;              // -1: the consumer wants a looping source to wrap
  uint32_t loopCount;               // loops wanted; 0 = without end
  int32_t loopsLeft;                // loops still allowed
  int32_t loopedHere;               // -1: the source wrapped to its start in this buffer
};
using PChainBufferHeader = ChainBufferHeader*;

constexpr size_t kChainHeaderSize = sizeof(ChainBufferHeader);
static_assert(kChainHeaderSize % 16 == 0, "samples must follow the header aligned");

// The extension of a header; only valid for blocks made by a driver.
inline ChainBufferHeader* Ext(WAVEHDR* h) { return static_cast<ChainBufferHeader*>(h); }

}  // namespace kelvara
