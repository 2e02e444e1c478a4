/*
 * Hosts one module of a DSP library loaded at run time as a chain element. The push path processes
 * each buffer in place. The pull path works through a private buffer of twice BufferSize: it
 * fetches half of it from the input, lets the module process that, then copies the result out to
 * callers across as many calls and refills as needed. NotifyOpened creates the pull buffer,
 * restarts empty it and NotifyClosed frees it. Processing starts only when an enabled element has
 * an open pull buffer and a library.
 */
#include "dsp/TMMDSPPlugin.h"

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <new>

#include "core/MMUtils.h"

namespace kelvara {

namespace {

// A module that keeps answering 0 bytes while the input keeps delivering (one that
// is not initialised, say) would otherwise make one pull swallow a live input for
// ever; after this many empty refills in a row the pull returns what it has.
constexpr int kMaxEmptyRefills = 16;

// Both SetWaveFormat and NotifyOpened test for this, so the pull buffer only ever exists for
// 16-bit PCM.
bool Is16BitPcm(const WAVEFORMATEX* f) { return IsValidPcmFormat(f) && f->wBitsPerSample == 16; }

}  // namespace

TMMDSPPlugin::TMMDSPPlugin() = default;

TMMDSPPlugin::~TMMDSPPlugin() {
  Destroy();
  Lock l(lock_);
  FreeDSPLibrary(dsp_);
  FreePullBuffer();
}

// --- plug-in operations ---

bool TMMDSPPlugin::LoadPlugIn(const std::string& fileName) {
  Lock l(lock_);
  // Freeing first means a failed load leaves no library loaded, since dsp_ then holds the null
  // result. The recursive lock lets FreePlugIn take lock_ again.
  FreePlugIn();
  dsp_ = LoadDSPLibrary(fileName);
  return dsp_ != nullptr;
}

void TMMDSPPlugin::OpenPlugIn() {
  Lock l(lock_);
  if (!dsp_ || dsp_->LibraryOpen) return;
  if (!OpenDSPLibrary(dsp_.get(), parentWindow_))
    throw EMMDSPPluginError(msg::UnableToOpenModule, platform::LastLibraryError());
}

// Not under the lock, because selected_ is atomic. Every later use looks the index up again
// through Selected, which tolerates a stale value.
void TMMDSPPlugin::SelectModule(int index) {
  if (!dsp_ || index < 0 || index >= dsp_->Count) throw EMMDSPPluginError(msg::InvalidModuleIndex);
  selected_ = index;
}

void TMMDSPPlugin::InitPlugIn() {
  Lock l(lock_);
  // With no module selected this returns quietly, not with an error. OpenPlugIn may still throw
  // "Unable to open Module".
  if (!Selected(l)) return;
  OpenPlugIn();
  TDSPModule* m = Selected(l);
  if (!m || !InitModule(*m, WaveFormat(), BufferSize())) throw EMMDSPPluginError(msg::UnableToInitModule);
  RestartPlugIn();
}

void TMMDSPPlugin::RestartPlugIn() {
  Lock l(lock_);
  TDSPModule* m = Selected(l);
  // An uninitialised module is skipped silently.
  if (!m || !m->Initialized) return;
  // Emptied before the restart, so bytes produced before the restart are not delivered after it.
  // This also clears endOfInput_, which lets pulling resume.
  EmptyPullBuffer(l);
  if (!RestartModule(*m, WaveFormat(), BufferSize())) throw EMMDSPPluginError(msg::UnableToRestartModule);
}

void TMMDSPPlugin::QuitPlugIn() {
  Lock l(lock_);
  if (TDSPModule* m = Selected(l)) QuitModule(*m);
}

void TMMDSPPlugin::ConfigPlugIn() {
  // Not under the lock: the dialog may stay open while the audio runs.
  if (dsp_ && selected_ >= 0 && selected_ < dsp_->Count) ConfigModule(dsp_->Modules[selected_]);
}

void TMMDSPPlugin::FreePlugIn() {
  Lock l(lock_);
  FreeDSPLibrary(dsp_);
}

bool TMMDSPPlugin::IsLoaded() const {
  Lock l(lock_);
  return dsp_ != nullptr;
}

bool TMMDSPPlugin::IsInitialized() const {
  Lock l(lock_);
  TDSPModule* m = Selected(l);
  return m && m->Initialized;
}

// The Lock argument only shows that the caller holds lock_. Null when no library is loaded or the
// index is out of range, for example after a library with fewer modules was loaded.
TDSPModule* TMMDSPPlugin::Selected(const Lock&) const {
  if (!dsp_ || selected_ < 0 || selected_ >= dsp_->Count) return nullptr;
  return &dsp_->Modules[selected_];
}

// If any of the four is missing, both buffer paths pass data through unchanged.
bool TMMDSPPlugin::Processing(const Lock&) const { return enabled_ && pluginOpen_ && dsp_ && pull_; }

void TMMDSPPlugin::EmptyPullBuffer(const Lock&) {
  pullFill_ = 0;
  pullRead_ = 0;
  endOfInput_ = false;
  lastMore_ = false;
  if (pull_) {
    pull_->loopEnabled = 0;
    pull_->loopCount = 0;
    pull_->loopsLeft = 0;
    pull_->loopedHere = 0;
  }
}

void TMMDSPPlugin::FreePullBuffer() {
  pull_ = nullptr;
  pullBlock_.reset();
  pullCapacity_ = 0;
  pullFill_ = pullRead_ = 0;
}

// --- chain ---

int TMMDSPPlugin::DelayFrames() const {
  Lock l(lock_);
  const TDSPModule* m = Selected(l);
  // 0 when disabled or when no module is selected.
  return enabled_ && m ? ModuleDelayFrames(*dsp_, *m, WaveFormat()) : 0;
}

void TMMDSPPlugin::SetWaveFormat(const WAVEFORMATEX* f) {
  if (f && !Is16BitPcm(f)) throw EMMDSPPluginError(msg::InvalidWaveFormat);
  TMMDSPComponent::SetWaveFormat(f);
}

void TMMDSPPlugin::NotifyOpened() {
  TMMDSPComponent::NotifyOpened();
  Lock l(lock_);
  // If the element is already open or the format is not 16-bit PCM, no pull buffer is made, so
  // Processing stays false and data passes through.
  if (pluginOpen_ || !Is16BitPcm(WaveFormat())) return;
  // For example, a BufferSize of 4096 gives a capacity of 8192 and a fetch of 4096.
  pullCapacity_ = static_cast<uint32_t>(2 * BufferSize());
  pullBlock_ = std::make_unique<unsigned char[]>(kChainHeaderSize + pullCapacity_);
  // The header is constructed at the start of the block, and its data pointer is set
  // kChainHeaderSize bytes further on.
  pull_ = new (pullBlock_.get()) ChainBufferHeader{};
  pull_->lpData = reinterpret_cast<char*>(pullBlock_.get() + kChainHeaderSize);
  EmptyPullBuffer(l);
  pluginOpen_ = true;
  OpenPlugIn();
}

void TMMDSPPlugin::NotifyClosed() {
  {
    Lock l(lock_);
    FreePullBuffer();
    // Clearing pull_ under the lock lets a BufferLoad that is fetching without the lock see the
    // close when it relocks. The base notice then runs without the lock.
    pluginOpen_ = false;
  }
  TMMDSPComponent::NotifyClosed();
}

void TMMDSPPlugin::NotifyStarted() {
  // Ensures one restart per start; NotifyStopped clears the flag.
  if (!pluginStarted_) {
    RestartPlugIn();
    pluginStarted_ = true;
  }
  TMMDSPComponent::NotifyStarted();
}

void TMMDSPPlugin::NotifyStopped() {
  pluginStarted_ = false;
  TMMDSPComponent::NotifyStopped();
}

void TMMDSPPlugin::NotifyReset() {
  RestartPlugIn();
  TMMDSPComponent::NotifyReset();
}

void TMMDSPPlugin::BufferReady(PWaveHdr h) {
  {
    Lock l(lock_);
    if (Processing(l)) {
      TDSPModule* m = Selected(l);
      // The module may grow the data up to the larger of the two sizes. It returns the new length,
      // and with no module the buffer goes on empty.
      uint32_t capacity = std::max(h->dwBufferLength, h->dwBytesRecorded);
      h->dwBytesRecorded = m ? ProcessModule(*m, h->lpData, h->dwBytesRecorded, WaveFormat(), capacity) : 0;
    }
  }
  TMMDSPComponent::BufferReady(h);
}

void TMMDSPPlugin::BufferLoad(PWaveHdr h, bool& more) {
  Lock l(lock_);
  if (!Processing(l)) {
    l.unlock();
    TMMDSPComponent::BufferLoad(h, more);
    return;
  }
  h->dwBytesRecorded = 0;
  // With no input, this returns 0 bytes and leaves `more` untouched.
  if (!Input()) return;

  ChainBufferHeader* caller = Ext(h);
  const uint32_t want = h->dwBufferLength;
  // One fetch fills half the pull buffer, so that the module may double it.
  const uint32_t fetch = pullCapacity_ / 2;
  uint32_t copied = 0;
  int emptyRefills = 0;
  while (true) {
    // Copies what remains of the pull buffer, capped by what the caller still wants.
    uint32_t n = std::min(pullFill_ - pullRead_, want - copied);
    if (n) std::memcpy(h->lpData + copied, pull_->lpData + pullRead_, n);
    copied += n;
    pullRead_ += n;
    if (copied == want || endOfInput_ || emptyRefills >= kMaxEmptyRefills) break;

    // Refill: fetch from the input without the lock, process under it.
    pullFill_ = pullRead_ = 0;
    // The input sees the caller's loop settings, and its loop progress is copied back after the
    // fetch.
    pull_->loopEnabled = caller->loopEnabled;
    pull_->loopCount = caller->loopCount;
    pull_->loopsLeft = caller->loopsLeft;
    pull_->loopedHere = 0;
    pull_->dwBufferLength = fetch;
    pull_->dwBytesRecorded = 0;
    ChainBufferHeader* block = pull_;
    bool inMore = false;
    l.unlock();
    std::fesetenv(FE_DFL_ENV);  // a module may have changed the rounding or exception masks
    TMMDSPComponent::BufferLoad(block, inMore);
    l.lock();
    if (pull_ != block) break;  // closed meanwhile

    caller->loopsLeft = pull_->loopsLeft;
    if (pull_->loopedHere) caller->loopedHere = pull_->loopedHere;
    lastMore_ = inMore;
    // Capped at the fetch size, so the module never gets more than half the buffer and may at most
    // double it.
    uint32_t got = std::min(pull_->dwBytesRecorded, fetch);
    // Once set, this stays set until EmptyPullBuffer runs, that is until a restart.
    if (!inMore || got == 0) endOfInput_ = true;
    if (got > 0) {
      TDSPModule* m = Selected(l);
      pullFill_ = m ? ProcessModule(*m, pull_->lpData, got, WaveFormat(), pullCapacity_) : 0;
    }
    pullRead_ = 0;
    // Counts refills in a row where the module produced nothing. Once there have been
    // kMaxEmptyRefills of them, the loop ends at the check above.
    emptyRefills = pullFill_ == 0 ? emptyRefills + 1 : 0;
  }
  // For example, if the caller wants 4096 and the module turned 4096 bytes into 6000, 1904 bytes
  // stay behind and `more` is true even after the input has ended.
  more = lastMore_ || pullFill_ > pullRead_;
  h->dwBytesRecorded = copied;
}

}  // namespace kelvara
