/*
 * Keeps a priority-ordered registry of file reader classes and the element that plays a file
 * through one of them. SetFileName creates a reader from the first class that accepts the name;
 * that reader feeds adpcm_, which feeds acm_, the element's own input. Each BufferLoad pulls a
 * buffer down that chain, shapes it with an envelope of gain points built from volume, panning and
 * fades, and handles looping and a short end silence itself. Playback state shared by the control
 * methods and the buffer thread is guarded by the recursive lock_, and the Notify handlers reset
 * it.
 */
#include "files/TMMAudioFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/MMUtils.h"
#include "files/TMMCDAFile.h"
#include "files/TMMMPEGFile.h"
#include "files/TMMMPEGWaveDecoder.h"
#include "files/TMMWaveFile.h"

namespace kelvara {

// ---------------------------------------------------------------------------
// Registry

namespace {

std::vector<TRegisterRec>& Classes() {
  // The list and its mutex are allocated and never freed, so they stay usable while other static
  // objects are destroyed.
  static auto* list = new std::vector<TRegisterRec>;
  return *list;
}
std::mutex& ClassesLock() {
  static auto* m = new std::mutex;
  return *m;
}

void InsertLocked(const TMMFileClass& cls, int priority) {
  auto& list = Classes();
  for (const auto& r : list)
    if (std::strcmp(r.fileClass->ClassName, cls.ClassName) == 0) return;
  // Inserting before the first larger priority keeps the list ascending and puts a new class after
  // earlier ones of equal priority: priority 4 added to MPEG 1, CDA 4, Wave 5 lands between CDA
  // and Wave.
  auto at = std::find_if(list.begin(), list.end(), [&](const TRegisterRec& r) { return r.priority > priority; });
  list.insert(at, {&cls, priority});
}

void EnsureDefaultsLocked() {
  // Both callers hold ClassesLock, which guards this flag; the built-in classes are added on first
  // use, so they precede any later class of equal priority.
  static bool done = false;
  if (done) return;
  done = true;
  InsertLocked(TMMMPEGFile::Class(), 1);
  InsertLocked(TMMCDAFile::Class(), 4);
  InsertLocked(TMMWaveFile::Class(), 5);
  RegisterMpegWaveDecoders();
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void RegisterFileClass(const TMMFileClass& cls, int priority) {
  std::lock_guard<std::mutex> g(ClassesLock());
  EnsureDefaultsLocked();
  InsertLocked(cls, priority);
}

std::vector<TRegisterRec> RegisteredFileClasses() {
  std::lock_guard<std::mutex> g(ClassesLock());
  EnsureDefaultsLocked();
  // A copy is returned so callers can walk it without holding the lock.
  return Classes();
}

std::string AudioFileFilter(bool combined) {
  const auto classes = RegisteredFileClasses();
  std::string joined;
  for (const auto& r : classes) {
    if (!joined.empty()) joined += "|";
    joined += r.fileClass->FileFilter();
  }
  if (!combined || classes.size() < 2) return joined;
  // Every pattern field (2nd, 4th, … of the "|"-separated fields), each once.
  std::vector<std::string> fields, patterns;
  // Example: joined "MPEG|*.mp3;*.mp2|Wave|*.wav|MP2|*.mp2" gives "All Audio Files
  // (*.mp3;*.mp2;*.wav)|*.mp3;*.mp2;*.wav|" followed by joined.
  size_t start = 0;
  for (;;) {
    const size_t bar = joined.find('|', start);
    fields.push_back(joined.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  for (size_t i = 1; i < fields.size(); i += 2) {
    size_t s = 0;
    const std::string& f = fields[i];
    for (;;) {
      const size_t semi = f.find(';', s);
      std::string p = f.substr(s, semi == std::string::npos ? std::string::npos : semi - s);
      if (!p.empty() && std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
      if (semi == std::string::npos) break;
      s = semi + 1;
    }
  }
  std::string all;
  for (const auto& p : patterns) all += (all.empty() ? "" : ";") + p;
  return "All Audio Files (" + all + ")|" + all + "|" + joined;
}

// ---------------------------------------------------------------------------
// The element

TMMAudioFile::TMMAudioFile() {
  acm_.SetInput(&adpcm_);
  SetInput(&acm_);
}

TMMAudioFile::~TMMAudioFile() {
  Destroy();
  // adpcm_ is detached before the reader is freed so it keeps no pointer to it; ClearReader keeps
  // the same order.
  adpcm_.SetInput(nullptr);
  reader_.reset();
}

std::string TMMAudioFile::FileName() const { return reader_ ? reader_->GetFileName() : std::string(); }

TMMAudioFileType TMMAudioFile::FileType() const { return reader_ ? readerType_ : ftNone; }

void TMMAudioFile::ClearReader() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (reader_) {
    adpcm_.SetInput(nullptr);
    reader_->SetFileName("");
    reader_.reset();
  }
  fileName_.clear();
  readerType_ = ftNone;
  duration_ = endOfPlay_ = 0;
  positionBase_ = bytesDelivered_ = bytesToDeliver_ = 0;
  fadeInLength_ = fadeOutStart_ = fadeOutLength_ = 0;
  savedFadeOutStart_ = savedFadeOutLength_ = 0;
  fading_ = stopAtFadeEnd_ = false;
  envelope_.Clear();
}

void TMMAudioFile::SetFileName(const std::string& name) {
  // Reloading the name already loaded does nothing; any other name unloads the current file first,
  // even when the new one then fails.
  if (Destroying() || (!name.empty() && name == fileName_ && reader_)) return;
  ClearReader();
  // A CD track has no file of its own: its name stands for a track on a drive.
  if (name.empty() || (!FileExists(name) && !TMMCDAFile::CanLoad(name))) return;
  for (const auto& r : RegisteredFileClasses()) {
    if (!r.fileClass->CanLoad(name)) continue;
    // Classes are tried in ascending priority; only the first that accepts the name is created,
    // and if its load throws, the error goes to the caller and no other class is tried.
    std::unique_ptr<TMMCustomFile> reader = r.fileClass->Create();
    try {
      reader->SetEnabled(enabled_);
      reader->SetTrailingHeader(trailingHeader_);
      auto forward = [this](TMMDSPComponent*) {
        if (OnChange) OnChange(this);
      };
      // For readers of these two types the handler reports this element, not the reader, as the
      // one that changed.
      if (auto* w = dynamic_cast<TMMWaveFile*>(reader.get())) w->OnChange = forward;
      if (auto* m = dynamic_cast<TMMMPEGFile*>(reader.get())) m->OnChange = forward;
      if (OnFileLoading) OnFileLoading(this);
      reader->SetFileName(name);
      // reader_ is set only after the reader's SetFileName returns, so a failed load never leaves
      // a reader in it.
      reader_ = std::move(reader);
      readerType_ = r.fileClass->FileTypeOf();
      fileName_ = name;
      {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Times are milliseconds; the default fade-out starts at the file's full length, which
        // RebuildEnvelopeLocked treats as no fade.
        fadeOutStart_ = reader_->TimeLength();
        savedFadeOutStart_ = fadeOutStart_;
      }
      adpcm_.SetInput(reader_.get());
      positionBase_ = 0;
      duration_ = endOfPlay_ = fadeOutStart_;
      if (OnFileLoaded) OnFileLoaded(this);
      if (OnChange) OnChange(this);
      return;
    } catch (...) {
      adpcm_.SetInput(nullptr);
      reader_.reset();
      fileName_.clear();
      readerType_ = ftNone;
      duration_ = endOfPlay_ = fadeOutStart_ = 0;
      throw;
    }
  }
  adpcm_.SetInput(nullptr);
  throw EMMAudioError("This is not a valid Audiofile");
}

void TMMAudioFile::SetEnabled(bool v) {
  enabled_ = v;
  if (reader_) reader_->SetEnabled(v);
}

int TMMAudioFile::MpegTrailingHeader() const { return reader_ ? reader_->GetTrailingHeader() : trailingHeader_; }

void TMMAudioFile::SetMpegTrailingHeader(int v) {
  trailingHeader_ = v;
  if (reader_) reader_->SetTrailingHeader(v);
}

void TMMAudioFile::SetVolume(int v) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  volume_ = std::clamp(v, 0, 32768);
  if (Started()) RebuildEnvelopeLocked();
}

void TMMAudioFile::SetPanning(int v) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  panning_ = std::clamp(v, -32768, 32768);
  if (Started()) RebuildEnvelopeLocked();
}

void TMMAudioFile::Gains(int& left, int& right) const {
  const int v = volume_, p = panning_;
  // Panning lowers the far side linearly and keeps the near side at full volume: volume 32768 with
  // panning -16384 gives left 32768, right 16384; panning 32768 silences the left.
  if (p <= 0) {
    left = v;
    right = static_cast<int>(static_cast<int64_t>(p + 32768) * v / 32768);
  } else {
    left = static_cast<int>(static_cast<int64_t>(32768 - p) * v / 32768);
    right = v;
  }
}

int64_t TMMAudioFile::Position() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // While running, the position is the run's start plus the delivered bytes converted to
  // milliseconds, not the reader's own position.
  if (Started()) return positionBase_ + BytesToMs(WaveFormat(), bytesDelivered_);
  return reader_ ? reader_->GetPositionMs() : 0;
}

void TMMAudioFile::ResetStages() {
  adpcm_.ResetStage();
  acm_.ResetStage();
}

void TMMAudioFile::SetPosition(int64_t ms) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!reader_) return;
  ms = std::clamp<int64_t>(ms, 0, endOfPlay_);
  reader_->SetPositionMs(ms);
  if (Started()) {
    ended_ = endSilenceSent_ = false;
    bytesDelivered_ = 0;
    positionBase_ = ms;
    bytesToDeliver_ = MsToBytes(WaveFormat(), endOfPlay_ - ms);
    ResetStages();
    RebuildEnvelopeLocked();
  }
}

void TMMAudioFile::FadeOut(int64_t ms) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!Started()) return;
  const WAVEFORMATEX* f = WaveFormat();
  // 128 is the silent midpoint of unsigned 8-bit samples; wider formats are silent at 0.
  endSilence_ = (f && f->wBitsPerSample == 8) ? 128 : 0;
  // Saving only on the first fade keeps a second FadeOut from overwriting the values that
  // RestoreFadeLocked puts back.
  if (!fading_) {
    savedFadeOutStart_ = fadeOutStart_;
    savedFadeOutLength_ = fadeOutLength_;
  }
  fading_ = true;
  const int64_t now = Position();
  fadeOutStart_ = now;
  // The fade is cut to the time left: with endOfPlay_ 10000, now 9000 and ms 3000, it lasts 1000.
  fadeOutLength_ = std::max<int64_t>(std::min(ms, endOfPlay_ - now), 0);
  RebuildEnvelopeLocked();
}

void TMMAudioFile::RebuildEnvelopeLocked() {
  const WAVEFORMATEX* f = WaveFormat();
  if (!reader_ || !f) return;
  envelope_.Clear();
  int left, right;
  Gains(left, right);
  // With duration_ 60000 and the default fadeOutStart_ 60000, fadeStart becomes 59999,
  // stopAtFadeEnd_ is false and the file plays to its end.
  const int64_t fadeStart = std::max<int64_t>(std::min(fadeOutStart_, duration_ - 1), 1);
  const int64_t fadeIn = std::max<int64_t>(std::min(fadeInLength_, fadeStart - 1), 0);
  stopAtFadeEnd_ = fadeStart < duration_ - 1;
  auto at = [f](int64_t ms) { return MsToBytes(f, ms); };
  // Points are byte positions with gains; the envelope is silent at 0 and at positionBase_, and
  // reaches full gain fadeIn + 1 ms after positionBase_.
  envelope_.Add(0, 0, 0, 0);
  if (positionBase_ > 0) envelope_.Add(at(positionBase_), 0, 0, 0);
  envelope_.Add(at(positionBase_ + fadeIn + 1), volume_, left, right);
  if (stopAtFadeEnd_ || fading_) {
    envelope_.Add(at(fadeStart), volume_, left, right);
    envelope_.Add(at(fadeStart + fadeOutLength_), 0, 0, 0);
  } else {
    // No fade-out asked for: the file plays to its last sample unchanged (the
    // envelope would otherwise cut the final millisecond to silence).
    envelope_.Add(at(duration_), volume_, left, right);
    envelope_.Add(at(duration_ + 10000), 0, 0, 0);
  }
  envelope_.Add(at(duration_ + 10000), 0, 0, 0);
  // Sorting makes the Add order irrelevant, so the points above may coincide or be added out of
  // order.
  envelope_.Sort();
  // Continue smoothly from the present position.
  const int64_t now = at(positionBase_) + bytesDelivered_;
  envelope_.position = now;
  const int vol = envelope_.FadeGainAt(now);
  envelope_.currentVolume = vol;
  const int saved = volume_;
  // volume_ is lent to Gains as the current faded volume so the pan split follows the fade, then
  // restored.
  volume_ = vol;
  Gains(envelope_.currentLeft, envelope_.currentRight);
  volume_ = saved;
}

void TMMAudioFile::RestoreFadeLocked() {
  if (fading_) {
    fadeOutStart_ = savedFadeOutStart_;
    fadeOutLength_ = savedFadeOutLength_;
  }
  fading_ = false;
  stopAtFadeEnd_ = false;
}

void TMMAudioFile::StartRunLocked(bool) {
  ended_ = endSilenceSent_ = false;
  bytesDelivered_ = 0;
  positionBase_ = reader_->GetPositionMs();
  bytesToDeliver_ = MsToBytes(WaveFormat(), endOfPlay_ - positionBase_);
}

void TMMAudioFile::NotifyOpened() {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ended_ = endSilenceSent_ = false;
  }
  TMMDSPComponent::NotifyOpened();
}

void TMMAudioFile::NotifyStarted() {
  TMMDSPComponent::NotifyStarted();
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!reader_) return;
  StartRunLocked(false);
  RebuildEnvelopeLocked();
}

void TMMAudioFile::NotifyStopped() {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ended_ = endSilenceSent_ = true;
    // With both flags set, no further data and no end silence are delivered until the next start.
    RestoreFadeLocked();
  }
  TMMDSPComponent::NotifyStopped();
}

void TMMAudioFile::NotifyReset() {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (Opened() && reader_) {
      RestoreFadeLocked();
      StartRunLocked(true);
      RebuildEnvelopeLocked();
    }
  }
  TMMDSPComponent::NotifyReset();
}

void TMMAudioFile::NotifyClosed() {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ended_ = endSilenceSent_ = true;
  }
  TMMDSPComponent::NotifyClosed();
}

void TMMAudioFile::BufferLoad(PWaveHdr h, bool& more) {
  if (!Opened() || !Started()) return;
  // Told after the lock is let go: the handler runs on the main thread, which may be
  // waiting for this lock.
  if (LoadLocked(h, more) && OnPcmOverflow)
    SynchronizeInChain([this] {
      if (OnPcmOverflow) OnPcmOverflow(this);
    });
}

bool TMMAudioFile::LoadLocked(PWaveHdr h, bool& more) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  ChainBufferHeader* x = Ext(h);
  const WAVEFORMATEX* f = WaveFormat();
  const uint64_t saturatedBefore = acm_.SaturatedSamples();
  bool envelopeSaturated = false;
  try {
    h->dwBytesRecorded = 0;
    if (h->dwBufferLength >= 1 && !ended_ && reader_) {
      const int32_t loopEnabled = x->loopEnabled;
      // Looping is cleared while the upstream chain loads, so that chain never loops on its own
      // and this element loops below; the flag is restored also when the load throws.
      x->loopEnabled = 0;
      bool chainMore = false;
      try {
        TMMDSPComponent::BufferLoad(h, chainMore);
      } catch (...) {
        x->loopEnabled = loopEnabled;
        throw;
      }
      x->loopEnabled = loopEnabled;
      bytesDelivered_ += h->dwBytesRecorded;
      envelopeSaturated = envelope_.ApplyFadeList(f, reinterpret_cast<uint8_t*>(h->lpData), h->dwBytesRecorded);
      more = chainMore;
      const bool fadeDone =
          stopAtFadeEnd_ && positionBase_ + BytesToMs(f, bytesDelivered_) >= fadeOutStart_ + fadeOutLength_;
      if (h->dwBytesRecorded == 0 || !chainMore || fadeDone) {
        more = false;
        ended_ = true;
        // Never loops during a fade. With loopCount 2 and loopsLeft 2, successive ends leave
        // loopsLeft 1 and 0, both restarting at 0, then -1, which stops; loopCount 0 loops without
        // end.
        if (!fading_ && loopEnabled) {
          bool again = true;
          if (x->loopCount > 0) --x->loopsLeft;
          if (x->loopCount != 0 && x->loopsLeft < 0) again = false;
          if (again) {
            reader_->SetPositionMs(0);
            positionBase_ = 0;
            bytesDelivered_ = 0;
            bytesToDeliver_ = MsToBytes(f, endOfPlay_);
            ResetStages();
            RebuildEnvelopeLocked();
            more = true;
            x->loopedHere = -1;
            ended_ = false;
          }
        }
      }
    } else {
      more = false;
    }
    // After the end, one buffer that would stay empty gets 4 bytes of silence, once per run.
    if (h->dwBytesRecorded == 0 && ended_ && !endSilenceSent_ && h->dwBufferLength >= 4) {
      std::memset(h->lpData, endSilence_, 4);
      h->dwBytesRecorded = 4;
      endSilenceSent_ = true;
    }
  } catch (...) {
    bool handled = false;
    // An OnError handler that sets handled swallows the error, and the buffer then carries up to 4
    // bytes of silence.
    if (OnError) OnError(this, handled);
    if (!handled) throw;
    const size_t n = std::min<uint32_t>(4, h->dwBufferLength);
    std::memset(h->lpData, f && f->wBitsPerSample == 8 ? 128 : 0, n);
    h->dwBytesRecorded = static_cast<uint32_t>(n);
  }
  // True when the envelope or acm_ counted saturated samples during this call; BufferLoad then
  // raises OnPcmOverflow.
  return envelopeSaturated || acm_.SaturatedSamples() != saturatedBefore;
}

}  // namespace kelvara
