#pragma once
// The display interface a connector drives: level bars, meters, oscilloscopes,
// lights, spectrum analyzers and spectrograms implement it (in dsp/ and widgets/).
//
// A connector calls, on the thread of its refresh rounds (the main thread, or the
// driver's thread when the connector is not RealTime), under its own lock:
//   SetWaveFormat  when the display is linked, when the format changes, at start
//                  (null: no format, or one the display cannot show);
//   BytesPerBlock  the bytes of one analysis block;
//   AnalyzeData    with one block of that many bytes;
//   ResetData      clear the display (stop, disable).
// These calls must not register with or unregister from the shared display tick
// (its callbacks take the connector's lock, so the two would wait for each other).
//
// A display that is destroyed unlinks itself from every connector it is linked to.
// A derived class whose AnalyzeData may still be running on a driver thread calls
// UnlinkFromConnectors() first thing in its own destructor, so that no call reaches
// a half-destroyed object.

#include <vector>

#include "core/MMSystem.h"

namespace kelvara {

class TMMConnector;

class TMMDisplay {
public:
  TMMDisplay() = default;
  virtual ~TMMDisplay();
  TMMDisplay(const TMMDisplay&) = delete;
  TMMDisplay& operator=(const TMMDisplay&) = delete;

  virtual void SetWaveFormat(const WAVEFORMATEX* format) = 0;
  virtual int BytesPerBlock() const = 0;
  virtual void AnalyzeData(const void* block) = 0;
  virtual void ResetData() = 0;

  // Oscilloscopes and spectrograms: scrolling, accelerated mode and (oscilloscope)
  // the FFT length change the connector's step through the stored data.
  virtual bool Scroll() const { return false; }
  virtual bool Accelerate() const { return false; }
  virtual int FFTLength() const { return 0; }

  // The connectors this display is linked to. Main thread.
  const std::vector<TMMConnector*>& Connectors() const { return connectors_; }

protected:
  void UnlinkFromConnectors();

private:
  friend class TMMConnector;
  std::vector<TMMConnector*> connectors_;
};

}  // namespace kelvara
