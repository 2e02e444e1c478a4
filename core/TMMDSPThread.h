#pragma once
// The worker thread base of the drivers. Every live DSP thread is listed so that
// SynchronizeInChain can find the thread it is called on.

#include <vector>

#include "platform/TMMThreadEx.h"

namespace kelvara {

class TMMDSPComponent;

class TMMDSPThread : public platform::TMMThreadEx {
public:
  // Created suspended; Resume starts it.
  explicit TMMDSPThread(TMMDSPComponent* owner);
  ~TMMDSPThread() override;
  TMMDSPComponent* Owner() const { return owner_; }

  // The DSP thread running on the calling thread, or null. Any thread.
  static TMMDSPThread* Current();
  static size_t Count();

private:
  TMMDSPComponent* owner_;
};

}  // namespace kelvara
