#include "tools/TWavFilePlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "files/TMMMPEGFile.h"
#include "platform/Dispatcher.h"
#include "tools/TPartFile.h"

namespace kelvara {

namespace {

// A refresh that is asked to end waits at most this long for the cycle in flight.
constexpr auto kStopWait = std::chrono::seconds(30);

}  // namespace

TWavFilePlayer::TWavFilePlayer(TMainChain& chain) : chain_(chain) {}

TWavFilePlayer::~TWavFilePlayer() {
  try {
    CancelRefresh();
  } catch (...) {
  }
  chain_.Trigger.OnError = nullptr;
}

// --- the file ------------------------------------------------------------------------

void TWavFilePlayer::Load(const std::string& fileName) {
  try {
    chain_.MMWaveIn1.Close();
  } catch (...) {
  }
  chain_.WavFilePlay.SetFileName(fileName);
  chain_.mp3Encoder.SetFileName("");
  chain_.MMPeakDetect2.SetInput(&chain_.WavFilePlay);
}

TPlayerFileInfo TWavFilePlayer::FileInfo() {
  TPlayerFileInfo info;
  TMMAudioFile& src = chain_.WavFilePlay;
  if (!src.Reader()) return info;
  const std::string file = src.FileName();
  info.Loaded = true;
  info.Name = std::filesystem::path(file).filename().string();
  info.PlayEnd = src.Duration();
  info.Bits = 16;
  if (const WAVEFORMATEX* f = src.WaveFormat()) {
    info.SampleRate = static_cast<int>(f->nSamplesPerSec);
    info.Stereo = f->nChannels >= 2;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  info.SizeKB = ec ? 0 : static_cast<int64_t>(size / 1024);
  if (TMMMPEGFile::IsMpegFile(file)) {
    if (!mp3File_) mp3File_ = std::make_unique<TMMMPEGFile>();
    mp3File_->SetFileName(file);
    const TMMMpeg& m = mp3File_->Mpeg();
    info.Mpeg = true;
    info.Stereo = m.Mode() == smStereo || m.Mode() == smJointStereo;
    info.SampleRate = m.SampleRate();
    info.BitRate = m.BitRate();
    info.Layer = m.Layer();
    info.FrameMs = static_cast<int>(std::lround(m.FrameDuration()));
  }
  return info;
}

void TWavFilePlayer::StepForward() {
  if (refreshing_) return;
  SetPosition(Position() + Length() / 10);
}

void TWavFilePlayer::StepBackward() {
  if (refreshing_) return;
  SetPosition(Position() - Length() / 10);
}

// --- play ----------------------------------------------------------------------------

void TWavFilePlayer::Play() {
  CancelRefresh();
  chain_.DSPPlugin.SetBufferSize(2048);
  chain_.DSPPlugin.RestartPlugIn();
  chain_.WirePlayerChain();
  chain_.SetState(csPlayer);
  chain_.MMWaveOut1.Start();
}

TWavFilePlayer::TPauseResult TWavFilePlayer::TogglePause() {
  TMMWaveOut& out = chain_.MMWaveOut1;
  if (!out.IsStarted()) return prNotPlaying;
  if (!out.IsPaused()) {
    out.Pause();
    return prPaused;
  }
  out.Restart();
  return prResumed;
}

void TWavFilePlayer::LoopPlay(bool fromLoopButton, int64_t startMs) {
  CancelRefresh();
  chain_.MMWaveOut1.Stop();
  chain_.WirePlayerChain();
  chain_.MMWaveOut1.SetLooping(true);
  loop_ = false;
  if (!fromLoopButton) return;
  SetPosition(startMs);
  loop_ = true;
  chain_.SetState(csPlayer);
  chain_.MMWaveOut1.Start();
}

bool TWavFilePlayer::LoopStep(int64_t startMs, int64_t endMs) {
  TMMWaveOut& out = chain_.MMWaveOut1;
  if (!loop_ || !out.IsStarted() || Position() <= endMs) return false;
  // The output holds still while the source moves, then goes on with what it has
  // queued and the new part behind it.
  out.Pause();
  SetPosition(startMs);
  out.Restart();
  return true;
}

void TWavFilePlayer::Stop(const std::string& recordFile) {
  CancelRefresh();
  // The input stops first: its stop lets the recording queue write what it holds and
  // finishes rec_file, so the copy below reads a finished file.
  const bool save = chain_.Recording() && !recordFile.empty();
  try {
    chain_.MMWaveIn1.Close();
  } catch (...) {
  }
  chain_.SetRecording(false);
  try {
    chain_.MMWaveOut1.Close();
  } catch (...) {
  }
  chain_.SetState(csStopped);
  chain_.WavFilePlay.SetPosition(0);
  chain_.MMWaveOut1.SetLooping(false);
  chain_.WavFilePlay.SetEnabled(false);
  loop_ = false;
  std::exception_ptr failure;
  if (save) {
    try {
      chain_.rec_file.Wave().SaveToFile(recordFile);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The finished recording is no target of the chain any more: a new one needs a new
  // choice of record file.
  chain_.rec_file.SetFileName("");
  if (failure) std::rethrow_exception(failure);
}

// --- record --------------------------------------------------------------------------

void TWavFilePlayer::PrepareRecording(const std::string& fileName) {
  CancelRefresh();
  chain_.CloseDevices();
  chain_.rec_file.SetFileName("");
  chain_.WireDuplexChain();
  chain_.rec_file.SetFileName(fileName);
  chain_.MMRingBuffer1.SetInput(&chain_.MMWaveIn1);
  chain_.MMRingBuffer1.SetQueueMode(qmNone);
  chain_.MMConnector3.SetOutput(&chain_.rec_file);
}

void TWavFilePlayer::Record() {
  CancelRefresh();
  // The output side is relinked below: nothing may run through it meanwhile.
  chain_.CloseDevices();
  chain_.MMConnector3.SetOutput(&chain_.MMRingBuffer2);
  chain_.MMRingBuffer2.SetOutput(&chain_.rec_file);
  chain_.MMRingBuffer1.SetInput(&chain_.MMWaveIn1);
  chain_.MMRingBuffer1.SetQueueMode(qmDuplex);
  chain_.MMRingBuffer2.SetEnabled(true);
  chain_.MMWaveIn1.Start();
  chain_.SetState(csDuplex);
  chain_.SetRecording(true);
}

// --- refresh -------------------------------------------------------------------------

std::string TWavFilePlayer::RefreshFileName(const std::string& source) {
  // The extension of the file's own name (never a dot in a folder name).
  std::filesystem::path p(source);
  const std::string stem = p.stem().string();
  p.replace_filename(stem + "_EQ.mp3");
  return p.string();
}

int TWavFilePlayer::ProcessingDelayFrames() const { return ChainDelayFrames(&pad_, &trim_); }

std::string TWavFilePlayer::StartRefresh() {
  CancelRefresh();
  TMainChain& c = chain_;
  c.CloseDevices();
  c.MMRingBuffer1.SetInput(&c.MMWaveIn1);
  c.MMRingBuffer1.SetQueueMode(qmNone);
  c.MMPeakDetect2.SetOutput(&c.MMConnector2);
  c.MMConnector2.SetOutput(&c.EQStereo);
  c.EQStereo.SetOutput(&c.DSPPlugin);
  c.DSPPlugin.SetOutput(&c.MMConnector1);
  c.MMConnector1.SetOutput(&c.PeakDetect);
  c.PeakDetect.SetOutput(&c.MMConnector3);
  c.WavFilePlay.SetPosition(0);
  c.WavFilePlay.SetEnabled(true);

  c.mp3Encoder.SetFileName(part_.Begin(RefreshFileName(c.WavFilePlay.FileName())));

  pad_.SetInput(&c.WavFilePlay);
  c.Trigger.SetInput(&pad_);
  c.Trigger.SetOutput(&pieces_);
  pieces_.SetOutput(&c.MMPeakDetect2);
  c.MMConnector3.SetOutput(&trim_);
  trim_.SetOutput(&c.mp3Encoder);

  // Whole filter blocks in every piece and every trigger buffer; the delay taken off
  // again in front; the pieces of the designed size.
  const WAVEFORMATEX* f = c.WavFilePlay.WaveFormat();
  const int frame = f && f->nBlockAlign > 0 ? f->nBlockAlign : 4;
  pad_.SetBlockFrames(c.EQStereo.BlockFrames());
  AlignOfflineRun(pad_, trim_);
  const int block = c.EQStereo.BlockFrames() * frame;
  const int piece = std::max(block, TMainChain::kTriggerBufferSize / block * block);
  pieces_.SetPieceSize(piece);
  c.Trigger.SetBufferSize(piece * kRefreshBufferPieces);

  failed_ = false;
  written_ = 0;
  c.Trigger.OnError = [this](TMMDSPComponent*) { failed_ = true; };
  trim_.OnBufferReady = [this](TMMDSPComponent*, PWaveHdr h) { written_ += h->dwBytesRecorded; };
  refreshing_ = true;
  cancelled_ = false;
  try {
    c.Trigger.Start();
  } catch (...) {
    refreshing_ = false;
    c.EndRefresh();
    part_.Drop();
    throw;
  }
  return part_.Target();
}

void TWavFilePlayer::CancelRefresh() {
  if (!refreshing_) return;
  cancelled_ = true;
  TMMTrigger& t = chain_.Trigger;
  try {
    if (t.IsStarted()) t.Stop();
  } catch (...) {
  }
  // A cycle in flight finishes first; the stop then comes through the main thread's
  // queue and runs the stop handler.
  platform::RunLoopUntil([&] { return !t.IsStarted(); }, kStopWait);
  if (refreshing_) {
    // No stop handler ended it (a chain without a window).
    chain_.EndRefresh();
    RefreshStopped();
  }
}

bool TWavFilePlayer::RefreshStopped() {
  if (!refreshing_) return false;
  refreshing_ = false;
  // Complete: the source was read to its end and every frame of it reached the
  // encoder (a stop from elsewhere may come between the last load and its push).
  const WAVEFORMATEX* f = chain_.WavFilePlay.WaveFormat();
  const uint64_t frame = f && f->nBlockAlign > 0 ? f->nBlockAlign : 1;
  const bool complete = !cancelled_ && !failed_ && pad_.SourceEnded() && written_ / frame == pad_.SourceFrames() &&
                        chain_.mp3Encoder.LastError().empty();
  if (!complete) {
    part_.Drop();
    return false;
  }
  std::string reason;
  if (!part_.Commit(reason))
    throw std::runtime_error("The refreshed file cannot be written as " + part_.Target() + ": " + reason);
  return true;
}

}  // namespace kelvara
