#pragma once
// The file element of MPEG audio files (.mp2, .mp3, .atx): a source that pulls 16-bit
// PCM from the decoder library through its TMMMpeg handle. It decodes nothing
// itself.
//
// A pull delivers what the decoder gives; at the end of the file it rewinds when the
// consumer asks for another loop round. A started, disabled element delivers
// silence; one without a file delivers nothing. An error during a pull goes to
// OnError first: when the handler sets Handled the buffer carries four bytes of
// silence and the chain goes on.
//
// Thread contract: naming and properties on the main thread with the chain closed;
// BufferLoad on the chain driver's thread; OnChange runs on the main thread
// (SynchronizeInChain); OnError on the thread of the pull.

#include <memory>
#include <string>

#include "files/TMMCustomFile.h"
#include "files/TMMMpeg.h"

namespace kelvara {

class TMMMPEGFile : public TMMCustomFile {
public:
  // Raises EMMMpegError "Unable to load MMMPEG32.DLL" without the library.
  TMMMPEGFile();
  ~TMMMPEGFile() override;

  // --- class-level operations ---
  static TMMAudioFileType FileTypeOf() { return ftMpeg; }
  // The extension fits "*.mp2;*.mp3;*.atx" and the content test passes.
  static bool CanLoad(const std::string& fileName);
  // The content test: the library is available, the file exists, and it is either a
  // RIFF/WAVE file with tag 0x0050 or 0x0055, or (not RIFF/WAVE) a file the decoder
  // accepts and does not report empty.
  static bool IsMpegFile(const std::string& fileName);
  static bool GetFileInfo(const std::string& fileName, TMMFileInfo& info);
  static std::string FileFilter() {
    return "MPEG Files (*.mp?;*.atx)|*.mp2;*.mp3;*.atx|Antex Files (*.atx)|*.atx";
  }
  static std::string FileExtensions() { return "*.mp2;*.mp3;*.atx"; }
  // The record the audio file source's registry holds for this class.
  static const TMMFileClass& Class();

  // --- published properties (main thread, chain closed) ---
  TMMMpeg& Mpeg() { return *mpeg_; }
  const TMMMpeg& Mpeg() const { return *mpeg_; }
  std::string FileName() const { return GetFileName(); }
  int BitRate() const { return mpeg_->BitRate(); }
  int SampleRate() const { return mpeg_->SampleRate(); }
  int Channels() const { return GetChannels(); }
  int PlayBackRate() const { return mpeg_->SampleRate(); }
  int TrailingHeader() const { return mpeg_->TrailingHeader(); }
  void SetTrailingHeaderProperty(int v) { mpeg_->SetTrailingHeader(v); }
  TMpegVersion Version() const { return mpeg_->Version(); }
  int Layer() const { return mpeg_->Layer(); }
  TSampleMode Mode() const { return mpeg_->Mode(); }
  int Frames() const { return mpeg_->Frames(); }
  int Time() const { return mpeg_->Time(); }
  TChannelMode ChannelMode() const { return mpeg_->ChannelMode(); }
  void SetChannelMode(TChannelMode m) { mpeg_->SetChannelMode(m); }
  bool Exactposition() const { return mpeg_->Exactposition(); }
  void SetExactposition(bool v) { mpeg_->SetExactposition(v); }
  // The genre name of the file's ID3v1 tag, empty without a tag or a name.
  std::string TagGenreName() const;

  TNotifyEvent OnChange;
  TMMErrorEvent OnError;

  // --- chain behaviour ---
  void NotifyOpened() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void NotifyClosed() override;
  void BufferLoad(PWaveHdr h, bool& more) override;

  // --- TMMCustomFile ---
  int BlockAlign() const override { return mpeg_->BlockAlign(); }
  int GetTrailingHeader() const override { return mpeg_->TrailingHeader(); }
  void SetTrailingHeader(int v) override { mpeg_->SetTrailingHeader(v); }
  bool IsEmpty() const override { return mpeg_->IsEmpty(); }
  int64_t TimeLength() const override { return mpeg_->Time(); }
  std::string GetFileName() const override { return mpeg_->FileName(); }
  void SetFileName(const std::string& name) override { mpeg_->SetFileName(name); }
  int64_t GetPosition() const override { return mpeg_->Position(); }
  void SetPosition(int64_t frame) override;
  int64_t GetPositionMs() const override;
  void SetPositionMs(int64_t ms) override;
  int GetSampleRate() const override { return mpeg_->SampleRate(); }
  int GetBitRate() const override { return mpeg_->BitRate(); }
  void Abort() override { mpeg_->Abort(); }

  bool FileOpened() const { return fileOpened_; }
  bool FileStarted() const { return fileStarted_; }

protected:
  bool PublishesInput() const override { return false; }

private:
  void MpegChanged();
  // One pull from the decoder, with the loop protocol at the end of the file.
  void ReadInto(PWaveHdr h, bool& more);

  std::unique_ptr<TMMMpeg> mpeg_;
  int observer_ = 0;
  bool fileOpened_ = false;
  bool fileStarted_ = false;
  int openFrame_ = 0;
};

}  // namespace kelvara
