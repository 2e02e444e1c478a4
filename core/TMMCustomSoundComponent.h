#pragma once
// The base of the drivers (capture and playback devices, the trigger). A driver passes
// each state change to its part of the chain: the plain elements from the head of
// its segment down to the next driver, and that next driver.
//
//   open/start/pause/restart/reset/loop walk:
//     start := head of the chain, or the driver itself when another driver is upstream
//     for each element from start along the outputs (the driver itself skipped):
//       plain element: notify (open: set BufferSize first)
//       next driver:   notify (open: set BufferSize first) and stop
//     then the driver's own base notification
//   stop/close walk:
//     the next driver downstream first, then the plain elements as above, then itself

#include <string>

#include "core/TMMDSPComponent.h"

namespace kelvara {

class TMMCustomSoundComponent : public TMMDSPComponent {
public:
  TMMCustomSoundComponent() = default;

  // The walks. Drivers that map notifications onto their own operations call these
  // (qualified) from Open, Close, Start, …
  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyPaused() override;
  void NotifyRestarted() override;
  void NotifyStopped() override;
  void NotifyReset() override;
  void NotifyLooped() override;

  // Implemented by the sound card elements only; the base raises EMMError.
  virtual int NumBuffers() const;
  virtual void SetNumBuffers(int v);
  virtual TMMDeviceId DeviceID() const;
  virtual void SetDeviceID(TMMDeviceId v);
  virtual std::string ProductName() const;
  virtual TMMCBMode CallBackMode() const;
  virtual void SetCallBackMode(TMMCBMode v);

  // Set by the open walk when another driver sits upstream in the same chain.
  bool UpstreamDriver() const { return upstreamDriver_; }

  static bool IsDriver(const TMMDSPComponent* e);

protected:
  // Runs a control step (pause, restart, stop, reset) of a driver: when it fails, the
  // driver fires OnError, closes its device, and the error goes on to the caller.
  template <class Driver, class Step>
  static void ClosingOnFailure(Driver& driver, Step&& step) {
    try {
      step();
    } catch (...) {
      if (driver.OnError) driver.OnError(&driver);
      driver.Close();
      throw;
    }
  }

  bool upstreamDriver_ = false;

private:
  using Notification = void (TMMDSPComponent::*)();
  TMMDSPComponent* WalkStart(bool& upstream);
  void WalkDown(Notification n, bool setBufferSize);
  void WalkStopOrClose(Notification n);
};

}  // namespace kelvara
