#pragma once
// One decoder handle of the MPEG audio decoder library: naming a file, its MPEG
// properties, the PCM output format, reading and positioning. The MPEG file element
// (TMMMPEGFile) wraps it and adds the chain behaviour; the player window uses one to
// show a file's MPEG properties.
//
// Every library call that fails raises EMMMpegError with the library's text for
// its code.
//
// Thread contract: naming, channel mode and information calls on the main thread
// while the chain is closed; Read, Position and Done on the chain driver's thread;
// Abort from any thread. The handle is never shared between elements.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "core/MMSystem.h"
#include "files/MPEGLibrary.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMMpegError)

class TMMMpeg {
public:
  // Needs the library: without it raises "Unable to load MMMPEG32.DLL" (after the
  // loader's message box).
  TMMMpeg();
  ~TMMMpeg();
  TMMMpeg(const TMMMpeg&) = delete;
  TMMMpeg& operator=(const TMMMpeg&) = delete;

  // Closes the file if open, then names the new one (empty: no file).
  void SetFileName(const std::string& name);
  std::string FileName() const;

  int TrailingHeader() const { return trailingHeader_; }
  void SetTrailingHeader(int v);
  bool Exactposition() const { return exactPosition_; }
  void SetExactposition(bool v);
  // "Change to property while device was open" while open.
  void SetChannelMode(TChannelMode mode);
  TChannelMode ChannelMode() const;

  // From the file information record; all 0 (Version v1) while the file is empty.
  TMpegVersion Version() const { return IsEmpty() ? v1 : TMpegVersion(info_.Version); }
  int Layer() const { return IsEmpty() ? 0 : info_.Layer; }
  TSampleMode Mode() const { return IsEmpty() ? smStereo : TSampleMode(info_.Mode); }
  int BitRate() const { return IsEmpty() ? 0 : info_.BitRate; }
  int SampleRate() const { return IsEmpty() ? 0 : info_.SampleRate; }
  int Frames() const { return IsEmpty() ? 0 : info_.Frames; }
  int Time() const { return IsEmpty() ? 0 : info_.PlayingTime; }
  // Milliseconds of one frame; 0 while empty.
  double FrameDuration() const { return IsEmpty() ? 0.0 : info_.FrameDuration; }
  const TMpegFileInfo& FileInfo() const { return info_; }
  // 16-bit PCM at the file's rate, mono for single-channel files or a ChannelMode
  // other than cmBoth; null without a file.
  const WAVEFORMATEX* PcmFormat() const { return hasFormat_ ? &format_ : nullptr; }
  // PCM bytes of one frame, rounded down to a multiple of 4; 0 without a file.
  int BlockAlign() const;

  void Clear();
  bool IsEmpty() const;
  void Open();
  void Close();
  bool IsOpen() const { return open_; }
  void ResetToStart();
  // PCM bytes delivered (0 when closed or at the end).
  int Read(void* buffer, int bytes);
  // The end of the file was decoded.
  bool Done() const;
  void Abort();

  // Frame positions. Setting one while open starts two frames early and decodes up
  // to the frame (pre-roll), at most ten frames' worth.
  int Position() const;
  void SetPosition(int frame);

  // The file's ID3v1 image; false when it has none.
  bool ReadTag(TMpegID3Tag& tag) const;

  // Observers of file and format changes, run on the thread that made the change.
  int AddObserver(std::function<void()> observer);
  void RemoveObserver(int id);
  std::function<void(TMMMpeg* Sender)> OnChange;

private:
  static void LibraryChanged(int32_t reason, int32_t value, void* user);
  // Raises the library's text for a non-zero code.
  void Check(int32_t code, const char* call) const;
  // Takes in a change the library announced during the last call.
  void ApplyPendingChange();
  void RebuildFormat();
  void NotifyObservers();

  const TMpegLibrary& lib_;
  TMpegHandle handle_ = nullptr;
  bool open_ = false;
  bool changed_ = false;
  TMpegFileInfo info_{};
  WAVEFORMATEX format_{};
  bool hasFormat_ = false;
  int trailingHeader_ = 0;
  bool exactPosition_ = false;
  std::vector<uint8_t> discard_;  // pre-roll bytes, sized at open
  std::vector<std::pair<int, std::function<void()>>> observers_;
  int nextObserver_ = 1;
};

}  // namespace kelvara
