#pragma once
// The chain buffer block every audio element exchanges: the wave services' buffer
// header (platform/MMSystem.h) extended by the fields the chain needs.

#include <cstddef>
#include <cstdint>

#include "platform/MMSystem.h"

namespace kelvara {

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
