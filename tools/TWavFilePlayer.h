#pragma once
// The work of the player, refresher and recorder window (TFrmWavFile): playing a WAVE
// or MP3 file through the main window's equalizer and plug-in, looping a part of it,
// recording the processed sound-card input, and "refreshing" a file offline into a
// new MP3 file. It owns no chain of its own: it rewires and drives the elements of the
// main window's chain (app/TMainChain). Qt-free, so it runs without a display and the
// command line can use it.
//
//   play:     WavFilePlay → MMPeakDetect2 → MMConnector2 → DSPPlugin → EQStereo →
//             MMWaveOut1 → MMConnector1 → PeakDetect → MMConnector3
//   record:   the duplex chain, then MMConnector3 → MMRingBuffer2 → rec_file
//   refresh:  WavFilePlay → pad → Trigger → pieces → MMPeakDetect2 → MMConnector2 →
//             EQStereo → DSPPlugin → MMConnector1 → PeakDetect → MMConnector3 →
//             trim → mp3Encoder
//
// A refresh is made as `kelvara-cli eq` makes its files: the pad (TMMBlockPad) hands
// the trigger whole filter blocks and, after the source's end, the silence that brings
// the last frames out of the equalizer and the plug-in's limiter; the trim
// (TMMDelayTrim) drops their delay in front and stops at the source's length. The
// written file lines up with its source frame for frame and is complete.
//
// Speed: the trigger pauses at least 1 ms between two buffers, which at its designed
// 8192 bytes bounds a run near 40 times real time. A refresh runs the trigger with
// buffers of a megabyte, and the splitter (TMMBufferSplitter) passes them on in pieces
// of the designed 8192 bytes: the meters, analyzers and the auto-correct's detector
// behind it measure per buffer and so show what they showed, while the run goes at the
// speed of its encoder.
//
// The refreshed file is written under a temporary name beside its target and takes
// the target's name when the run reaches the end of its source. A refresh ended early
// (Stop, loading another file, playing, recording, a new refresh, a mode command of
// the main window, closing the program) leaves no partial file behind, and an earlier file under the target's name stays as it was: a shorter
// file under the full name would pass for a finished refresh of the whole song.
//
// The main window's trigger stop handler (TForm1::TriggerStop) ends every refresh:
// it closes the trigger (TMainChain::EndRefresh) and then calls RefreshStopped. A
// chain without a window sets Trigger.OnStop to do the same.
//
// Main thread.

#include <atomic>
#include <memory>
#include <string>

#include "app/TMainChain.h"
#include "dsp/TMMOfflineAlign.h"
#include "tools/TMMBufferSplitter.h"
#include "tools/TPartFile.h"

namespace kelvara {

class TMMMPEGFile;

// What the window shows of the loaded file.
struct TPlayerFileInfo {
  bool Loaded = false;
  std::string Name;       // without its folder
  int64_t PlayEnd = 0;    // ms
  int SampleRate = 0;     // Hz
  int Bits = 0;
  int64_t SizeKB = 0;     // bytes div 1024; 0 when the size cannot be read
  bool Mpeg = false;      // the rest only for MPEG audio files
  int Layer = 0;          // 1 .. 3
  int BitRate = 0;        // kbit/s
  bool Stereo = false;    // stereo or joint stereo
  int FrameMs = 0;        // one frame, rounded
};

class TWavFilePlayer {
public:
  // The trigger's buffers during a refresh, in pieces of TMainChain::kTriggerBufferSize.
  static constexpr int kRefreshBufferPieces = 128;

  explicit TWavFilePlayer(TMainChain& chain);
  // Ends a running refresh first (its file is dropped).
  ~TWavFilePlayer();
  TWavFilePlayer(const TWavFilePlayer&) = delete;
  TWavFilePlayer& operator=(const TWavFilePlayer&) = delete;

  TMainChain& Chain() { return chain_; }

  // --- the file ---
  // Closes the input and gives the name to the file source ("This is not a valid
  // Audiofile" and the readers' errors pass on); the encoder loses its file name and
  // MMPeakDetect2 takes the file source as its input.
  void Load(const std::string& fileName);
  bool Loaded() const { return chain_.WavFilePlay.Reader() != nullptr; }
  // The loaded file's data; MPEG audio files are read through the element mp3File
  // (made on first use; without the decoder library the MPEG part stays empty).
  TPlayerFileInfo FileInfo();
  // The file position and length, in ms.
  int64_t Position() const { return chain_.WavFilePlay.Position(); }
  int64_t Length() const { return chain_.WavFilePlay.Duration(); }
  // The file source limits the position to the file.
  void SetPosition(int64_t ms) { chain_.WavFilePlay.SetPosition(ms); }
  // By a tenth of the file; not while a refresh writes (it would cut the file).
  void StepForward();
  void StepBackward();

  // --- play ---
  // Ends a refresh, sets the plug-in's buffer to 2048 bytes and restarts it, wires the
  // player's chain and starts the output, which pulls the file through the chain.
  void Play();
  enum TPauseResult { prNotPlaying, prPaused, prResumed };
  // Pauses a started output, or restarts a paused one.
  TPauseResult TogglePause();
  // Loop play: the output starts over on the player's chain and asks the file to
  // loop at its end. From the loop button (fromLoopButton) it plays from startMs and
  // the part loop of LoopStep is on; otherwise the output is left stopped.
  void LoopPlay(bool fromLoopButton, int64_t startMs);
  bool LoopOn() const { return loop_; }
  // The part loop, every 100 ms: once the file position is beyond endMs, the output
  // pauses, the position goes to startMs and the output goes on. True when it jumped.
  bool LoopStep(int64_t startMs, int64_t endMs);
  // Ends a refresh and a recording (the recording is finished as recordFile, when
  // one is named), closes input and output, rewinds and disables the file source and
  // turns the loops off; rec_file loses its name.
  void Stop(const std::string& recordFile);
  // The file source fades to silence over ms (and ends there); only while it runs.
  void FadeOut(int ms) { chain_.WavFilePlay.FadeOut(ms); }
  void SetVolume(int v) { chain_.WavFilePlay.SetVolume(v); }
  void SetPanning(int v) { chain_.WavFilePlay.SetPanning(v); }

  // --- record ---
  // Ends a refresh, closes input and output, wires the duplex chain and names the
  // record file; MMConnector3 feeds rec_file.
  void PrepareRecording(const std::string& fileName);
  // Queues the output side into rec_file through MMRingBuffer2 and starts the input
  // (which starts the duplex chain); recording is on.
  void Record();
  // What rec_file holds so far, in ms.
  int64_t RecordedMs() const { return chain_.rec_file.TimeLength(); }

  // --- refresh ---
  // The refreshed file of a source: its extension replaced by "_EQ.mp3", in the same
  // folder (song.wav → song_EQ.mp3).
  static std::string RefreshFileName(const std::string& source);
  // Starts writing the loaded file through the equalizer and the plug-in into
  // RefreshFileName(file), which it returns. The trigger's and the encoder's errors
  // pass on, leaving the chain as the player wires it.
  std::string StartRefresh();
  // A refresh runs (it has started and its stop has not been handled yet).
  bool Refreshing() const { return refreshing_; }
  // The file the running or last refresh writes.
  const std::string& RefreshTarget() const { return part_.Target(); }
  // Ends a running refresh now: the trigger stops and the stop handler has run when
  // this returns; the file is dropped. Nothing without a refresh.
  void CancelRefresh();
  // After the trigger closed: the written file takes its name, or is dropped when the
  // refresh was ended early. True when a file was written.
  bool RefreshStopped();

  // The delay the processing between the refresh's pad and trim gives the stream (the
  // equalizer's, the plug-in's, whichever delays), in frames, as a refresh takes it off.
  // Meaningful while a refresh is wired (from StartRefresh on).
  int ProcessingDelayFrames() const;

private:

  TMainChain& chain_;
  TMMBlockPad pad_;
  TMMBufferSplitter pieces_;
  TMMDelayTrim trim_;
  std::unique_ptr<TMMMPEGFile> mp3File_;
  bool loop_ = false;
  bool refreshing_ = false;
  bool cancelled_ = false;
  std::atomic<bool> failed_{false};     // the trigger reported an error (its worker's thread)
  std::atomic<uint64_t> written_{0};    // bytes that reached the encoder (the worker's thread)
  TPartFile part_;  // the refreshed file while it is written
};

}  // namespace kelvara
