#pragma once
// The plug-in host element: passes every buffer through one module of a DSP plug-in
// library loaded at run time (dsp/TPlugInDSP.h).
//
// Order of use at start-up: LoadPlugIn, OpenPlugIn, SelectModule, InitPlugIn,
// SetEnabled(true). Push (BufferReady) processes the buffer in place and passes it on
// with the length the module returned. Pull (BufferLoad) fills the caller's buffer
// from a pull buffer of 2 × BufferSize bytes, refilled from the input and processed
// there, so that a module may return more or fewer bytes than it was given.
//
// Locking: one recursive lock. LoadPlugIn, OpenPlugIn, InitPlugIn, RestartPlugIn,
// QuitPlugIn and FreePlugIn take it; both buffer paths hold it while they process or
// touch the pull buffer, but not while they call their neighbours (the input's
// BufferLoad, the output's BufferReady): a neighbour may wait for the main thread
// (SynchronizeInChain), and the main thread may be waiting for this lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/TMMDSPComponent.h"
#include "dsp/TPlugInDSP.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMDSPPluginError)

namespace msg {
inline constexpr const char* UnableToOpenModule = "Unable to open Module";
inline constexpr const char* InvalidModuleIndex = "Invalid Module index";
inline constexpr const char* UnableToInitModule = "Unable to initialise Module";
inline constexpr const char* UnableToRestartModule = "Unable to restart Module";
}  // namespace msg

class TMMDSPPlugin : public TMMDSPComponent {
public:
  TMMDSPPlugin();
  ~TMMDSPPlugin() override;

  // False passes buffers unchanged without calling the module. Any thread.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }

  // The window handle given to the modules when the library is opened (the owning
  // form's window). Main thread.
  void* ParentWindow() const { return parentWindow_; }
  void SetParentWindow(void* w) { parentWindow_ = w; }

  // --- plug-in operations (main thread, never from a buffer callback) ---
  // Frees what was loaded, then lists the library's modules; true when loaded.
  bool LoadPlugIn(const std::string& fileName);
  // Raises "Unable to open Module" when the library cannot be opened.
  void OpenPlugIn();
  // Raises "Invalid Module index" when nothing is loaded or index is not below Count.
  void SelectModule(int index);
  int SelectedModule() const { return selected_; }
  // Opens, initialises the selected module with the chain's format and BufferSize
  // ("Unable to initialise Module") and restarts it.
  void InitPlugIn();
  // Empties the pull buffer and restarts the module ("Unable to restart Module").
  void RestartPlugIn();
  void QuitPlugIn();
  void ConfigPlugIn();
  void FreePlugIn();
  bool IsLoaded() const;
  bool IsInitialized() const;
  // The loaded library record (null when none). Main thread.
  const TPlugInDSP* PlugIn() const { return dsp_.get(); }

  // --- chain ---
  // What the selected module reports through its library's delay query for the chain's
  // format while it is initialised and the element is enabled; 0 otherwise (also
  // without a format, or for a library without the query). Main thread.
  int DelayFrames() const override;
  // Accepts null or valid 16-bit PCM, else "Invalid WaveFormat".
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void NotifyReset() override;
  void BufferReady(PWaveHdr h) override;
  void BufferLoad(PWaveHdr h, bool& more) override;

private:
  using Lock = std::unique_lock<std::recursive_mutex>;
  bool Processing(const Lock& held) const;
  TDSPModule* Selected(const Lock& held) const;
  void EmptyPullBuffer(const Lock& held);
  void FreePullBuffer();

  mutable std::recursive_mutex lock_;
  std::unique_ptr<TPlugInDSP> dsp_;
  std::atomic<int> selected_{0};
  std::atomic<bool> enabled_{true};
  bool pluginOpen_ = false;     // the element's own open flag (pull buffer exists)
  bool pluginStarted_ = false;  // restarted once for the current start
  void* parentWindow_ = nullptr;

  // The pull buffer: a chain header with 2 × BufferSize data bytes behind it.
  std::unique_ptr<unsigned char[]> pullBlock_;
  ChainBufferHeader* pull_ = nullptr;
  uint32_t pullCapacity_ = 0;
  uint32_t pullFill_ = 0;
  uint32_t pullRead_ = 0;
  bool endOfInput_ = false;
  bool lastMore_ = false;
};

}  // namespace kelvara
