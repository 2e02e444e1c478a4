#pragma once
// The base of every file element the audio file source can create by itself (the
// WAVE, MPEG and CD audio elements), and the class-level record its registry holds.
//
// A class's first five operations are class-level: the registry calls them before any
// instance exists, so each concrete class offers them as static functions gathered in
// one TMMFileClass record (see TMMWaveFile::Class()).
//
// Thread contract: file naming and properties on the main thread with the chain
// closed; BufferLoad/BufferReady on the driver's thread.

#include <cstdint>
#include <memory>
#include <string>

#include "core/TMMDSPComponent.h"

namespace kelvara {

enum TMMAudioFileType { ftNone, ftWave, ftMpeg, ftWMA, ftVorbis, ftCDA };

// The short information record of GetFileInfo.
struct TMMFileInfo {
  TMMAudioFileType fileType = ftNone;
  int64_t fileSize = 0;     // bytes
  int64_t lengthMs = 0;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint16_t formatTag = 0;
};

class TMMCustomFile;

// Class-level operations of one file element class.
struct TMMFileClass {
  const char* ClassName;
  TMMAudioFileType (*FileTypeOf)();
  bool (*CanLoad)(const std::string& fileName);
  bool (*GetFileInfo)(const std::string& fileName, TMMFileInfo& info);
  std::string (*FileFilter)();
  std::string (*FileExtensions)();
  // A new element of the class.
  std::unique_ptr<TMMCustomFile> (*Create)();
};

class TMMCustomFile : public TMMDSPComponent {
public:
  TMMCustomFile() = default;

  // nBlockAlign of the current format, 0 without one.
  virtual int BlockAlign() const;
  // The MPEG element's trailing-header setting; nothing for other elements.
  virtual int GetTrailingHeader() const { return 0; }
  virtual void SetTrailingHeader(int) {}
  // No file or no sample data.
  virtual bool IsEmpty() const = 0;
  // Length in milliseconds.
  virtual int64_t TimeLength() const = 0;
  virtual std::string GetFileName() const = 0;
  virtual void SetFileName(const std::string& name) = 0;
  virtual bool GetEnabled() const { return enabled_; }
  virtual void SetEnabled(bool v) { enabled_ = v; }
  // Position in the element's own time format.
  virtual int64_t GetPosition() const = 0;
  virtual void SetPosition(int64_t v) = 0;
  virtual int64_t GetPositionMs() const = 0;
  virtual void SetPositionMs(int64_t ms) = 0;
  virtual void SetBitRate(int) {}
  // From the current format, 0 without one.
  virtual int GetSampleRate() const;
  virtual int GetChannels() const;
  virtual int GetBitRate() const { return 0; }
  // Ends a long operation of the element (the MPEG element's read); nothing here.
  virtual void Abort() {}

  bool Enabled() const { return GetEnabled(); }
  void SetEnabledProperty(bool v) { SetEnabled(v); }

  // The extension rule of CanLoad: a name without an extension passes; otherwise its
  // extension (".wav") must occur, ignoring case, in the pattern text ("*.wav").
  static bool ExtensionMatches(const std::string& fileName, const std::string& extensions);

protected:
  bool enabled_ = true;
};

}  // namespace kelvara
