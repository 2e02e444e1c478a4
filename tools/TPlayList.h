#pragma once
// The work of the play list window (TfMix): a list of WAVE and MPEG files played one
// after the other through the main window's chain, each starting a cross-over time
// before its predecessor ends, so that the two overlap in the mix.
//
//   AudioFile1 ─┐
//               ├─ WaveMixer → MMRingBuffer1 (pass-through) → MMPeakDetect2 → MMConnector2 →
//   AudioFile2 ─┘    DSPPlugin → EQStereo → MMWaveOut1 → MMConnector1 → PeakDetect
//
// The entries alternate between the mixer's two ports (0, 2, 4 … on port 0; 1, 3, 5 …
// on port 1). When a port's piece has ended the mixer tells it from the output's
// thread; the notice is carried to the main thread, which loads the next entry into
// that port's source, schedules it at its start and re-arms the port; after the last
// entry the mix is given its end, so the output stops when the last file ends. A next
// start lies seconds ahead of the notice, so the piece starts on its frame; one that has
// already passed (a piece shorter than the cross-over) starts with the next block.
//
// Start and Clear begin a new round: notices of an earlier round are dropped.
//
// Main thread (the mixer's pulls and its notice on the output's thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/TMMWaveMixer.h"
#include "files/TMMAudioFile.h"

namespace kelvara {

class TMainChain;

namespace platform {
class THiddenWindow;
}

struct TPlayListEntry {
  std::string FileName;  // full path
  int64_t StartTime = 0; // ms on the mixer's timeline
  int64_t Length = 0;    // ms
};

class TPlayList {
public:
  // The end of a mix without end, in ms.
  static constexpr int64_t kNoEndMs = 10'000'000'000LL;
  // The cross-over of each item of the window's group, in ms.
  static constexpr int kCrossOvers[] = {0, 2000, 4000, 6000, 8000, 10000};

  explicit TPlayList(TMainChain& chain);
  ~TPlayList();
  TPlayList(const TPlayList&) = delete;
  TPlayList& operator=(const TPlayList&) = delete;

  // Item 0 … 5 of the cross-over group; others leave the cross-over as it is.
  void SetCrossOverItem(int item);
  int CrossOver() const { return crossOver_; }

  // Appends the files in order, each measured and placed its predecessor's end minus
  // the cross-over in force (not before 0). A file that cannot be read is left out;
  // the texts of their errors ("This is not a valid Audiofile: song.mp3") are returned.
  std::vector<std::string> Add(const std::vector<std::string>& files);
  const std::vector<TPlayListEntry>& Entries() const { return entries_; }

  // Schedules the first two entries, wires the chain and starts the output; errors of
  // the output's start are raised.
  void Start();
  // Stops the output.
  void Stop();
  // Empties the list and the mixer; a running output goes on with silence.
  void Clear();

  int NextIndex() const { return nextIndex_; }
  int PlayingIndex() const { return playingIndex_; }
  int64_t EndTime() const { return endTime_; }
  // Whether the chain is wired to the mixer and the output runs.
  bool Playing() const;
  // The output's played position in ms.
  int64_t PositionMs() const;

  // Main thread: the list moved on (an entry was scheduled or the end set).
  std::function<void()> OnChanged;

  TMMWaveMixer WaveMixer;
  TMMAudioFile AudioFile1;
  TMMAudioFile AudioFile2;

private:
  TMMAudioFile& SourceOf(int port) { return port == 0 ? AudioFile1 : AudioFile2; }
  // Loads entry NextIndex into the port's source and schedules it.
  void Schedule(int port);
  // Main thread: the port's piece has ended.
  void PortClosed(int port, uint64_t round);

  TMainChain& chain_;
  TMMAudioFile TempFile;
  std::vector<TPlayListEntry> entries_;
  int crossOver_ = 8000;
  int nextIndex_ = 0;
  int playingIndex_ = 0;
  int64_t endTime_ = 0;
  std::atomic<uint64_t> round_{0};
  std::unique_ptr<platform::THiddenWindow> notices_;
};

}  // namespace kelvara
