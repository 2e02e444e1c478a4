/*
 * Runs one offline conversion through a trigger's chain and decides at its end whether the part
 * file becomes the target. TConversionRun hooks the trigger's events: a start is passed on, a stop
 * or close ends the run once, an error marks it failed, and each buffer on the worker updates the
 * percentage. TMp3ToWave and TWaveToMp3 connect a reader, the trigger and a writer, and tell the
 * run how to measure progress and which part name the writer uses.
 */
#include "tools/TFileConversions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "core/MMUtils.h"
#include "platform/Dispatcher.h"
#include "tools/TPartFile.h"

namespace kelvara {

namespace {

// A run asked to end waits at most this long for the buffer in flight.
constexpr auto kStopWait = std::chrono::seconds(30);

// Rounds and clamps: 1 of 3 gives 33, 2 of 3 gives 67, more done than the total gives 100, and a
// zero or negative total gives 0.
int PercentOf(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(std::clamp<int64_t>(std::llround(double(done) * 100.0 / double(total)), 0, 100));
}

}  // namespace

// --- TConversionRun -------------------------------------------------------------

TConversionRun::TConversionRun(TMMTrigger& trigger, bool keepWhenStopped)
    : trigger_(trigger), keepWhenStopped_(keepWhenStopped) {
  trigger_.OnStart = [this](TMMDSPComponent*) {
    if (OnStarted) OnStarted();
  };
  // Stop and close both end the run; Ended returns at once when the run has already ended, so
  // whichever comes second does nothing.
  trigger_.OnStop = [this](TMMDSPComponent*) { Ended(); };
  trigger_.OnClose = [this](TMMDSPComponent*) { Ended(); };
  trigger_.OnError = [this](TMMDSPComponent*) { failed_ = true; };
  trigger_.OnBufferReady = [this](TMMDSPComponent*, PWaveHdr) {
    if (!Measure) return;
    const int p = Measure();
    // exchange stores the new value and returns the old one, so OnProgress fires only when the
    // whole percentage changes.
    if (percent_.exchange(p) != p && OnProgress) OnProgress(p);
  };
}

TConversionRun::~TConversionRun() {
  try {
    // Close can throw from Ended when the rename fails, and a destructor must not let that escape.
    Close();
  } catch (...) {
  }
  // Run is declared after Trigger in both converters and so is destroyed first; clearing the hooks
  // keeps the trigger from calling into a destroyed run.
  trigger_.OnStart = nullptr;
  trigger_.OnStop = nullptr;
  trigger_.OnClose = nullptr;
  trigger_.OnError = nullptr;
  trigger_.OnBufferReady = nullptr;
}

void TConversionRun::Start(const std::string& source, const std::string& target) {
  if (running_) throw EConversionError(msg::ConversionRunning, target);
  if (target.empty() || target == source || SameFile(source, target))
    throw EConversionError(msg::ConvertIntoSource, target);
  // The sink is given the part name before the trigger opens the chain.
  const std::string& part = part_.Begin(target);
  if (NameSink) NameSink(part);
  failed_ = false;
  stopped_ = false;
  percent_ = 0;
  // running_ is set before the trigger starts; otherwise Ended, reached from the trigger's events,
  // would return at once.
  running_ = true;
  try {
    trigger_.Start();
  } catch (...) {
    // On a failed start, the run is marked ended, the chain is closed with its errors ignored, and
    // the part is dropped before the error is passed on.
    running_ = false;
    try {
      trigger_.Close();
    } catch (...) {
    }
    part_.Drop();
    throw;
  }
}

void TConversionRun::Stop() {
  if (!running_) return;
  stopped_ = true;
  // Ended reads stopped_ to choose between keeping and dropping; the run itself ends when the
  // trigger's stop event arrives.
  if (trigger_.IsStarted()) trigger_.Stop();
}

void TConversionRun::Close() {
  if (!running_) return;
  stopped_ = true;
  try {
    if (trigger_.IsStarted()) trigger_.Stop();
  } catch (...) {
  }
  // The buffer in flight finishes first; the stop then comes through the main thread's
  // queue and ends the run.
  platform::RunLoopUntil([this] { return !running_ || !trigger_.IsStarted(); }, kStopWait);
  // If the wait of up to 30 seconds ends with the run still marked running, the run is ended here.
  if (running_) Ended();
}

void TConversionRun::Ended() {
  if (!running_) return;
  running_ = false;
  // Closing the chain finishes the written file.
  trigger_.Close();
  // The part is kept only when there was no error, and after a stop only if keepWhenStopped_ is
  // set: a stopped TMp3ToWave run (false) drops it, a stopped TWaveToMp3 run (true) keeps it.
  const bool keep = !failed_ && (!stopped_ || keepWhenStopped_);
  if (!keep) {
    part_.Drop();
    if (OnFinished) OnFinished(false);
    return;
  }
  std::string reason;
  if (!part_.Commit(reason)) {
    if (OnFinished) OnFinished(false);
    // OnFinished(false) is sent before the throw, so the window learns that the run ended either
    // way.
    throw EConversionError(msg::ConvertedFileNotRenamed, part_.Target() + ": " + reason);
  }
  // A stopped run keeps its last measured percentage.
  if (!stopped_) percent_ = 100;
  if (OnFinished) OnFinished(true);
}

// --- TMp3ToWave -----------------------------------------------------------------

TMp3ToWave::TMp3ToWave() : Run(Trigger, false) {
  Trigger.SetBufferSize(kBufferSize);
  // The writer may create its file, and it overwrites any existing file of the part name.
  WaveFile.Wave().SetFileMustExist(false);
  WaveFile.SetOverwriteExisting(true);
  Trigger.SetInput(&AudioFile);
  Trigger.SetOutput(&WaveFile);
  // Progress is the reader's position over its duration.
  Run.Measure = [this] { return PercentOf(AudioFile.Position(), AudioFile.Duration()); };
  Run.NameSink = [this](const std::string& part) { WaveFile.SetFileName(part); };
}

TMp3ToWave::~TMp3ToWave() {
  Run.Close();
  Trigger.SetInput(nullptr);
  Trigger.SetOutput(nullptr);
}

void TMp3ToWave::LoadSource(const std::string& file) { AudioFile.SetFileName(file); }

void TMp3ToWave::Start(const std::string& target) {
  // Rewinds the reader so that each run starts from the beginning.
  AudioFile.SetPosition(0);
  Run.Start(AudioFile.FileName(), target);
}

// --- TWaveToMp3 -----------------------------------------------------------------

TWaveToMp3::TWaveToMp3() : Run(Trigger, true) {
  Trigger.SetBufferSize(kBufferSize);
  MP3Encoder.SetFileType(ftWAV);
  Trigger.SetInput(&WaveFile);
  Trigger.SetOutput(&MP3Encoder);
  // In samples; the position is read on the worker that moves it.
  Run.Measure = [this] { return PercentOf(WaveFile.Wave().PositionSamples(), WaveFile.Wave().RangeSamples()); };
  Run.NameSink = [this](const std::string& part) { MP3Encoder.SetFileName(part); };
}

TWaveToMp3::~TWaveToMp3() {
  Run.Close();
  Trigger.SetInput(nullptr);
  Trigger.SetOutput(nullptr);
}

std::string TWaveToMp3::TargetFor(const std::string& source) {
  std::string lower = source;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".wav") == 0)
    return source.substr(0, source.size() - 3) + "Mp3";
  return source + ".Mp3";
}

void TWaveToMp3::LoadSource(const std::string& file) {
  WaveFile.Wave().SetFileName("");
  WaveFile.SetFileName(file);
}

void TWaveToMp3::Start() {
  // The source name is read from the loaded file, and the target is derived from it.
  const std::string source = WaveFile.Wave().FileName();
  WaveFile.SetPosition(0);
  Run.Start(source, TargetFor(source));
}

}  // namespace kelvara
