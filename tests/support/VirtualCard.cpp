/*
 * Looks up the virtual cable devices by product name in the wave device lists, and wraps the
 * shared virtual card so each test starts and ends with a reset card. ExceptionCapture swaps the
 * application's exception handler for one that records each message under a mutex, and puts the
 * earlier handler back when destroyed. NoticeSink receives wave notices through the chosen target:
 * a static function that gets the sink back from the instance value, a hidden window, or a queue
 * drained by its own thread. Every route ends in Add, which logs the message, header and calling
 * thread and wakes WaitFor.
 */
#include "support/VirtualCard.h"

#include <chrono>

namespace kelvara::test {

using namespace platform;

int FindWaveDevice(bool output, const std::string& name) {
  const uint32_t n = output ? waveOutGetNumDevs() : waveInGetNumDevs();
  for (uint32_t i = 0; i < n; ++i) {
    if (output) {
      WAVEOUTCAPS c{};
      if (waveOutGetDevCaps(i, &c, sizeof c) == MMSYSERR_NOERROR && name == c.szPname) return int(i);
    } else {
      WAVEINCAPS c{};
      if (waveInGetDevCaps(i, &c, sizeof c) == MMSYSERR_NOERROR && name == c.szPname) return int(i);
    }
  }
  // The search answers −2, not −1, when no device of that name exists.
  return -2;
}

int VirtualOutId() { return FindWaveDevice(true, "Virtual Cable Out"); }
int VirtualInId() { return FindWaveDevice(false, "Virtual Cable In"); }

VirtualCardScope::VirtualCardScope(bool realTime) : card(TVirtualSoundCard::Instance()) {
  card.Reset();
  card.SetRealTime(realTime);
}

VirtualCardScope::~VirtualCardScope() { card.Reset(); }

ExceptionCapture::ExceptionCapture() {
  previous_ = SetExceptionHandler([this](std::exception_ptr e) {
    // Exceptions not derived from std::exception are recorded as "unknown".
    std::string text = "unknown";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      text = x.what();
    } catch (...) {
    }
    std::lock_guard<std::mutex> g(m_);
    texts_.push_back(text);
  });
}

ExceptionCapture::~ExceptionCapture() { SetExceptionHandler(previous_); }

std::vector<std::string> ExceptionCapture::Texts() const {
  std::lock_guard<std::mutex> g(m_);
  return texts_;
}

size_t ExceptionCapture::Count() const {
  std::lock_guard<std::mutex> g(m_);
  return texts_.size();
}

NoticeSink::NoticeSink(uint32_t callbackType) : type_(callbackType), quit_(true, false) {
  if (type_ == CALLBACK_WINDOW)
    window_ = std::make_unique<THiddenWindow>(
        [this](uint32_t m, uintptr_t, intptr_t l) { Add(m, reinterpret_cast<WAVEHDR*>(l)); });
  if (type_ == CALLBACK_THREAD)
    thread_ = std::thread([this] {
      // Drains every queued notice before waiting, so notices that arrive together are all
      // recorded.
      for (;;) {
        TThreadMessage m;
        while (queue_.Peek(m)) Add(m.msg, reinterpret_cast<WAVEHDR*>(m.lParam));
        // Index 0 is quit_, so the thread ends only once the destructor sets it; the 100 ms
        // timeout just loops again.
        if (TEvent::WaitForAny({&quit_, &queue_.Arrived()}, 100) == 0) return;
      }
    });
}

NoticeSink::~NoticeSink() {
  // The event must be set before the join, or the queue thread's wait would never return 0.
  quit_.SetEvent();
  if (thread_.joinable()) thread_.join();
}

uintptr_t NoticeSink::Callback() const {
  switch (type_) {
    // Pairs with Instance(): the device passes that value back as inst, and Proc casts it to the
    // sink.
    case CALLBACK_FUNCTION: return reinterpret_cast<uintptr_t>(&NoticeSink::Proc);
    case CALLBACK_WINDOW: return reinterpret_cast<uintptr_t>(window_.get());
    case CALLBACK_THREAD: return reinterpret_cast<uintptr_t>(&queue_);
    default: return 0;
  }
}

void NoticeSink::Proc(void*, uint32_t msg, uintptr_t inst, uintptr_t p1, uintptr_t) {
  reinterpret_cast<NoticeSink*>(inst)->Add(msg, reinterpret_cast<WAVEHDR*>(p1));
}

void NoticeSink::Add(uint32_t msg, WAVEHDR* h) {
  std::lock_guard<std::mutex> g(m_);
  list_.emplace_back(msg, h);
  // Kept at the same index as its list_ entry, so tests can see which thread delivered each
  // notice.
  threads_.push_back(std::this_thread::get_id());
  cv_.notify_all();
}

size_t NoticeSink::Count(uint32_t msg) const {
  std::lock_guard<std::mutex> g(m_);
  size_t n = 0;
  for (auto& e : list_) n += e.first == msg;
  return n;
}

std::vector<WAVEHDR*> NoticeSink::Headers(uint32_t msg) const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<WAVEHDR*> v;
  for (auto& e : list_)
    if (e.first == msg) v.push_back(e.second);
  return v;
}

std::vector<std::thread::id> NoticeSink::Threads() const {
  std::lock_guard<std::mutex> g(m_);
  return threads_;
}

bool NoticeSink::WaitFor(uint32_t msg, size_t n, int timeoutMs) {
  const auto limit = std::chrono::milliseconds(timeoutMs);
  // Window notices arrive only while the main loop runs, so this polls Count through RunLoopUntil
  // instead of the condition variable.
  if (type_ == CALLBACK_WINDOW) return RunLoopUntil([&] { return Count(msg) >= n; }, limit);
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, limit, [&] {
    // Counts inline rather than calling Count, which would lock m_ again while lk already holds
    // it.
    size_t c = 0;
    for (auto& e : list_) c += e.first == msg;
    return c >= n;
  });
}

}  // namespace kelvara::test
