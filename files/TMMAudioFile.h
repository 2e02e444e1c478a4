#pragma once
// The source element the tools put at the head of a chain when the user may pick a
// WAVE file, an MPEG audio file or a CD track. It picks the first registered file
// element class that accepts the file, creates that reader privately and feeds it
// through two conversion stages, so what leaves it is always linear PCM:
//
//   reader -> ADPCM stage -> ACM stage -> TMMAudioFile -> Output
//
// On top it adds a gain envelope (volume, panning, a 1 ms fade-in at the start of
// every run, an optional fade-out), a position in milliseconds, four bytes of end
// silence, looping and an error event.
//
// What leaves it is PCM of 8 or 16 bits and one or two channels: wider samples, IEEE
// float and WAVE_FORMAT_EXTENSIBLE files become 16-bit PCM, rounded and saturated, and
// more channels are downmixed to stereo. A pulled buffer in which samples had to be
// saturated (by that conversion or by a gain above unity) fires OnPcmOverflow.
//
// Thread contract: FileName, Volume, Panning, Position and FadeOut on the main
// thread; BufferLoad on the chain driver's thread. One lock guards the envelope and
// the counters, held for one pull or one rebuild.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "core/TMMDSPComponent.h"
#include "files/TMMConversionStages.h"
#include "files/TMMCustomFile.h"
#include "files/TMMFadeList.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMAudioError)

// --- the registry of file element classes, sorted by ascending priority ---
struct TRegisterRec {
  const TMMFileClass* fileClass;
  int priority;
};
// A class is registered once (by class name); it goes before the first entry with a
// larger priority. Main thread.
void RegisterFileClass(const TMMFileClass& cls, int priority);
// The classes in probing order; the system's own (MPEG 1, CD audio 4, WAVE 5) are
// registered on first use.
std::vector<TRegisterRec> RegisteredFileClasses();
// The classes' open-dialog filters joined with "|"; combined puts an
// "All Audio Files (…)|…|" entry first when more than one class is registered.
std::string AudioFileFilter(bool combined);

class TMMAudioFile : public TMMDSPComponent {
public:
  TMMAudioFile();
  ~TMMAudioFile() override;

  // Loads the file: "This is not a valid Audiofile" when no class takes it; a
  // missing file or an empty name leaves the element without a reader, silently.
  void SetFileName(const std::string& name);
  std::string FileName() const;
  TMMAudioFileType FileType() const;
  TMMCustomFile* Reader() const { return reader_.get(); }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  int Volume() const { return volume_; }
  void SetVolume(int v);    // 0 … 32768, 16384 unity
  int Panning() const { return panning_; }
  void SetPanning(int v);   // −32768 … 32768: negative attenuates the right channel
  int MpegTrailingHeader() const;
  void SetMpegTrailingHeader(int v);

  // Length in ms, 0 without a reader.
  int64_t Duration() const { return duration_; }
  int64_t Position() const;
  void SetPosition(int64_t ms);
  // While started: fall linearly to silence over n ms and end there.
  void FadeOut(int64_t ms);

  TNotifyEvent OnFileLoading, OnFileLoaded, OnChange;
  TMMErrorEvent OnError;
  // A pulled buffer had samples saturated. Main thread (SynchronizeInChain), after the
  // element's lock is let go.
  TNotifyEvent OnPcmOverflow;
  // Samples the conversion to 16-bit PCM saturated since the chain opened. Any thread.
  uint64_t SaturatedSamples() const { return acm_.SaturatedSamples(); }

  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void NotifyReset() override;
  void BufferLoad(PWaveHdr h, bool& more) override;

protected:
  bool PublishesInput() const override { return false; }

private:
  void ClearReader();
  // The pull under the lock; true when samples were saturated.
  bool LoadLocked(PWaveHdr h, bool& more);
  void StartRunLocked(bool keepStarted);
  void RebuildEnvelopeLocked();
  void RestoreFadeLocked();
  void Gains(int& left, int& right) const;
  void ResetStages();

  TMMADPCMConverter adpcm_;
  TMMACMConverter acm_;
  std::unique_ptr<TMMCustomFile> reader_;
  mutable std::recursive_mutex lock_;
  TMMFadeList envelope_;

  std::string fileName_;
  bool enabled_ = true;
  int volume_ = 16384;
  int panning_ = 0;
  int trailingHeader_ = 0;

  int64_t duration_ = 0;
  int64_t endOfPlay_ = 0;
  int64_t positionBase_ = 0;
  int64_t bytesDelivered_ = 0;
  int64_t bytesToDeliver_ = 0;
  int64_t fadeInLength_ = 0;
  int64_t fadeOutStart_ = 0;
  int64_t fadeOutLength_ = 0;
  int64_t savedFadeOutStart_ = 0;
  int64_t savedFadeOutLength_ = 0;
  bool fading_ = false;
  bool stopAtFadeEnd_ = false;
  bool ended_ = true;
  bool endSilenceSent_ = true;
  uint8_t endSilence_ = 0;
  TMMAudioFileType readerType_ = ftNone;
};

}  // namespace kelvara
