#include "app/TMainChain.h"

#include "core/MMUtils.h"
#include "platform/Dispatcher.h"
#include "platform/TRegistry.h"

namespace kelvara {

void WriteOutsideComponentSettings() {
  static const std::pair<const char*, int32_t> kEnhancer[] = {
      {"Ambience", 0},        {"Ambience Range", 0},   {"Boosted", 0},         {"Drum Bass", 33},
      {"Drum Bass range", 20}, {"Dry Signal", 100},     {"Harm Bass", 33},      {"Harm Bass range", 18},
      {"Harm Treble", 29},     {"Harm Treble Range", 38}, {"Volume", 60},       {"Window State", 0},
  };
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKey("SOFTWARE\\EuMus Design\\Virtual Audio Cable\\4\\Cable 1", true))
      reg.WriteInteger("Volume control", 1);
    reg.CloseKey();
    if (reg.OpenKey("Software\\Ioscasoft\\Enhancer\\Version 017", true))
      for (const auto& [name, value] : kEnhancer) reg.WriteInteger(name, value);
  } catch (...) {
    // A registry that cannot be written leaves the components with their own settings.
  }
}

TMainChain::TMainChain() {
  // Capture: stereo, 16 bit, 44100 Hz, 8192-byte buffers on a thread, the mapper.
  MMWaveIn1.SetMode(mStereo);
  MMWaveIn1.SetBitLength(b16Bit);
  MMWaveIn1.SetSampleRate(44100);
  MMWaveIn1.SetBufferSize(8192);
  MMWaveIn1.SetCallBackMode(cmThread);
  MMWaveIn1.SetDeviceID(MapperId);
  MMWaveIn1.SetTimeFormat(tfMillisecond);

  MMRingBuffer1.SetInput(&MMWaveIn1);
  MMRingBuffer1.SetNumBuffers(10);
  MMRingBuffer1.SetBufferSize(8192);
  MMRingBuffer1.SetQueueMode(qmRead);
  MMRingBuffer1.SetTimeOut(-1);

  MMPeakDetect2.SetFFTLength(2048);
  MMPeakDetect2.SetWindow(fwBlackman);
  MMPeakDetect2.SetDetectPeaks(false);

  EQStereo.SetSampleRate(44100);
  EQStereo.SetFFTLength(2048);
  EQStereo.SetWindow(fwHanning);

  DSPPlugin.SetEnabled(false);

  MMWaveOut1.SetBufferSize(8192);
  MMWaveOut1.SetCallBackMode(cmThread);
  MMWaveOut1.SetDeviceID(MapperId);

  PeakDetect.SetFFTLength(8192);
  PeakDetect.SetWindow(fwRectangular);

  MMRingBuffer2.SetNumBuffers(30);
  MMRingBuffer2.SetBufferSize(8192);
  MMRingBuffer2.SetQueueMode(qmWrite);
  MMRingBuffer2.SetEnabled(false);
  MMRingBuffer2.SetTimeOut(-1);

  // The player and the recorder.
  Trigger.SetBufferSize(kTriggerBufferSize);
  mp3Encoder.SetMpegVersion(lame::v2);
  mp3Encoder.SetBitrate(320);
  mp3Encoder.SetVBREnabled(true);
  mp3Encoder.SetCopyright(true);
  mp3Encoder.SetCRC(true);
  mp3Encoder.SetFileType(ftWAV);
  rec_file.Wave().SetFileMustExist(false);
}

TMainChain::~TMainChain() {
  // A refresh still running ends before its elements go: a cycle in flight finishes
  // first (its stop comes through the main thread's queue).
  Trigger.OnStop = nullptr;
  CloseDevices();
  try {
    Trigger.Close();
  } catch (...) {
  }
}

void TMainChain::CloseDevices() {
  // A refresh still writing ends first (its stop handler rewires the file source):
  // nothing may run while the links change.
  if (Trigger.IsStarted()) {
    try {
      Trigger.Stop();
    } catch (...) {
    }
    platform::RunLoopUntil([this] { return !Trigger.IsStarted(); }, std::chrono::seconds(30));
  }
  try {
    MMWaveIn1.Close();
  } catch (...) {
  }
  try {
    MMWaveOut1.Close();
  } catch (...) {
  }
  state_ = csStopped;
}

void TMainChain::WireDuplexChain() {
  CloseDevices();
  MMRingBuffer1.SetInput(&MMWaveIn1);
  MMRingBuffer1.SetQueueMode(qmDuplex);
  MMRingBuffer1.SetOutput(&MMPeakDetect2);
  MMPeakDetect2.SetOutput(&MMConnector2);
  MMConnector2.SetOutput(&EQStereo);
  EQStereo.SetOutput(&DSPPlugin);
  DSPPlugin.SetOutput(&MMWaveOut1);
  MMWaveOut1.SetOutput(&MMConnector1);
  MMConnector1.SetOutput(&PeakDetect);
  PeakDetect.SetOutput(&MMConnector3);
  MMConnector3.SetOutput(&MMRingBuffer2);
}

void TMainChain::WireInputOnlyChain() {
  CloseDevices();
  MMRingBuffer1.SetInput(&MMWaveIn1);
  MMRingBuffer1.SetQueueMode(qmNone);
  MMRingBuffer1.SetOutput(&MMPeakDetect2);
  MMPeakDetect2.SetOutput(&MMConnector2);
  MMConnector2.SetOutput(&DSPPlugin);
  DSPPlugin.SetOutput(&MMConnector1);
  // What follows MMConnector1 stays as last linked (normally PeakDetect →
  // MMConnector3 → …), so the output meters and the output peak detector see the
  // input after the plug-in.
  if (!MMConnector1.Output()) {
    MMConnector1.SetOutput(&PeakDetect);
    PeakDetect.SetOutput(&MMConnector3);
  }
}

void TMainChain::WirePlayerChain() {
  CloseDevices();
  MMPeakDetect2.SetInput(&WavFilePlay);
  MMPeakDetect2.SetOutput(&MMConnector2);
  MMConnector2.SetOutput(&DSPPlugin);
  DSPPlugin.SetOutput(&EQStereo);
  EQStereo.SetOutput(&MMWaveOut1);
  MMWaveOut1.SetOutput(&MMConnector1);
  MMConnector1.SetOutput(&PeakDetect);
  PeakDetect.SetOutput(&MMConnector3);
  MMConnector3.SetOutput(nullptr);
  WavFilePlay.SetEnabled(true);
}

void TMainChain::WirePlayListChain(TMMDSPComponent& mixer) {
  CloseDevices();
  MMRingBuffer1.SetQueueMode(qmNone);
  MMRingBuffer1.SetInput(&mixer);
  MMRingBuffer1.SetOutput(&MMPeakDetect2);
  MMPeakDetect2.SetOutput(&MMConnector2);
  MMConnector2.SetOutput(&DSPPlugin);
  DSPPlugin.SetOutput(&EQStereo);
  EQStereo.SetOutput(&MMWaveOut1);
  MMWaveOut1.SetOutput(&MMConnector1);
  MMConnector1.SetOutput(&PeakDetect);
  state_ = csPlayer;
}

void TMainChain::EndRefresh() {
  try {
    Trigger.Close();
  } catch (...) {
    // A close that fails has finished what it could; the chain is rewired anyway.
  }
  WavFilePlay.SetOutput(&MMPeakDetect2);
  MMConnector3.SetOutput(nullptr);
  recording_ = false;
  rec_file.SetFileName("");
  mp3Encoder.SetFileName("");
}

void TMainChain::StartInputOnly() {
  WireInputOnlyChain();
  MMWaveIn1.Start();
  state_ = csInputOnly;
}

void TMainChain::StartDuplex() {
  WireDuplexChain();
  MMWaveIn1.Start();
  state_ = csDuplex;
}

bool TMainChain::RunDuplexOrFallBack() {
  try {
    StartDuplex();
    return true;
  } catch (...) {
    WireInputOnlyChain();
    MMWaveIn1.Start();
    state_ = csInputOnly;
    return false;
  }
}

void TMainChain::StopDuplex() {
  try {
    MMWaveIn1.Stop();
  } catch (...) {
    MMWaveOut1.Close();
    state_ = csStopped;
    throw;
  }
  MMWaveOut1.Close();
  state_ = csStopped;
}

TMainChain::TStatus TMainChain::Status() const {
  TStatus s{state_, 0, 0, 0};
  s.Overruns = MMWaveIn1.Overruns();
  if (state_ == csDuplex || state_ == csPlayer) {
    s.Underruns = MMWaveOut1.Underruns();
    // The duplex queue holds half its slots before playback gets real audio; the
    // output then holds its own buffers ahead of the sound card.
    const WAVEFORMATEX* f = MMWaveOut1.WaveFormat();
    if (f && f->nAvgBytesPerSec > 0) {
      int64_t bytes = int64_t(MMWaveOut1.NumBuffers()) * MMWaveOut1.BufferSize();
      if (state_ == csDuplex) bytes += int64_t(MMRingBuffer1.NumBuffers() / 2) * MMRingBuffer1.BufferSize();
      s.LatencyMs = static_cast<int>(bytes * 1000 / f->nAvgBytesPerSec);
      // The equalizer's filter delays the sound by a quarter of its length, the
      // enhancer (while on) by its look-ahead.
      const int64_t delayFrames = int64_t(EQStereo.DelayFrames()) + DSPPlugin.DelayFrames();
      if (f->nSamplesPerSec > 0) s.LatencyMs += int(delayFrames * 1000 / f->nSamplesPerSec);
    }
  }
  return s;
}

}  // namespace kelvara
