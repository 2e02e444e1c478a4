/*
 * Plays MPEG audio files as a PCM file source by driving a TMMMpeg decoder, and answers file-class
 * questions such as whether a file can load and what its file info is using short-lived decoder
 * handles. Decoder change notifications refresh the element's wave format. NotifyOpened opens the
 * decoder once and remembers its frame, NotifyStarted seeks back to that frame, and NotifyClosed
 * stops first if needed before closing. BufferLoad fills each buffer with decoded bytes and loops
 * according to the buffer's loop settings. It turns handled errors into a little silence and fills
 * silence while the source is stopped or disabled.
 */
#include "files/TMMMPEGFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MMUtils.h"
#include "files/WaveIO.h"

namespace kelvara {

namespace {

bool IsRegularFile(const std::string& name) {
  struct stat st {};
  // Returns false for an empty name without calling stat, and for anything that is not a regular
  // file.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The format tag of a file that parses as RIFF/WAVE; -1 for any other file.
int WaveFormatTag(const std::string& name) {
  PWaveIOInfo p = nullptr;
  if (WaveIOOpen(name, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &p) != WAVEIO_ERR_NOERROR)
    return -1;
  // The holder releases the WaveIO info on every return path.
  TWaveIOInfoPtr hold(p);
  return p->wfx() ? p->wfx()->wFormatTag : -1;
}

// A decoder handle of its own for a class-level question, released with mpeg_Done.
class TTemporaryHandle {
public:
  explicit TTemporaryHandle(const TMpegLibrary& lib) : lib_(lib) {
    int32_t code = kMinMpegLibraryVersion;
    // code goes in as the minimum library version; a nonzero code after Init releases the handle
    // straight away.
    h_ = lib_.mpeg_Init(&code, nullptr, nullptr);
    if (code != 0 && h_) lib_.mpeg_Done(&h_);
  }
  ~TTemporaryHandle() {
    if (h_) lib_.mpeg_Done(&h_);
  }
  TTemporaryHandle(const TTemporaryHandle&) = delete;
  TTemporaryHandle& operator=(const TTemporaryHandle&) = delete;
  // The decoder took the name and has a usable file.
  bool Accepts(const std::string& name) const {
    // Both calls must return 0, and a handle must be present.
    return h_ && lib_.mpeg_SetFileName(h_, name.c_str()) == 0 && lib_.mpeg_GetEmpty(h_) == 0;
  }
  TMpegHandle h() const { return h_; }

private:
  const TMpegLibrary& lib_;
  TMpegHandle h_ = nullptr;
};

}  // namespace

TMMMPEGFile::TMMMPEGFile() : mpeg_(std::make_unique<TMMMpeg>()) {
  // The observer is added here and removed in the destructor, after Destroy.
  observer_ = mpeg_->AddObserver([this] { MpegChanged(); });
}

TMMMPEGFile::~TMMMPEGFile() {
  Destroy();
  mpeg_->RemoveObserver(observer_);
}

bool TMMMPEGFile::CanLoad(const std::string& fileName) {
  // The extension is checked first, so the content probe runs only for matching names.
  return ExtensionMatches(fileName, FileExtensions()) && IsMpegFile(fileName);
}

bool TMMMPEGFile::IsMpegFile(const std::string& fileName) {
  const TMpegLibrary* lib = MpegLibrary();
  if (!lib || !IsRegularFile(fileName)) return false;
  const int tag = WaveFormatTag(fileName);
  // A file that parses as RIFF/WAVE is decided by its format tag alone, and only these two tags
  // are accepted; any other file goes to a decoder probe.
  if (tag >= 0) return tag == 0x0050 || tag == 0x0055;
  return TTemporaryHandle(*lib).Accepts(fileName);
}

bool TMMMPEGFile::GetFileInfo(const std::string& fileName, TMMFileInfo& info) {
  const TMpegLibrary* lib = MpegLibrary();
  if (!lib || !IsRegularFile(fileName)) return false;
  TTemporaryHandle t(*lib);
  TMpegFileInfo record{};
  if (!t.Accepts(fileName) || lib->mpeg_GetFileInfo(t.h(), &record) != 0) return false;
  struct stat st {};
  ::stat(fileName.c_str(), &st);
  info.fileType = ftMpeg;
  info.fileSize = st.st_size;
  info.lengthMs = record.PlayingTime;
  info.sampleRate = static_cast<uint32_t>(record.SampleRate);
  // Single-channel mode gives 1 channel and any other mode gives 2; the output is always described
  // as 16-bit PCM.
  info.channels = record.Mode == smSingleChannel ? 1 : 2;
  info.bitsPerSample = 16;
  info.formatTag = WAVE_FORMAT_PCM;
  return true;
}

const TMMFileClass& TMMMPEGFile::Class() {
  // Built once on the first call and shared afterwards.
  static const TMMFileClass cls{
      "TMMMPEGFile",
      &TMMMPEGFile::FileTypeOf,
      &TMMMPEGFile::CanLoad,
      &TMMMPEGFile::GetFileInfo,
      &TMMMPEGFile::FileFilter,
      &TMMMPEGFile::FileExtensions,
      [] () -> std::unique_ptr<TMMCustomFile> { return std::make_unique<TMMMPEGFile>(); },
  };
  return cls;
}

std::string TMMMPEGFile::TagGenreName() const {
  TMpegID3Tag tag{};
  // Returns an empty string when the file has no readable tag.
  return mpeg_->ReadTag(tag) ? MpegGenreName(tag.Genre) : std::string();
}

void TMMMPEGFile::MpegChanged() {
  SetWaveFormat(mpeg_->PcmFormat());
  // OnChange is called through SynchronizeInChain, not directly.
  if (OnChange) SynchronizeInChain([this] { OnChange(this); });
}

void TMMMPEGFile::SetPosition(int64_t frame) {
  // Clamped to 0..INT32_MAX because the decoder takes an int frame.
  mpeg_->SetPosition(static_cast<int>(std::clamp<int64_t>(frame, 0, INT32_MAX)));
}

int64_t TMMMPEGFile::GetPositionMs() const {
  // Frame times frame duration: frame 100 at 26.12 ms gives 2612 ms.
  return std::llround(double(mpeg_->Position()) * mpeg_->FrameDuration());
}

void TMMMPEGFile::SetPositionMs(int64_t ms) {
  const double d = mpeg_->FrameDuration();
  // A zero or negative frame duration maps every time to frame 0.
  SetPosition(d > 0 ? std::llround(double(ms) / d) : 0);
}

void TMMMPEGFile::NotifyOpened() {
  TMMCustomFile::NotifyOpened();
  // The decoder opens once per open cycle and only when it holds a file; openFrame_ keeps the
  // position so that each start begins there.
  if (!fileOpened_ && !mpeg_->IsEmpty()) {
    mpeg_->Open();
    fileOpened_ = true;
    openFrame_ = mpeg_->Position();
  }
}

void TMMMPEGFile::NotifyStarted() {
  TMMCustomFile::NotifyStarted();
  if (fileOpened_ && !fileStarted_) {
    fileStarted_ = true;
    // Each start after a stop returns to the frame recorded at open.
    mpeg_->SetPosition(openFrame_);
  }
}

void TMMMPEGFile::NotifyStopped() {
  fileStarted_ = false;
  TMMCustomFile::NotifyStopped();
}

void TMMMPEGFile::NotifyClosed() {
  // Closing while started runs the stop path first, so both flags are cleared in order.
  if (fileStarted_) NotifyStopped();
  if (fileOpened_) {
    fileOpened_ = false;
    mpeg_->Close();
  }
  TMMCustomFile::NotifyClosed();
}

void TMMMPEGFile::ReadInto(PWaveHdr h, bool& more) {
  ChainBufferHeader* x = Ext(h);
  // The loop protocol: N loops play the file N + 1 times, 0 loops for ever.
  auto anotherRound = [x] {
    if (!x->loopEnabled) return false;
    // Only a positive count is decremented; with loopCount 0 the result stays true while looping
    // is enabled.
    if (x->loopCount > 0) --x->loopsLeft;
    return !(x->loopCount != 0 && x->loopsLeft < 0);
  };
  int n = mpeg_->Read(h->lpData, static_cast<int>(h->dwBufferLength));
  // Nothing was read and the decoder is done, so the file ended with the previous buffer; wrap and
  // read again here.
  if (n == 0 && mpeg_->Done() && anotherRound()) {
    // The file ended exactly with the previous buffer: wrap here, once.
    mpeg_->ResetToStart();
    x->loopedHere = -1;
    n = mpeg_->Read(h->lpData, static_cast<int>(h->dwBufferLength));
  }
  h->dwBytesRecorded = static_cast<uint32_t>(n);
  if (n == 0) {
    more = false;
  } else if (!mpeg_->Done()) {
    more = true;
  } else if (anotherRound()) {
    mpeg_->ResetToStart();
    more = true;
    x->loopedHere = -1;
  } else {
    more = false;
  }
}

void TMMMPEGFile::BufferLoad(PWaveHdr h, bool& more) {
  // An empty decoder yields zero bytes and leaves more untouched.
  if (mpeg_->IsEmpty()) {
    h->dwBytesRecorded = 0;
  } else if (fileStarted_ && GetEnabled()) {
    try {
      ReadInto(h, more);
    } catch (...) {
      // OnError may mark the error as handled; otherwise it propagates. A handled error yields up
      // to 4 bytes of silence and keeps the chain going.
      bool handled = false;
      if (OnError) OnError(this, handled);
      if (!handled) throw;
      const uint32_t n = std::min<uint32_t>(4, h->dwBufferLength);
      std::memset(h->lpData, 0, n);
      h->dwBytesRecorded = n;
      more = true;
    }
  } else {
    // When not started or disabled, the whole buffer is filled with silence and more is set to
    // true.
    std::memset(h->lpData, 0, h->dwBufferLength);
    h->dwBytesRecorded = h->dwBufferLength;
    more = true;
  }
  // The base BufferLoad runs after every branch, on the filled buffer.
  TMMCustomFile::BufferLoad(h, more);
}

}  // namespace kelvara
