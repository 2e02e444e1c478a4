#pragma once
// The element base of every chain: links to one input and one output neighbour, the
// wave format of the stream at this element, the buffer calls (push: BufferReady,
// pull: BufferLoad) and the driver notifications.
//
// Links, formats and notifications are changed on the main thread with the drivers
// closed; buffer calls run on the thread of the driver that makes them.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "core/MMSystem.h"
#include "core/MMTypes.h"

namespace kelvara {

class TMMDSPComponent {
public:
  TMMDSPComponent();
  virtual ~TMMDSPComponent();
  TMMDSPComponent(const TMMDSPComponent&) = delete;
  TMMDSPComponent& operator=(const TMMDSPComponent&) = delete;

  // --- links (main thread) ---
  TMMDSPComponent* Input() const { return input_; }
  TMMDSPComponent* Output() const { return output_; }
  virtual void SetInput(TMMDSPComponent* v);
  virtual void SetOutput(TMMDSPComponent* v);

  // --- format and buffer size (main thread) ---
  PWaveFormatEx WaveFormat() const { return format_.get(); }
  // Elements override this to validate ("Invalid WaveFormat" in their own error
  // class) and adapt, then call the base, which keeps a copy and passes it on.
  virtual void SetWaveFormat(const WAVEFORMATEX* f);
  // The actual buffer size while open, else the published value.
  virtual int BufferSize() const;
  virtual void SetBufferSize(int v);

  // --- processing delay (main thread, never from a buffer callback) ---
  // Frames by which the element's processing shifts the stream it passes on: output
  // frame n carries input frame n - DelayFrames(). 0 for elements that do not delay;
  // a filter or a look-ahead limiter says how much at its current settings and format.
  // Offline runs sum it over their chain to line the output up with the input
  // (TMMOfflineAlign), so it must be exact.
  virtual int DelayFrames() const { return 0; }

  // --- buffer calls (driver thread) ---
  // Push: fire OnBufferReady, then the output's BufferReady.
  virtual void BufferReady(PWaveHdr h);
  // Pull: fire OnBufferLoad, then the input's BufferLoad. The caller sets
  // dwBufferLength, dwBytesRecorded := 0 and more := false.
  virtual void BufferLoad(PWaveHdr h, bool& more);

  TMMBufferEvent OnBufferReady;
  TMMBufferLoadEvent OnBufferLoad;

  // --- notifications (main thread, from the drivers' walks) ---
  virtual void NotifyOpened();
  virtual void NotifyClosed();
  virtual void NotifyStarted();
  virtual void NotifyPaused();
  virtual void NotifyRestarted();
  virtual void NotifyStopped();
  virtual void NotifyReset();
  virtual void NotifyLooped();

  // --- link machinery ---
  virtual void SyncWaveFormat();
  virtual void LinkChanging(TMMDSPComponent* c, bool outputSide, const std::string& name);
  virtual void ReceiveWaveFormat(const WAVEFORMATEX* f);
  virtual void AttachInput(TMMDSPComponent* e, const std::string& linkName);
  virtual void AttachOutput(TMMDSPComponent* e, const std::string& linkName);
  virtual bool CanAcceptInput(TMMDSPComponent* c);
  virtual bool CanAcceptOutput(TMMDSPComponent* c);

  // The published link properties of the element's class, looked up by name
  // ("Input", "Output", and for the mixer "Input1" … "Input4").
  virtual bool HasLinkProperty(const std::string& name) const;
  virtual TMMDSPComponent* LinkProperty(const std::string& name) const;

  // --- state (any thread) ---
  bool Opened() const { return opened_; }
  bool Started() const { return started_; }
  bool Paused() const { return paused_; }
  const std::string& InputLinkName() const { return inputLinkName_; }
  const std::string& OutputLinkName() const { return outputLinkName_; }

  // Streaming of stored properties: between BeginLoading and Loaded a format write
  // is kept but not passed on; Loaded passes it on once the whole form is in.
  void BeginLoading() { loading_ = true; }
  virtual void Loaded();
  bool Loading() const { return loading_; }
  bool Destroying() const { return destroying_; }

  // Every live element in creation order. Main thread.
  static std::vector<TMMDSPComponent*> Registry();

protected:
  // Which link properties the class publishes; drivers without an upstream side
  // publish only Output, sinks only Input.
  virtual bool PublishesInput() const { return true; }
  virtual bool PublishesOutput() const { return true; }
  // Unlinks the element and drops its format; derived destructors call it first, so
  // that the unlinking runs while the element is still whole. Safe to call twice.
  void Destroy();

  bool linkableAsOutput_ = false;
  bool linkableAsInput_ = false;
  std::atomic<bool> opened_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> paused_{false};
  int bufferSize_ = 2048;
  int actualBufferSize_ = 2048;

private:
  static void Broadcast(TMMDSPComponent* c, bool outputSide, const std::string& name);

  TMMDSPComponent* input_ = nullptr;
  TMMDSPComponent* output_ = nullptr;
  TWaveFormatPtr format_;
  std::string inputLinkName_;
  std::string outputLinkName_;
  bool loading_ = false;
  bool destroying_ = false;
};

// A procedure that must run on the main thread, called from a driver thread: run
// through that driver thread's synchronize call; called from anywhere else, run at
// once.
void SynchronizeInChain(const std::function<void()>& proc);

}  // namespace kelvara
