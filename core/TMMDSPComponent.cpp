/*
 * Keeps every live element in a process-wide registry and links elements into chains through their
 * input and output pointers. Linking first broadcasts over the registry so that any element still
 * holding the partner's old link drops it. It then attaches both sides and syncs the wave format,
 * which each element copies and passes downstream. Filled buffers travel downstream through
 * BufferReady and buffer requests travel upstream through BufferLoad, each firing the element's
 * own handler first. The Notify methods keep the opened, started and paused flags, and opening
 * fixes the buffer size actually used.
 */
#include "core/TMMDSPComponent.h"

#include <algorithm>

#include "core/MMUtils.h"
#include "core/TMMDSPThread.h"
#include "platform/Dispatcher.h"

namespace kelvara {
namespace {

// Every live element, in creation order. Created with the first element and freed
// with the last.
std::mutex& RegistryLock() {
  // Allocated and never deleted, so the lock outlives static destruction and elements destroyed
  // late can still take it.
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<TMMDSPComponent*>*& RegistryList() {
  // Null whenever no element is alive.
  static std::vector<TMMDSPComponent*>* list = nullptr;
  return list;
}

constexpr size_t kMaxLinkName = 20;

}  // namespace

TMMDSPComponent::TMMDSPComponent() {
  std::lock_guard<std::mutex> g(RegistryLock());
  auto*& list = RegistryList();
  if (!list) list = new std::vector<TMMDSPComponent*>;
  list->push_back(this);
}

TMMDSPComponent::~TMMDSPComponent() {
  Destroy();
  std::lock_guard<std::mutex> g(RegistryLock());
  auto*& list = RegistryList();
  if (list) {
    list->erase(std::remove(list->begin(), list->end(), this), list->end());
    if (list->empty()) {
      delete list;
      list = nullptr;
    }
  }
}

// Returns a copy, so callers can walk it without holding the non-recursive lock while their calls
// re-enter Registry.
std::vector<TMMDSPComponent*> TMMDSPComponent::Registry() {
  std::lock_guard<std::mutex> g(RegistryLock());
  auto* list = RegistryList();
  return list ? *list : std::vector<TMMDSPComponent*>{};
}

void TMMDSPComponent::Destroy() {
  // Makes a second call, such as the one from the destructor, a no-op.
  if (destroying_) return;
  // The removal notice: every neighbour that refers to this element drops the link,
  // as its own link change (a running driver stops).
  for (TMMDSPComponent* x : Registry()) {
    if (x == this) continue;
    if (x->input_ == this) x->SetInput(nullptr);
    if (x->output_ == this) x->SetOutput(nullptr);
  }
  SetInput(nullptr);
  SetOutput(nullptr);
  // Set only after unlinking, so the cleared format above still propagated; from here
  // SetWaveFormat and SyncWaveFormat pass nothing on.
  destroying_ = true;
  format_.reset();
}

void TMMDSPComponent::Broadcast(TMMDSPComponent* c, bool outputSide, const std::string& name) {
  for (TMMDSPComponent* x : Registry()) x->LinkChanging(c, outputSide, name);
}

void TMMDSPComponent::LinkChanging(TMMDSPComponent* c, bool outputSide, const std::string& name) {
  if (outputSide) {
    // The link is dropped only when c still publishes that property and it points back here, so a
    // stale name or a relinked c leaves the link alone.
    if (input_ == c && inputLinkName_ == name && c->HasLinkProperty(name) && c->LinkProperty(name) == this)
      AttachInput(nullptr, "");
  } else {
    if (output_ == c && outputLinkName_ == name && c->HasLinkProperty(name) && c->LinkProperty(name) == this)
      AttachOutput(nullptr, "");
  }
}

bool TMMDSPComponent::HasLinkProperty(const std::string& name) const {
  if (name == "Input") return PublishesInput();
  if (name == "Output") return PublishesOutput();
  return false;
}

TMMDSPComponent* TMMDSPComponent::LinkProperty(const std::string& name) const {
  if (name == "Input" && PublishesInput()) return input_;
  if (name == "Output" && PublishesOutput()) return output_;
  return nullptr;
}

bool TMMDSPComponent::CanAcceptInput(TMMDSPComponent* c) {
  if (!c || c == this) return false;
  // c qualifies if it publishes Output or is flagged as linkable as an input.
  if (!c->HasLinkProperty("Output") && !c->linkableAsInput_) return false;
  // Every element downstream must accept c as well, which also blocks cycles: with chain A→B→C,
  // A.SetInput(C) reaches C.CanAcceptInput(C) and fails.
  if (output_) return output_->CanAcceptInput(c);
  return true;
}

bool TMMDSPComponent::CanAcceptOutput(TMMDSPComponent* c) {
  if (!c || c == this) return false;
  if (!c->HasLinkProperty("Input") && !c->linkableAsOutput_) return false;
  if (input_) return input_->CanAcceptOutput(c);
  return true;
}

void TMMDSPComponent::AttachInput(TMMDSPComponent* e, const std::string& linkName) {
  input_ = e;
  // Link names are cut to 20 characters.
  inputLinkName_ = linkName.substr(0, kMaxLinkName);
}

void TMMDSPComponent::AttachOutput(TMMDSPComponent* e, const std::string& linkName) {
  output_ = e;
  outputLinkName_ = linkName.substr(0, kMaxLinkName);
}

void TMMDSPComponent::SetInput(TMMDSPComponent* v) {
  if (v == input_) return;
  if (v && !CanAcceptInput(v)) return;
  // Any real link change stops a running driver first.
  NotifyStopped();
  if (input_) {
    Broadcast(this, false, "Input");
    AttachInput(nullptr, "");
    ReceiveWaveFormat(nullptr);
  }
  if (!v) return;
  // Broadcast before attaching, so the element v fed until now drops its input and v feeds only
  // this one.
  Broadcast(v, true, "Output");
  AttachInput(v, "Output");
  v->AttachOutput(this, "Input");
  SyncWaveFormat();
}

void TMMDSPComponent::SetOutput(TMMDSPComponent* v) {
  if (v == output_) return;
  if (v && !CanAcceptOutput(v)) return;
  NotifyStopped();
  if (output_) {
    Broadcast(this, true, "Output");
    TMMDSPComponent* old = output_;
    // The old output is handed a null format while the link still exists.
    old->ReceiveWaveFormat(nullptr);
    AttachOutput(nullptr, "");
  }
  if (!v) return;
  Broadcast(v, false, "Input");
  AttachOutput(v, "Input");
  v->AttachInput(this, "Output");
  SyncWaveFormat();
}

void TMMDSPComponent::SyncWaveFormat() {
  if (loading_ || destroying_) return;
  // The format comes from upstream when there is an input; otherwise this element pushes its own
  // format to its output.
  if (input_)
    ReceiveWaveFormat(input_->WaveFormat());
  else if (output_)
    output_->ReceiveWaveFormat(WaveFormat());
}

void TMMDSPComponent::ReceiveWaveFormat(const WAVEFORMATEX* f) { SetWaveFormat(f); }

void TMMDSPComponent::SetWaveFormat(const WAVEFORMATEX* f) {
  // Passing the held pointer skips the copy and the stop, but the format is still passed
  // downstream.
  if (f != format_.get()) {
    if (started_) NotifyStopped();
    format_ = CopyWaveFormat(f);
  }
  if (loading_ || destroying_) return;
  if (output_) output_->ReceiveWaveFormat(format_.get());
}

void TMMDSPComponent::Loaded() {
  loading_ = false;
  // A separate copy forces a fresh pointer, so the stop check and propagation run now that loading
  // is over.
  TWaveFormatPtr own = CopyWaveFormat(format_.get());
  SetWaveFormat(own.get());
}

int TMMDSPComponent::BufferSize() const { return opened_ ? actualBufferSize_ : bufferSize_; }

void TMMDSPComponent::SetBufferSize(int v) {
  if (v == bufferSize_) return;
  if (started_) NotifyStopped();
  bufferSize_ = v;
}

void TMMDSPComponent::BufferReady(PWaveHdr h) {
  if (OnBufferReady) OnBufferReady(this, h);
  if (output_) output_->BufferReady(h);
}

void TMMDSPComponent::BufferLoad(PWaveHdr h, bool& more) {
  if (OnBufferLoad) OnBufferLoad(this, h, more);
  if (input_) input_->BufferLoad(h, more);
}

void TMMDSPComponent::NotifyOpened() {
  if (opened_) return;
  const WAVEFORMATEX* f = WaveFormat();
  if (f && f->nBlockAlign > 0) {
    const int align = f->nBlockAlign;
    // Rounds down to whole blocks, at least one block: with align 4, 1001 gives 1000 and 2 gives
    // 4.
    actualBufferSize_ = std::max(bufferSize_ - bufferSize_ % align, align);
  } else {
    actualBufferSize_ = bufferSize_;
  }
  opened_ = true;
  started_ = false;
  paused_ = false;
}

void TMMDSPComponent::NotifyClosed() { opened_ = false; }

void TMMDSPComponent::NotifyStarted() {
  if (opened_ && !started_) started_ = true;
}

void TMMDSPComponent::NotifyPaused() { paused_ = true; }
void TMMDSPComponent::NotifyRestarted() { paused_ = false; }

void TMMDSPComponent::NotifyStopped() {
  if (started_) {
    started_ = false;
    paused_ = false;
  }
}

void TMMDSPComponent::NotifyReset() {}
void TMMDSPComponent::NotifyLooped() {}

void SynchronizeInChain(const std::function<void()>& proc) {
  if (platform::IsMainThread()) {
    proc();
    return;
  }
  // A DSP thread runs proc through its Synchronize; any other thread runs it directly.
  if (TMMDSPThread* t = TMMDSPThread::Current()) {
    t->Synchronize(proc);
    return;
  }
  proc();
}

}  // namespace kelvara
