#pragma once
// A driver at the far end of a chain that pulls by hand: it opens and starts what
// it is linked to through the usual notification walks (the test calls them) and
// pulls buffers of a given length until the chain has no more.

#include <cstring>
#include <vector>

#include "core/TMMCustomSoundComponent.h"

namespace kelvara::test {

class HandPuller : public TMMCustomSoundComponent {
public:
  // All bytes pulled until a pull brings nothing and no more, or guardPulls pulls.
  std::vector<uint8_t> PullAll(uint32_t length, int guardPulls = 100000) {
    std::vector<uint8_t> all, block(kChainHeaderSize + length);
    for (int i = 0; i < guardPulls; ++i) {
      auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
      std::memset(h, 0, kChainHeaderSize);
      h->lpData = reinterpret_cast<char*>(block.data() + kChainHeaderSize);
      h->dwBufferLength = length;
      bool more = false;
      Input()->BufferLoad(h, more);
      all.insert(all.end(), h->lpData, h->lpData + h->dwBytesRecorded);
      if (!more && h->dwBytesRecorded == 0) break;
    }
    return all;
  }
};

}  // namespace kelvara::test
