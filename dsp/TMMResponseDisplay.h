#pragma once
// What a spectrum display offers to an equalizer that shows its own frequency
// response on it. The display side (the analyzer control) implements it; the
// equalizer links itself with SetOnNeedData and is told through a free notification
// when the display goes away.
//
// The exchange: the equalizer gives the display a 16-bit mono format at its sample
// rate and the rectangular window, and asks it to refresh (ResetData); the display
// then calls the data request handler, which answers with one block of the
// equalizer's impulse response through AnalyzeData.
//
// Main thread, all of it.

#include <functional>
#include <utility>
#include <vector>

#include "core/MMSystem.h"
#include "dsp/FFT.h"

namespace kelvara {

class TMMResponseDisplay {
public:
  TMMResponseDisplay() = default;
  TMMResponseDisplay(const TMMResponseDisplay&) = delete;
  TMMResponseDisplay& operator=(const TMMResponseDisplay&) = delete;
  // Calls every free notification still registered (the clients only drop their
  // reference; the display is already half destroyed).
  virtual ~TMMResponseDisplay();

  // The format of the data that AnalyzeData will get.
  virtual void SetWaveFormat(const WAVEFORMATEX* f) = 0;
  // Bytes that one AnalyzeData call reads.
  virtual int BytesPerBlock() const = 0;
  // One block of BytesPerBlock bytes.
  virtual void AnalyzeData(const void* data) = 0;
  // Clears what is shown and, when the display is enabled, calls the data request
  // handler; then repaints.
  virtual void ResetData() = 0;
  virtual void SetWindow(TMMFFTWindow w) = 0;
  // The data request handler (the analyzer's OnNeedData); an empty function unlinks.
  virtual void SetOnNeedData(std::function<void()> handler) = 0;

  // Free notifications, one per client.
  void AddFreeNotification(const void* client, std::function<void()> gone);
  void RemoveFreeNotification(const void* client);

private:
  std::vector<std::pair<const void*, std::function<void()>>> freeNotifications_;
};

}  // namespace kelvara
