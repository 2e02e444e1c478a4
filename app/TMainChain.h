#pragma once
// The main window's one audio chain: its elements with their design settings, the
// wirings of its modes and the modes' run and stop. Qt-free, so the chain and its
// modes are tested on the virtual sound card without a window.
//
//   duplex:      MMWaveIn1 → MMRingBuffer1 (duplex) → MMPeakDetect2 → MMConnector2 →
//                EQStereo → DSPPlugin → MMWaveOut1 → MMConnector1 → PeakDetect →
//                MMConnector3 → MMRingBuffer2 (recording queue)
//   input only:  MMWaveIn1 → MMRingBuffer1 → MMPeakDetect2 → MMConnector2 → DSPPlugin →
//                MMConnector1 (→ PeakDetect → MMConnector3 → … as last linked)
//
// Every wiring closes input and output first: links and formats are not locked, so
// nothing may run while they change. Main thread.

#include <cstdint>
#include <memory>

#include "core/TMMConnector.h"
#include "core/TMMRingBuffer.h"
#include "core/TMMWaveIn.h"
#include "core/TMMWaveOut.h"
#include "dsp/TMMDSPPlugin.h"
#include "dsp/TMMEqualizer.h"
#include "dsp/TMMPeakDetect.h"

namespace kelvara {

// The settings the program writes for two outside components at every start, so each
// starts from the same state: the virtual audio cable's volume control, and the twelve
// values of the enhancer plug-in "dsp_enh.dll". Failures are skipped.
void WriteOutsideComponentSettings();

enum TChainState { csStopped, csInputOnly, csDuplex, csPlayer };

class TMainChain {
public:
  TMainChain();
  ~TMainChain();
  TMainChain(const TMainChain&) = delete;
  TMainChain& operator=(const TMainChain&) = delete;

  // The elements, named as the window's form names them.
  TMMWaveIn MMWaveIn1;
  TMMRingBuffer MMRingBuffer1;
  TMMPeakDetect MMPeakDetect2;
  TMMConnector MMConnector2;
  TMMEqualizer EQStereo;
  TMMDSPPlugin DSPPlugin;
  TMMWaveOut MMWaveOut1;
  TMMConnector MMConnector1;
  TMMPeakDetect PeakDetect;
  TMMConnector MMConnector3;
  TMMRingBuffer MMRingBuffer2;

  // Close of input and output (each ignores a failure of its own close).
  void CloseDevices();
  void WireDuplexChain();
  void WireInputOnlyChain();

  // The modes. Errors are the callers' to report or swallow, as each menu command says.
  void StartInputOnly();     // close, wire input only, start the input
  void StartDuplex();        // wire duplex, start the input (which opens and starts the output)
  void StopDuplex();         // stop the input, close the output
  // Duplex, falling back to input only when starting fails; an error of the second
  // start is raised. True when duplex runs.
  bool RunDuplexOrFallBack();

  TChainState State() const { return state_; }
  // The player window switches the chain to its own wiring.
  void SetState(TChainState m) { state_ = m; }

  // What the status area shows for the running mode.
  struct TStatus {
    TChainState State;
    int LatencyMs;        // capture to playback through the duplex queue and the output buffers; 0 without output
    uint32_t Underruns;   // recovered since the output opened
    uint32_t Overruns;    // recovered since the input opened
  };
  TStatus Status() const;

private:
  TChainState state_ = csStopped;
};

}  // namespace kelvara
