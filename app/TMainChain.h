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
//   player:      WavFilePlay → MMPeakDetect2 → MMConnector2 → DSPPlugin → EQStereo →
//                MMWaveOut1 → MMConnector1 → PeakDetect → MMConnector3
//   play list:   (the play list's mixer) → MMRingBuffer1 (pass-through) → MMPeakDetect2 →
//                MMConnector2 → DSPPlugin → EQStereo → MMWaveOut1 → MMConnector1 → PeakDetect
//
// The player window (tools/TFrmWavFile) drives the player's elements (WavFilePlay,
// Trigger, mp3Encoder, rec_file) for playing, recording and refreshing files.
// mp3Encoder is linked behind MMConnector3 only while a refresh writes a file, so no
// other mode encodes for nothing or fails without the encoder library.
//
// Every wiring closes input and output first: links and formats are not locked, so
// nothing may run while they change. Main thread.

#include <cstdint>
#include <memory>

#include "core/TMMConnector.h"
#include "core/TMMRingBuffer.h"
#include "core/TMMTrigger.h"
#include "core/TMMWaveIn.h"
#include "core/TMMWaveOut.h"
#include "dsp/TMMDSPPlugin.h"
#include "dsp/TMMEqualizer.h"
#include "dsp/TMMPeakDetect.h"
#include "files/TMMAudioFile.h"
#include "files/TMMMP3Encoder.h"
#include "files/TMMWaveFile.h"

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
  // The player's and recorder's elements.
  TMMTrigger Trigger;               // drives a refresh without a sound card
  lame::TMMMP3Encoder mp3Encoder;   // writes a refresh: MP3 frames in a WAVE container
  TMMWaveFile rec_file;             // the recording (the file need not exist)
  TMMAudioFile WavFilePlay;         // the player's source

  // The trigger's buffer size as designed, in bytes.
  static constexpr int kTriggerBufferSize = 8192;

  // Close of input and output (each ignores a failure of its own close); a refresh
  // the trigger still runs is stopped first, and its stop handler has run on return.
  void CloseDevices();
  void WireDuplexChain();
  void WireInputOnlyChain();
  // Closes input and output, links the player's chain (above) and enables the file
  // source. Nothing is linked behind MMConnector3.
  void WirePlayerChain();
  // Closes input and output and links the play list's chain (above) behind mixer.
  void WirePlayListChain(TMMDSPComponent& mixer);
  // The end of a refresh, after the trigger stopped: closing the trigger finishes the
  // encoder's file; the file source goes back to MMPeakDetect2, MMConnector3 loses
  // its output, recording ends and rec_file and mp3Encoder lose their file names.
  void EndRefresh();

  // The recorder's "recording" flag.
  bool Recording() const { return recording_; }
  void SetRecording(bool v) { recording_ = v; }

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
  bool recording_ = false;
};

}  // namespace kelvara
