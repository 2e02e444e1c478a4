#pragma once
// The work of the two converter windows: a whole file converted offline by a chain of
// three elements, driven by the trigger's worker thread as fast as the files allow.
//
//   TMp3ToWave (TfConvert):  AudioFile → Trigger → WaveFile    any readable file to PCM WAVE
//   TWaveToMp3 (TfEncode):   WaveFile → Trigger → MP3Encoder   16-bit PCM WAVE to MP3 frames
//                                                              in a RIFF/WAVE container
//
// The result is written under a part name beside its target (TPartFile.h) and renamed
// when the run ends: a conversion only when the source was read to its end, an
// encoding also when it was cancelled (the shorter MP3 is whole frames and plays). A
// failed run keeps nothing, and an earlier file of the target's name stays as it was.
// The source itself is refused as the target.
//
// Errors while running reach the user through the trigger (the application's error
// handler) and mark the run failed. Start, Stop and the events are main-thread; the
// percentage is measured on the worker after every buffer and read from any thread.
// The main thread must run its message loop for a run to end.

#include <atomic>
#include <functional>
#include <string>

#include "core/TMMTrigger.h"
#include "files/TMMAudioFile.h"
#include "files/TMMMP3Encoder.h"
#include "files/TMMWaveFile.h"
#include "tools/TPartFile.h"

namespace kelvara {

namespace msg {
inline constexpr const char* ConvertIntoSource =
    "The converted file cannot replace the file it is made from: please choose another name";
inline constexpr const char* ConvertedFileNotRenamed = "The converted file cannot be given its name";
inline constexpr const char* ConversionRunning = "A conversion is running: please wait for its end";
}  // namespace msg

KELVARA_ERROR_CLASS(EConversionError)

// One run of a trigger's chain into a part file.
class TConversionRun {
public:
  // keepWhenStopped: a run ended by Stop (or Close) keeps what it wrote.
  TConversionRun(TMMTrigger& trigger, bool keepWhenStopped);
  ~TConversionRun();
  TConversionRun(const TConversionRun&) = delete;
  TConversionRun& operator=(const TConversionRun&) = delete;

  // Main thread: the trigger started; the run ended and its chain is closed (written:
  // the target now holds the result).
  std::function<void()> OnStarted;
  std::function<void(bool written)> OnFinished;
  // Worker thread: the percentage changed.
  std::function<void(int percent)> OnProgress;

  // Worker thread, after every buffer: the percentage done (0..100).
  std::function<int()> Measure;
  // The sink writes to the part name it is given.
  std::function<void(const std::string& part)> NameSink;

  // Refuses source as target; starts the trigger. Errors of the chain's opening are
  // raised, and nothing is left behind.
  void Start(const std::string& source, const std::string& target);
  // Ends the run after the buffer in flight; OnFinished follows from the message loop.
  void Stop();
  // Ends a run and waits for its end (a window that closes).
  void Close();

  bool Running() const { return running_; }
  int Percent() const { return percent_.load(); }
  const std::string& Target() const { return part_.Target(); }
  bool Failed() const { return failed_.load(); }

private:
  void Ended();

  TMMTrigger& trigger_;
  const bool keepWhenStopped_;
  bool running_ = false;
  bool stopped_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<int> percent_{0};
  TPartFile part_;
};

class TMp3ToWave {
public:
  static constexpr int kBufferSize = 32768;

  TMp3ToWave();
  ~TMp3ToWave();

  // Loads the source (the reader is chosen by the file; errors are raised).
  void LoadSource(const std::string& file);
  // Writes the loaded source to target as PCM WAVE in the source's output format.
  void Start(const std::string& target);

  TMMAudioFile AudioFile;
  TMMTrigger Trigger;
  TMMWaveFile WaveFile;
  TConversionRun Run;
};

class TWaveToMp3 {
public:
  static constexpr int kBufferSize = 32768;

  TWaveToMp3();
  ~TWaveToMp3();

  // The MP3 beside a source: the name without its ".wav" and ".Mp3" instead
  // (take1.wav → take1.Mp3); a name without ".wav" gets ".Mp3" added.
  static std::string TargetFor(const std::string& source);

  // Names the source (parsed; errors are raised).
  void LoadSource(const std::string& file);
  // Encodes the source into TargetFor(source) with the encoder's settings.
  void Start();

  TMMWaveFile WaveFile;
  TMMTrigger Trigger;
  blade::TMMMP3Encoder MP3Encoder;
  TConversionRun Run;
};

}  // namespace kelvara
