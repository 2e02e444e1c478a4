#pragma once
// The chain element of one WAVE file. Without an Input it is a source: a pull fills
// the buffer from the file. With an Input it is a sink: every buffer that passes is
// appended to the file (pushed to it, or pulled through it by a consumer).
//
// A sink stops writing, finishes the file (valid, holding every buffer written so
// far) and raises EMMWaveError with the reason when
//   - the volume has less free space than IOBufferSize + the buffer + 10240 bytes
//     (a failed free-space query counts as too little),
//   - a write fails (disk full, file size limit, I/O error), or
//   - the file would grow past the 4 GiB limit of the WAVE sizes.
// The error travels back to the driver that moved the buffer (the trigger reports it
// through OnError and stops); LastError() keeps the text for the window.
//
// OnOpen, OnClose, OnChange and OnChanged run on the main thread (SynchronizeInChain);
// OnLooping on the thread that pulled the buffer. The element takes no lock.

#include <string>

#include "files/TMMCustomFile.h"
#include "files/TMMWave.h"

namespace kelvara {

class TMMCustomWaveFile : public TMMCustomFile {
public:
  TMMCustomWaveFile();
  ~TMMCustomWaveFile() override;

  // --- class-level operations ---
  static TMMAudioFileType FileTypeOf() { return ftWave; }
  // The extension fits "*.wav" and the file parses as a WAVE file.
  static bool CanLoad(const std::string& fileName);
  static bool GetFileInfo(const std::string& fileName, TMMFileInfo& info);
  static std::string FileFilter() { return "Wave Files(*.wav)|*.wav"; }
  static std::string FileExtensions() { return "*.wav"; }

  // --- properties (main thread, chain closed) ---
  TMMWave& Wave() { return wave_; }
  const TMMWave& Wave() const { return wave_; }
  // Copies the other wave's settings and file.
  void SetWave(const TMMWave& w) { wave_.Assign(w); }
  bool OverwriteExisting() const { return overwriteExisting_; }
  void SetOverwriteExisting(bool v) { overwriteExisting_ = v; }
  // Why the sink stopped last, empty when it did not.
  const std::string& LastError() const { return lastError_; }

  TNotifyEvent OnChange, OnChanged, OnOpen, OnClose, OnLooping;

  // --- chain behaviour ---
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  void NotifyOpened() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void NotifyClosed() override;
  void BufferLoad(PWaveHdr h, bool& more) override;
  void BufferReady(PWaveHdr h) override;

  // --- TMMCustomFile ---
  bool IsEmpty() const override { return !wave_.HasData(); }
  int64_t TimeLength() const override;
  std::string GetFileName() const override { return wave_.FileName(); }
  void SetFileName(const std::string& name) override { wave_.SetFileName(name); }
  int64_t GetPosition() const override { return wave_.Position(); }
  void SetPosition(int64_t v) override { wave_.SetPosition(v); }
  int64_t GetPositionMs() const override;
  void SetPositionMs(int64_t ms) override;

  bool FileOpened() const { return fileOpened_; }
  bool FileStarted() const { return fileStarted_; }
  uint8_t SilenceByte() const { return silence_; }

private:
  void WaveChanged();
  void OpenSource();
  void OpenSink();
  void CloseFileElement();
  // Writes one buffer of a sink; returns the reason when the sink had to stop.
  const char* WriteBuffer(PWaveHdr h, std::string& detail);
  void StopSink(const char* reason, const std::string& detail);
  void Fire(const TNotifyEvent& e);

  TMMWave wave_;
  bool overwriteExisting_ = true;
  bool fileOpened_ = false;
  bool fileStarted_ = false;
  uint8_t silence_ = 0;
  int64_t openPosition_ = 0;
  std::string lastError_;
};

class TMMWaveFile : public TMMCustomWaveFile {
public:
  TMMWaveFile() = default;
  // The record the audio file source's registry holds for this class.
  static const TMMFileClass& Class();
};

}  // namespace kelvara
