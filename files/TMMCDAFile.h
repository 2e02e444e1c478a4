#pragma once
// The file element of one ".cda" track of an audio CD: a source that reads the
// track's sectors from the drive (or CD image) through the CD audio library
// "MMCDDA32.DLL" (mmcdda32.so) and delivers them as 44100 Hz, 16-bit stereo PCM.
//
// A name such as "D:\Track05.cda" stands for the fifth track of the disc in the
// drive with letter D; the library lists the drives ("D" is its first device). The
// drive's settings (reading type and speed) come from the registry key
// HKEY_CURRENT_USER "Software\Brantel\CDAFile\Devices\<device name>". While a
// track is loaded its drive's medium is locked; the lock is counted per drive
// letter, so the last element of a drive unlocks it.
//
// Positions are sectors from the start of the track; the ms forms go through
// minutes, seconds and frames (75 per second) as the CD counts them.
//
// Thread contract: naming and properties on the main thread with the chain closed;
// BufferLoad on the chain driver's thread; SetPosition may come from the main
// thread while the chain runs (a small lock keeps the read state whole).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "files/TMMCustomFile.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMCDDAError)

// The library's name as the program knows it.
inline constexpr const char* kCDDALibraryName = "MMCDDA32.DLL";
// The oldest library version the element works with.
constexpr int32_t kMinCDDALibraryVersion = 10;

// ms of a sector count, through minutes, seconds and frames.
int64_t CDSectorsToMs(int64_t sectors);
// Sectors of a time in ms, through minutes, seconds and frames.
int64_t CDMsToSectors(int64_t ms);
// The track index a ".cda" name stands for ("Track05.cda" gives 4), -1 when the
// name has none.
int CDATrackIndex(const std::string& fileName);

class TMMCDAFile : public TMMCustomFile {
public:
  TMMCDAFile();
  ~TMMCDAFile() override;

  // --- class-level operations ---
  static TMMAudioFileType FileTypeOf() { return ftCDA; }
  // The upper-cased name contains ".CDA"; the content is not looked at.
  static bool CanLoad(const std::string& fileName);
  static bool GetFileInfo(const std::string& fileName, TMMFileInfo& info);
  static std::string FileFilter() { return "Digital Audio File (*.cda)|*.cda"; }
  static std::string FileExtensions() { return "*.cda"; }
  static const TMMFileClass& Class();

  // --- properties ---
  int TrackIndex() const { return track_; }
  char DriveLetter() const { return drive_; }
  const std::string& DeviceName() const { return deviceName_; }
  int DeviceType() const { return deviceType_; }
  void SetDeviceType(int v) { deviceType_ = v; }
  int Speed() const { return speed_; }
  // Track bounds in sectors of the disc: [StartSector, EndSector).
  int64_t StartSector() const { return start_; }
  int64_t EndSector() const { return end_; }
  // 16384 delivers the samples unchanged.
  int CopyVolume() const { return copyVolume_; }
  void SetCopyVolume(int v);
  // Sectors read per request.
  static constexpr int kSectorsPerRead = 10;
  static constexpr int kSectorSize = 2352;

  // --- chain behaviour ---
  // Only the CD's own format (44100 Hz, 16 bits, 2 channels) is taken.
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  void BufferLoad(PWaveHdr h, bool& more) override;

  // --- TMMCustomFile ---
  int BlockAlign() const override { return kSectorSize; }
  bool IsEmpty() const override { return !handle_ || end_ <= start_; }
  int64_t TimeLength() const override { return handle_ ? CDSectorsToMs(end_ - start_) : 0; }
  std::string GetFileName() const override { return fileName_; }
  void SetFileName(const std::string& name) override;
  int64_t GetPosition() const override;
  void SetPosition(int64_t sector) override;
  int64_t GetPositionMs() const override { return CDSectorsToMs(GetPosition()); }
  void SetPositionMs(int64_t ms) override { SetPosition(CDMsToSectors(ms)); }
  int GetBitRate() const override { return 1411; }
  void Abort() override;

protected:
  bool PublishesInput() const override { return false; }

private:
  void Release();
  void Load(const std::string& name);

  std::string fileName_;
  void* handle_ = nullptr;
  bool locked_ = false;
  char drive_ = 0;
  int track_ = -1;
  std::string deviceName_;
  int deviceType_ = 0;
  int speed_ = -1;
  int copyVolume_ = 16384;
  int64_t start_ = 0;
  int64_t end_ = 0;

  mutable std::mutex readLock_;
  int64_t current_ = 0;          // next sector to read
  std::vector<uint8_t> group_;   // the last group read
  size_t groupPos_ = 0;          // bytes of it already delivered
};

}  // namespace kelvara
