#pragma once
// A chain buffer block owned by a test, laid out as a driver's pool block: the
// header, then the sample bytes it points to.

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/MMSystem.h"

namespace kelvara::test {

struct OwnedChainBuffer {
  std::vector<uint64_t> storage;  // 8-byte aligned for the header's pointers
  ChainBufferHeader* h;

  // size bytes of capacity, nothing recorded yet.
  explicit OwnedChainBuffer(uint32_t size) : storage((kChainHeaderSize + size + 7) / 8 + 1, 0) {
    h = reinterpret_cast<ChainBufferHeader*>(storage.data());
    h->lpData = reinterpret_cast<char*>(storage.data()) + kChainHeaderSize;
    h->dwBufferLength = size;
  }
  // Holding data, all of it recorded.
  explicit OwnedChainBuffer(const std::vector<uint8_t>& data) : OwnedChainBuffer(static_cast<uint32_t>(data.size())) {
    if (!data.empty()) std::memcpy(h->lpData, data.data(), data.size());
    h->dwBytesRecorded = static_cast<uint32_t>(data.size());
  }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(h->lpData, h->lpData + h->dwBytesRecorded); }
};

}  // namespace kelvara::test
