#include "core/TMMCustomSoundComponent.h"

namespace kelvara {

bool TMMCustomSoundComponent::IsDriver(const TMMDSPComponent* e) {
  return dynamic_cast<const TMMCustomSoundComponent*>(e) != nullptr;
}

TMMDSPComponent* TMMCustomSoundComponent::WalkStart(bool& upstream) {
  upstream = false;
  TMMDSPComponent* e = this;
  while (TMMDSPComponent* in = e->Input()) {
    if (in == this) break;  // links never form a cycle; this only guards the walk
    e = in;
    if (IsDriver(e)) {
      upstream = true;
      return this;
    }
  }
  return e;
}

void TMMCustomSoundComponent::WalkDown(Notification n, bool setBufferSize) {
  bool upstream = false;
  TMMDSPComponent* start = WalkStart(upstream);
  if (n == &TMMDSPComponent::NotifyOpened) upstreamDriver_ = upstream;
  const int size = BufferSize();
  for (TMMDSPComponent* e = start; e; e = e->Output()) {
    if (e == this) continue;
    if (setBufferSize) e->SetBufferSize(size);
    (e->*n)();
    if (IsDriver(e)) break;
  }
}

void TMMCustomSoundComponent::WalkStopOrClose(Notification n) {
  for (TMMDSPComponent* e = Output(); e; e = e->Output()) {
    if (e == this) break;
    if (IsDriver(e)) {
      (e->*n)();
      break;
    }
  }
  bool upstream = false;
  TMMDSPComponent* start = WalkStart(upstream);
  for (TMMDSPComponent* e = start; e; e = e->Output()) {
    if (e == this) continue;
    if (IsDriver(e)) break;
    (e->*n)();
  }
}

void TMMCustomSoundComponent::NotifyOpened() {
  WalkDown(&TMMDSPComponent::NotifyOpened, true);
  TMMDSPComponent::NotifyOpened();
}
void TMMCustomSoundComponent::NotifyStarted() {
  WalkDown(&TMMDSPComponent::NotifyStarted, false);
  TMMDSPComponent::NotifyStarted();
}
void TMMCustomSoundComponent::NotifyPaused() {
  WalkDown(&TMMDSPComponent::NotifyPaused, false);
  TMMDSPComponent::NotifyPaused();
}
void TMMCustomSoundComponent::NotifyRestarted() {
  WalkDown(&TMMDSPComponent::NotifyRestarted, false);
  TMMDSPComponent::NotifyRestarted();
}
void TMMCustomSoundComponent::NotifyReset() {
  WalkDown(&TMMDSPComponent::NotifyReset, false);
  TMMDSPComponent::NotifyReset();
}
void TMMCustomSoundComponent::NotifyLooped() {
  WalkDown(&TMMDSPComponent::NotifyLooped, false);
  TMMDSPComponent::NotifyLooped();
}
void TMMCustomSoundComponent::NotifyStopped() {
  WalkStopOrClose(&TMMDSPComponent::NotifyStopped);
  TMMDSPComponent::NotifyStopped();
}
void TMMCustomSoundComponent::NotifyClosed() {
  WalkStopOrClose(&TMMDSPComponent::NotifyClosed);
  TMMDSPComponent::NotifyClosed();
}

namespace {
[[noreturn]] void Abstract(const char* what) { throw EMMError(std::string("Abstract error: ") + what); }
}  // namespace

int TMMCustomSoundComponent::NumBuffers() const { Abstract("NumBuffers"); }
void TMMCustomSoundComponent::SetNumBuffers(int) { Abstract("NumBuffers"); }
TMMDeviceId TMMCustomSoundComponent::DeviceID() const { Abstract("DeviceID"); }
void TMMCustomSoundComponent::SetDeviceID(TMMDeviceId) { Abstract("DeviceID"); }
std::string TMMCustomSoundComponent::ProductName() const { Abstract("ProductName"); }
TMMCBMode TMMCustomSoundComponent::CallBackMode() const { Abstract("CallBackMode"); }
void TMMCustomSoundComponent::SetCallBackMode(TMMCBMode) { Abstract("CallBackMode"); }

}  // namespace kelvara
