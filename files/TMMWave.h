#pragma once
// One WAVE file as the elements and tools use it: owns the wave file descriptor, and
// offers naming (which parses the file), creating with a format, reading and writing
// sample bytes, positioning and saving a copy with progress and cancellation.
//
// The play range is a list of sections (start sample, length); here it always holds
// one section, the whole file.
//
// States: empty → parsed (closed) ⇄ open (streaming or writing). CloseFile returns an
// open file to parsed; a written file gets its sizes and trailer chunks then.
//
// Thread contract: naming, creating and saving on the main thread with the chain
// closed; OpenFile/CloseFile/ReadData/WriteData/Position on the thread of the driver
// that moves the buffers (one thread at a time).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "core/MMSystem.h"
#include "core/MMTypes.h"
#include "files/WaveIO.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMWaveError)

namespace msg {
inline constexpr const char* ErrorReadingWave = "Error reading wave file";
inline constexpr const char* InvalidWaveFile = "Invalid wave file...";
inline constexpr const char* InvalidParam = "Invalid param passed!";
inline constexpr const char* UnableToSetupIOBuffer = "Unable to setup file IO buffer";
inline constexpr const char* UnableToOpenWave = "Unable to open wave file";
inline constexpr const char* UnableToCreateWave = "Unable to create wave file";
inline constexpr const char* UnableToSaveWave = "Unable to save wave file";
inline constexpr const char* SavingAborted = "Saving was aborted";
inline constexpr const char* ErrorSeeking = "Error seeking file position";
// Why a recording sink stopped (shown by the window that runs the chain).
inline constexpr const char* WaveDiskFull = "Not enough disk space: the wave file was closed and keeps what was written";
inline constexpr const char* WaveWriteFailed = "Error writing wave file: the file was closed and keeps what was written";
inline constexpr const char* WaveSizeLimit =
    "The wave file reached the 4 GB limit of the WAVE format: the file was closed and keeps what was written";
}  // namespace msg

// Room a sink keeps free on the target volume beyond its I/O buffer and the buffer it
// is about to write.
constexpr uint64_t kWaveFreeSpaceReserve = 10240;

class TMMWave;
using TMMWaveProgressEvent =
    std::function<void(TMMWave* Sender, int64_t CurByte, int64_t NumBytes, bool& Cancel)>;

class TMMWave {
public:
  TMMWave();
  ~TMMWave();
  TMMWave(const TMMWave&) = delete;
  TMMWave& operator=(const TMMWave&) = delete;
  // Copies the settings (FileMustExist, TimeFormat, IOBufferSize) and the file name.
  void Assign(const TMMWave& other);

  // --- published properties ---
  const std::string& FileName() const { return fileName_; }
  // Parses the file; see the naming rules in the .cpp. Raises EMMWaveError.
  void SetFileName(const std::string& name);
  bool FileMustExist() const { return fileMustExist_; }
  void SetFileMustExist(bool v) { fileMustExist_ = v; }
  TMMTimeFormats TimeFormat() const { return timeFormat_; }
  void SetTimeFormat(TMMTimeFormats v) { timeFormat_ = v; }
  int IOBufferSize() const { return ioBufferSize_; }
  // At least 8192; raises "Unable to setup file IO buffer" when an open file refuses.
  void SetIOBufferSize(int v);
  TMMWaveProgressEvent OnProgress;

  // --- read-only properties ---
  uint16_t BitLength() const;
  TMMMode Mode() const;
  uint16_t FormatTag() const;
  std::string FormatString() const;
  uint32_t SampleRate() const;
  int64_t FileSize() const;
  // The sample count in TimeFormat units.
  int64_t DataSize() const;

  // --- state ---
  // The file's format, or null.
  const WAVEFORMATEX* WaveFormat() const { return info_ ? info_->wfx() : nullptr; }
  PWaveIOInfo Descriptor() const { return info_; }
  bool IsOpen() const { return open_; }
  bool HasData() const { return info_ && info_->dwLastSample > info_->dwFirstSample; }
  int64_t PendingBytes() const { return pending_; }
  int64_t RangeSamples() const { return static_cast<int64_t>(endSample_) - startSample_; }
  // The code of the last CloseFile's finish (0, or 106 when a written file had to be
  // cut back to what reached the disk).
  int LastFinishResult() const { return lastFinish_; }

  // --- operations ---
  void OpenFile();
  void CloseFile();
  void CreateWaveFile(const std::string& name, const WAVEFORMATEX* format);
  // Up to bytes of the play range; -1 when nothing is pending; when nothing could be
  // read although bytes were pending, four bytes of silence end the stream.
  int64_t ReadData(void* buffer, int64_t bytes);
  // Bytes written; below 1 when nothing was written.
  int64_t WriteData(const void* buffer, int64_t bytes);
  // In TimeFormat units; -1 without a file.
  int64_t Position() const;
  void SetPosition(int64_t p);
  int64_t PositionSamples() const { return position_; }
  void SetPositionSamples(int64_t samples);
  void SaveToFile(const std::string& name);

  // The element that owns the wave is told of every change (file adopted, created or
  // discarded).
  std::function<void()> OnWaveChange;

private:
  struct Section {
    int64_t start;
    int64_t length;
  };
  void Adopt(PWaveIOInfo info);
  void Discard();
  void Changed();
  int64_t ToSamples(int64_t p) const;
  int64_t FromSamples(int64_t s) const;
  // Reads without the closing silence: 0 when nothing could be read.
  int64_t ReadRaw(void* buffer, int64_t bytes);
  bool SeekToSample(int64_t sample);

  PWaveIOInfo info_ = nullptr;
  std::string fileName_;
  bool fileMustExist_ = true;
  TMMTimeFormats timeFormat_ = tfSample;
  int ioBufferSize_ = 32768;
  bool open_ = false;
  uint32_t startSample_ = 0;
  uint32_t endSample_ = 0;
  std::vector<Section> sections_;
  size_t section_ = 0;
  int64_t position_ = 0;
  int64_t total_ = 0;
  int64_t pending_ = 0;
  int64_t sectionLeft_ = 0;
  int lastFinish_ = 0;
};

}  // namespace kelvara
