#include "platform/WaveAudio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>

#include "platform/AlsaBackend.h"
#include "platform/Dispatcher.h"
#include "platform/VirtualSoundCard.h"

namespace kelvara::platform {

// ---------------------------------------------------------------------------------
// Thread message queue

TThreadMessageQueue::TThreadMessageQueue(size_t capacity) : ring_(capacity ? capacity : 1) {}

bool TThreadMessageQueue::Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (count_ == ring_.size()) return false;
    ring_[(head_ + count_) % ring_.size()] = TThreadMessage{msg, wParam, lParam};
    ++count_;
  }
  arrived_.SetEvent();
  return true;
}

bool TThreadMessageQueue::Peek(TThreadMessage& out) {
  std::lock_guard<std::mutex> g(m_);
  if (count_ == 0) return false;
  out = ring_[head_];
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return true;
}

size_t TThreadMessageQueue::Remove(uint32_t msg, uintptr_t wParam) {
  std::lock_guard<std::mutex> g(m_);
  size_t kept = 0, removed = 0;
  for (size_t i = 0; i < count_; ++i) {
    const TThreadMessage m = ring_[(head_ + i) % ring_.size()];
    if (m.msg == msg && (wParam == 0 || m.wParam == wParam)) {
      ++removed;
      continue;
    }
    ring_[(head_ + kept) % ring_.size()] = m;
    ++kept;
  }
  count_ = kept;
  return removed;
}

size_t TThreadMessageQueue::Count() const {
  std::lock_guard<std::mutex> g(m_);
  return count_;
}

// ---------------------------------------------------------------------------------
// Failure records and the log

namespace {

// --- why the last call failed, per thread ---
//
// A failing call leaves its reason in the note (the back end's, or the services'
// own); Record, which every call that returns a result goes through, turns it into
// the thread's record. Fixed buffers: calls made on a device's I/O thread (from a
// callback) allocate nothing.
thread_local MMRESULT tLastCode = MMSYSERR_NOERROR;
thread_local char tLastText[512] = "";
thread_local char tNote[400] = "";

void VNote(const char* format, va_list ap) { std::vsnprintf(tNote, sizeof tNote, format, ap); }

MMRESULT Record(const char* call, MMRESULT r) {
  tLastCode = r;
  if (r == MMSYSERR_NOERROR)
    tLastText[0] = 0;
  else if (tNote[0])
    std::snprintf(tLastText, sizeof tLastText, "%s: %s", call, tNote);
  else
    std::snprintf(tLastText, sizeof tLastText, "%s failed (result %u)", call, r);
  tNote[0] = 0;
  return r;
}

// Notes why the call fails and returns its code.
MMRESULT Fail(MMRESULT r, const char* format, ...) __attribute__((format(printf, 2, 3)));
MMRESULT Fail(MMRESULT r, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VNote(format, ap);
  va_end(ap);
  return r;
}

// --- the log ---

std::atomic<bool> gVerbose{false};

std::mutex& SinkMutex() {
  static std::mutex* m = new std::mutex;  // devices may log while the process ends
  return *m;
}
std::shared_ptr<const TWaveLogSink>& Sink() {
  static auto* s = new std::shared_ptr<const TWaveLogSink>;
  return *s;
}

}  // namespace

void NoteWaveFailure(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VNote(format, ap);
  va_end(ap);
}

std::string WaveLastErrorDetail(MMRESULT r) {
  if (r == MMSYSERR_NOERROR || r != tLastCode) return {};
  return tLastText;
}

void SetWaveAudioVerbose(bool on) { gVerbose = on; }
bool WaveAudioVerbose() { return gVerbose; }

void SetWaveAudioLogSink(TWaveLogSink sink) {
  auto p = sink ? std::make_shared<const TWaveLogSink>(std::move(sink)) : nullptr;
  std::lock_guard<std::mutex> g(SinkMutex());
  Sink() = std::move(p);
}

void WaveAudioLog(const char* tag, const char* text) {
  std::shared_ptr<const TWaveLogSink> sink;
  {
    std::lock_guard<std::mutex> g(SinkMutex());
    sink = Sink();
  }
  if (sink)
    (*sink)(std::string("[") + tag + "] " + text);
  else
    std::fprintf(stderr, "[%s] %s\n", tag, text);
}

void TWavePort::DescribeFailure(long err, char* text, size_t size) const {
  std::snprintf(text, size, "%s", std::strerror(int(-err)));
}

// ---------------------------------------------------------------------------------
// Device list

namespace {

struct ListEntry {
  TWaveBackend* backend = nullptr;
  int index = -1;  // within the back end; −1 = its default device
  TWaveDeviceInfo info;
};

struct DeviceList {
  std::vector<ListEntry> in, out;
  ListEntry mapperIn, mapperOut;
};

std::mutex& ListMutex() {
  static std::mutex m;
  return m;
}

DeviceList BuildList() {
  DeviceList l;
  TAlsaBackend& alsa = AlsaWaveBackend();
  TWaveBackend& virt = TVirtualSoundCard::Instance().Backend();
  const char* env = std::getenv("KELVARA_AUDIO");
  const bool virtualFirst = env && std::string(env) == "virtual";
  for (int dir = 0; dir < 2; ++dir) {
    const bool output = dir == 1;
    std::vector<ListEntry>& v = output ? l.out : l.in;
    auto add = [&](TWaveBackend& b) {
      const size_t n = b.DeviceCount(output);
      for (size_t i = 0; i < n; ++i) v.push_back(ListEntry{&b, static_cast<int>(i), b.DeviceInfo(output, int(i))});
    };
    // The mapper is ALSA's "default" when ALSA knows a device other than its null
    // device; a machine without a sound card falls back to the virtual card.
    bool alsaUsable = false;
    for (size_t i = 0; i < alsa.DeviceCount(output); ++i)
      if (!alsa.IsNullDevice(output, int(i))) alsaUsable = true;
    TWaveBackend& mapper = (virtualFirst || !alsaUsable) ? virt : alsa;
    (output ? l.mapperOut : l.mapperIn) = ListEntry{&mapper, -1, mapper.DeviceInfo(output, -1)};
    if (virtualFirst) {
      add(virt);
      add(alsa);
    } else {
      add(alsa);
      add(virt);
    }
  }
  return l;
}

DeviceList& List() {
  static DeviceList* l = new DeviceList(BuildList());  // lives as long as the process
  return *l;
}

bool Resolve(bool output, uint32_t id, ListEntry& e) {
  std::lock_guard<std::mutex> g(ListMutex());
  DeviceList& l = List();
  if (id == WAVE_MAPPER) {
    e = output ? l.mapperOut : l.mapperIn;
    return true;
  }
  const auto& v = output ? l.out : l.in;
  if (id >= v.size()) return false;
  e = v[id];
  return true;
}

const char* ErrorText(MMRESULT r) {
  switch (r) {
    case MMSYSERR_NOERROR: return "The specified command was carried out.";
    case MMSYSERR_ERROR: return "Undefined external error.";
    case MMSYSERR_BADDEVICEID: return "A device ID has been used that is out of range for your system.";
    case MMSYSERR_NOTENABLED: return "The driver was not enabled.";
    case MMSYSERR_ALLOCATED:
      return "The specified device is already in use. Wait until it is free, and then try again.";
    case MMSYSERR_INVALHANDLE: return "The specified device handle is invalid.";
    case MMSYSERR_NODRIVER: return "The sound device is no longer available. It may have been unplugged.";
    case MMSYSERR_NOMEM:
      return "There is not enough memory available for this task. Quit one or more applications to increase "
             "available memory, and then try again.";
    case MMSYSERR_NOTSUPPORTED:
      return "This function is not supported. Use the Capabilities function to determine which functions and "
             "messages the driver supports.";
    case MMSYSERR_BADERRNUM: return "An error number was specified that is not defined in the system.";
    case MMSYSERR_INVALFLAG: return "An invalid flag was passed to a system function.";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was passed to a system function.";
    case MMSYSERR_HANDLEBUSY: return "Handle being used simultaneously on another thread (eg callback).";
    case WAVERR_BADFORMAT:
      return "The specified format is not supported or cannot be translated. Use the Capabilities function to "
             "determine the supported formats.";
    case WAVERR_STILLPLAYING:
      return "Cannot perform this operation while media data is still playing. Reset the device, or wait until the "
             "data is finished playing.";
    case WAVERR_UNPREPARED:
      return "The wave header was not prepared. Use the Prepare function to prepare the header, and then try again.";
    case WAVERR_SYNC:
      return "Cannot open the device without using the WAVE_ALLOWSYNC flag. Use the flag, and then try again.";
    default: return nullptr;
  }
}

MMRESULT GetErrorText(MMRESULT r, char* text, uint32_t cch) {
  if (!text || cch == 0) return MMSYSERR_INVALPARAM;
  const char* t = ErrorText(r);
  if (!t) {
    text[0] = 0;
    return MMSYSERR_BADERRNUM;
  }
  std::snprintf(text, cch, "%s", t);
  return MMSYSERR_NOERROR;
}

template <class Caps>
MMRESULT GetCaps(bool output, uintptr_t id, Caps* caps, uint32_t cb) {
  if (!caps || cb < sizeof(Caps)) return MMSYSERR_INVALPARAM;
  ListEntry e;
  if (!Resolve(output, static_cast<uint32_t>(id), e)) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof(Caps));
  caps->vDriverVersion = 0x0100;
  const TWaveDeviceInfo info = e.backend->DeviceInfo(output, e.index);  // capabilities may change
  std::snprintf(caps->szPname, sizeof(caps->szPname), "%s", info.name.c_str());
  caps->dwFormats = info.formats;
  caps->wChannels = info.channels;
  if constexpr (std::is_same_v<Caps, WAVEOUTCAPS>) caps->dwSupport = info.support;
  return MMSYSERR_NOERROR;
}

}  // namespace

// ---------------------------------------------------------------------------------
// An open device

// Headers queued at a device are chained through lpNext (which the chain leaves
// nil) and, for playback, carry in `reserved` the frame count at which their last
// frame has been heard:
//
//   head -> [heard? retire] -> ... -> cursor (first one with unwritten data) -> ... -> tail
//
// Capture fills the head header; a full header is retired at once.
static std::atomic<int> gStreamsAlive{0};  // see WaveStreamsAlive

struct TWaveStream {
  TWaveStream() { ++gStreamsAlive; }
  ~TWaveStream() { --gStreamsAlive; }
  TWaveStream(const TWaveStream&) = delete;
  TWaveStream& operator=(const TWaveStream&) = delete;

  bool output = false;
  uint32_t id = 0;
  WAVEFORMATEX fmt{};
  uint32_t align = 1;
  TWaveBackend* backend = nullptr;
  std::unique_ptr<TWavePort> port;
  uint32_t cbType = CALLBACK_NULL;
  uintptr_t callback = 0;
  uintptr_t instance = 0;

  std::mutex m;
  std::condition_variable wake;   // the I/O thread waits here
  std::condition_variable acked;  // control calls wait here
  WAVEHDR* head = nullptr;
  WAVEHDR* tail = nullptr;
  WAVEHDR* cursor = nullptr;
  size_t offset = 0;       // bytes moved of the cursor (playback) or head (capture) header
  uint64_t moved = 0;      // frames written / captured since open or the last reset
  std::atomic<uint64_t> position{0};

  // Wanted state, set by control calls; applied by the I/O thread.
  bool wantRunning = false;  // capture: started; playback: not paused
  bool wantReset = false;
  bool wantStop = false;     // capture: stop (return the partly filled header)
  bool quit = false;
  uint64_t commandSeq = 0, ackSeq = 0;

  // Applied state, I/O thread only (under m).
  bool running = false;
  bool pausedByDrop = false;
  bool ranDry = false;
  bool lost = false;
  std::atomic<bool> lostFlag{false};
  std::atomic<uint32_t> xruns{0};
  // Log lines waiting for the lock to be let go (FlushLog).
  const char* xrunLog = "";
  int xrunsToLog = 0;
  char lostLog[192] = "";
  // Why the device was lost ("device lost (snd_pcm_writei: No such device)"): written
  // once, before lostFlag is set, and read by the calls that fail because of it.
  char lostReason[160] = "";

  std::vector<WAVEHDR*> doneList;  // reserved at open: no allocation on the I/O path
  size_t doneRead = 0;
  std::thread io;
  std::thread::id ioId;
  bool finished = false;
  // Closed while the I/O thread could not be waited for (closed from its own callback,
  // or stuck in one): the thread frees the stream, and its device, when it ends.
  bool freeOnExit = false;

  void* Handle() { return this; }
  const char* Tag() const { return backend->Tag(); }

  void Notify(uint32_t msg, WAVEHDR* h) {
    if (!backend->DeliverNotice(output, msg)) return;
    switch (cbType) {
      case CALLBACK_FUNCTION:
        reinterpret_cast<TWaveCallback>(callback)(Handle(), msg, instance, reinterpret_cast<uintptr_t>(h), 0);
        break;
      case CALLBACK_WINDOW:
        reinterpret_cast<THiddenWindow*>(callback)->Post(msg, reinterpret_cast<uintptr_t>(Handle()),
                                                         reinterpret_cast<intptr_t>(h));
        break;
      case CALLBACK_THREAD:
        reinterpret_cast<TThreadMessageQueue*>(callback)->Post(msg, reinterpret_cast<uintptr_t>(Handle()),
                                                               reinterpret_cast<intptr_t>(h));
        break;
      default: break;
    }
  }

  // Takes a header off the queue front and marks it done. Lock held.
  void RetireHead(std::unique_lock<std::mutex>&) {
    WAVEHDR* h = head;
    head = h->lpNext;
    if (!head) tail = nullptr;
    if (cursor == h) cursor = head;
    h->lpNext = nullptr;
    SetHeaderFlags(h, (HeaderFlags(h) & ~WHDR_INQUEUE) | WHDR_DONE);
    doneList.push_back(h);
  }

  // Delivers the collected done notices in order, without the lock. A call made from
  // inside a callback drains the same list, so the order holds.
  void DeliverDone(std::unique_lock<std::mutex>& lk) {
    while (doneRead < doneList.size()) {
      WAVEHDR* h = doneList[doneRead++];
      if (doneRead == doneList.size()) {
        doneList.clear();  // keeps the capacity reserved at open
        doneRead = 0;
      }
      lk.unlock();
      Notify(output ? WOM_DONE : WIM_DATA, h);
      lk.lock();
    }
  }

  void ReturnAll(std::unique_lock<std::mutex>& lk) {
    if (!output && head && offset > 0) head->dwBytesRecorded = static_cast<uint32_t>(offset);
    while (head) RetireHead(lk);
    cursor = nullptr;
    offset = 0;
  }

  void Lose(std::unique_lock<std::mutex>& lk, long err) {
    if (lost) return;
    char why[128];
    port->DescribeFailure(err, why, sizeof why);
    std::snprintf(lostReason, sizeof lostReason, "device lost (%s)", why);
    std::snprintf(lostLog, sizeof lostLog, "%s, stream ended", lostReason);
    lost = true;
    lostFlag = true;
    ReturnAll(lk);
  }

  void CountXrun(const char* what) {
    ++xruns;
    xrunLog = what;
    ++xrunsToLog;
  }

  // The log lines noted under the lock are written with the lock let go: writing to
  // stderr may block, and the stream's callers must not wait for it. I/O thread.
  void FlushLog(std::unique_lock<std::mutex>& lk) {
    if (!xrunsToLog && !lostLog[0]) return;
    char text[160] = "";
    if (xrunsToLog == 1)
      std::snprintf(text, sizeof text, "%s", xrunLog);
    else if (xrunsToLog > 1)
      std::snprintf(text, sizeof text, "%s (%d times)", xrunLog, xrunsToLog);
    char lost[sizeof lostLog];
    std::memcpy(lost, lostLog, sizeof lost);
    xrunsToLog = 0;
    lostLog[0] = 0;
    lk.unlock();
    if (text[0]) WaveAudioLog(Tag(), text);
    if (lost[0]) WaveAudioLog(Tag(), lost);
    lk.lock();
  }

  // Applies the wanted state. I/O thread (or a call from one of its callbacks). Lock
  // held; may release it to deliver notices.
  void Apply(std::unique_lock<std::mutex>& lk) {
    if (commandSeq == ackSeq) return;
    const uint64_t seq = commandSeq;
    if (wantReset) {
      wantReset = false;
      wantStop = false;
      if (!lost) port->Drop();
      ReturnAll(lk);
      moved = 0;
      position = 0;
      ranDry = false;
      pausedByDrop = false;
      if (!output) running = false;
    }
    if (!output && wantStop) {
      wantStop = false;
      if (!lost) port->Drop();
      running = false;
      // The partly filled header comes back with what it holds; empty ones stay.
      if (head && offset > 0) {
        head->dwBytesRecorded = static_cast<uint32_t>(offset);
        offset = 0;
        RetireHead(lk);
      }
    }
    if (wantRunning != running && !lost) {
      if (output) {
        if (!wantRunning) {
          if (port->Pause(true) == -ENOSYS) {
            // The device cannot hold: drop what it holds and write the headers that
            // were not heard yet again from their start when restarted.
            port->Drop();
            pausedByDrop = true;
            cursor = head;
            offset = 0;
            moved = position;
          }
        } else if (pausedByDrop) {
          pausedByDrop = false;
        } else {
          port->Pause(false);
        }
      } else if (wantRunning) {
        port->Start();
      }
      running = wantRunning;
    }
    if (quit) running = false;
    DeliverDone(lk);
    ackSeq = seq > ackSeq ? seq : ackSeq;
    acked.notify_all();
  }

  void OutputStep(std::unique_lock<std::mutex>& lk) {
    // What has been heard so far retires its headers.
    if (head != cursor || moved > position) {
      lk.unlock();
      const long d = port->Delay();
      bool dry = false;
      if (d == -EPIPE || d == -ESTRPIPE) {
        port->Recover(int(d));
        dry = true;
      }
      lk.lock();
      if (commandSeq != ackSeq) return;  // a reset may have emptied the queue meanwhile
      if (d < 0 && !dry && d != -EAGAIN) {
        Lose(lk, d);
        DeliverDone(lk);
        return;
      }
      const uint64_t played = dry ? moved : moved - std::min<uint64_t>(moved, uint64_t(d < 0 ? 0 : d));
      if (played > position) position = played;
      if (dry) {
        if (cursor)
          CountXrun("underrun recovered");
        else
          ranDry = true;  // counted if more data follows: the gap was heard mid-stream
      }
      while (head && head != cursor && head->reserved <= position) RetireHead(lk);
      DeliverDone(lk);
      if (commandSeq != ackSeq) return;
    }
    if (cursor) {
      if (ranDry) {
        ranDry = false;
        CountXrun("underrun recovered");
      }
      WAVEHDR* h = cursor;
      const size_t len = h->dwBufferLength / align * align;
      const long frames = static_cast<long>(std::min<size_t>((len - std::min(len, offset)) / align,
                                                             size_t(port->PeriodFrames())));
      if (frames <= 0) {
        h->reserved = moved;
        cursor = h->lpNext;
        offset = 0;
        return;
      }
      char* src = h->lpData + offset;
      lk.unlock();
      const long n = port->Transfer(src, frames, 10);
      lk.lock();
      if (n == -EPIPE || n == -ESTRPIPE) {
        lk.unlock();
        port->Recover(int(n));
        lk.lock();
        CountXrun("underrun recovered");
        return;
      }
      if (n < 0 && n != -EAGAIN) {
        Lose(lk, n);
        DeliverDone(lk);
        return;
      }
      // Frames written count even when a command came meanwhile: they are in the
      // device (a reset, applied next, drops them).
      if (n <= 0 || cursor != h) return;
      moved += uint64_t(n);
      offset += size_t(n) * align;
      if (offset + align > len) {
        h->reserved = moved;
        cursor = h->lpNext;
        offset = 0;
      }
    } else if (head) {
      // Only play-out is left: make sure the device plays what it holds.
      lk.unlock();
      port->Start();
      port->IdleWait(5);
      lk.lock();
    } else {
      wake.wait_for(lk, std::chrono::milliseconds(20));
    }
  }

  void InputStep(std::unique_lock<std::mutex>& lk) {
    WAVEHDR* h = head;
    char* dst;
    long frames;
    const long period = port->PeriodFrames();
    size_t cap = 0;
    if (h) {
      cap = h->dwBufferLength / align * align;
      if (cap == 0) {
        h->dwBytesRecorded = 0;
        RetireHead(lk);
        DeliverDone(lk);
        return;
      }
      dst = h->lpData + offset;
      frames = static_cast<long>(std::min<size_t>((cap - offset) / align, size_t(period)));
    } else {
      // No buffer: leave the audio in the device, whose own buffer bridges a late
      // buffer; a device that waits too long overruns, and that is counted.
      wake.wait_for(lk, std::chrono::milliseconds(20));
      return;
    }
    lk.unlock();
    const long n = port->Transfer(dst, frames, 20);
    lk.lock();
    if (n == -EPIPE || n == -ESTRPIPE) {
      lk.unlock();
      port->Recover(int(n));
      port->Start();
      lk.lock();
      CountXrun("overrun recovered");
      return;
    }
    if (n < 0 && n != -EAGAIN) {
      Lose(lk, n);
      DeliverDone(lk);
      return;
    }
    if (n <= 0) return;
    moved += uint64_t(n);
    position = moved;
    if (h == head) {
      offset += size_t(n) * align;
      if (offset + align > cap) {
        h->dwBytesRecorded = static_cast<uint32_t>(offset);
        offset = 0;
        RetireHead(lk);
        DeliverDone(lk);
      }
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      Apply(lk);
      if (quit) break;
      if (lost || !running) {
        wake.wait_for(lk, std::chrono::milliseconds(50));
        continue;
      }
      if (output)
        OutputStep(lk);
      else
        InputStep(lk);
      FlushLog(lk);
    }
    FlushLog(lk);
    if (!lost) port->Drop();
    finished = true;
    acked.notify_all();
    const bool freeMe = freeOnExit;
    lk.unlock();
    if (freeMe) {
      port.reset();
      delete this;  // nothing of the stream is touched after this
    }
  }

  // Sets a wanted state and waits (with a time-out) until the I/O thread applied it.
  // Called on the I/O thread itself (from a callback), it applies it at once.
  template <class F>
  MMRESULT Command(F&& change) {
    std::unique_lock<std::mutex> lk(m);
    change();
    const uint64_t seq = ++commandSeq;
    if (std::this_thread::get_id() == ioId) {
      Apply(lk);
      return MMSYSERR_NOERROR;
    }
    wake.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const bool main = IsMainThread();
    while (ackSeq < seq && !finished) {
      if (std::chrono::steady_clock::now() >= deadline)
        return Fail(MMSYSERR_ERROR, "the device's I/O thread did not answer within 3 s");
      if (main) {
        // The I/O thread may be inside a callback that waits for the main thread.
        lk.unlock();
        ProcessSynchronize();
        lk.lock();
        acked.wait_for(lk, std::chrono::milliseconds(2));
      } else {
        acked.wait_for(lk, std::chrono::milliseconds(20));
      }
    }
    return MMSYSERR_NOERROR;
  }
};

struct TWaveInDevice : TWaveStream {};
struct TWaveOutDevice : TWaveStream {};

namespace {

std::mutex& HandlesMutex() {
  static std::mutex m;
  return m;
}
std::set<const void*>& Handles() {
  static std::set<const void*>* s = new std::set<const void*>;
  return *s;
}
bool Valid(const void* h) {
  std::lock_guard<std::mutex> g(HandlesMutex());
  return h && Handles().count(h) > 0;
}

MMRESULT Fault(TWaveStream* s, const char* call) {
  const MMRESULT r = s->backend->InjectedFault(s->output, call);
  return r ? Fail(r, "fault injected by the %s back end", s->backend->Tag()) : r;
}

MMRESULT NotOpen() { return Fail(MMSYSERR_INVALHANDLE, "not an open device"); }
// A stream call on a lost device; lostFlag was read set, so lostReason is written.
MMRESULT Lost(const TWaveStream* s) { return Fail(MMSYSERR_NODRIVER, "%s", s->lostReason); }
MMRESULT BadHeader() { return Fail(MMSYSERR_INVALPARAM, "no header, no data, or a header record too small"); }

template <class Device>
MMRESULT OpenDevice(bool output, Device** ph, uint32_t id, const WAVEFORMATEX* f, uintptr_t cb, uintptr_t inst,
                    uint32_t flags) {
  ListEntry e;
  if (!Resolve(output, id, e))
    return Fail(MMSYSERR_BADDEVICEID, "no %s device %u", output ? "output" : "input", unsigned(id));
  if (!f) return Fail(MMSYSERR_INVALPARAM, "no format");
  const bool query = flags & WAVE_FORMAT_QUERY;
  if (!query) {
    if (MMRESULT r = e.backend->InjectedFault(output, output ? "waveOutOpen" : "waveInOpen"))
      return Fail(r, "fault injected by the %s back end", e.backend->Tag());
  }
  const uint32_t cbType = flags & CALLBACK_TYPEMASK;
  if (cbType != CALLBACK_NULL && cbType != CALLBACK_WINDOW && cbType != CALLBACK_THREAD &&
      cbType != CALLBACK_FUNCTION)
    return Fail(MMSYSERR_INVALFLAG, "unknown callback type 0x%x", unsigned(cbType));
  if (cbType != CALLBACK_NULL && cb == 0 && !query) return Fail(MMSYSERR_INVALPARAM, "no callback target");
  if (f->wFormatTag != WAVE_FORMAT_PCM || f->nBlockAlign == 0 || f->nChannels == 0 || f->nSamplesPerSec == 0 ||
      (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8)
    return Fail(WAVERR_BADFORMAT,
                "the devices take 8- or 16-bit PCM (format tag %u, %u channels, %u Hz, %u bits, block %u bytes)",
                unsigned(f->wFormatTag), unsigned(f->nChannels), unsigned(f->nSamplesPerSec),
                unsigned(f->wBitsPerSample), unsigned(f->nBlockAlign));
  std::unique_ptr<TWavePort> port;
  tNote[0] = 0;
  MMRESULT r = e.backend->Open(output, e.index, *f, query, port);
  if (r != MMSYSERR_NOERROR && !tNote[0])
    Fail(r, "the %s back end did not open the device (%u Hz, %u channels, %u bits)", e.backend->Tag(),
         unsigned(f->nSamplesPerSec), unsigned(f->nChannels), unsigned(f->wBitsPerSample));
  if (query || r != MMSYSERR_NOERROR) return r;
  if (!ph) return Fail(MMSYSERR_INVALPARAM, "no handle pointer");
  auto* s = new (std::nothrow) Device;
  if (!s) return Fail(MMSYSERR_NOMEM, "no memory for the device record");
  s->output = output;
  s->id = id;
  s->fmt = *f;
  s->fmt.cbSize = 0;
  s->align = f->nBlockAlign;
  s->backend = e.backend;
  s->port = std::move(port);
  s->cbType = cbType;
  s->callback = cb;
  s->instance = inst;
  s->wantRunning = output;  // playback runs until paused; capture waits for start
  s->running = output;
  try {
    s->doneList.reserve(8192);
    s->io = std::thread([s] { s->Run(); });
    s->ioId = s->io.get_id();
  } catch (...) {
    s->port.reset();
    delete s;
    return Fail(MMSYSERR_NOMEM, "the device's I/O thread could not be started");
  }
  {
    std::lock_guard<std::mutex> g(HandlesMutex());
    Handles().insert(s);
  }
  *ph = s;
  s->Notify(output ? WOM_OPEN : WIM_OPEN, nullptr);
  return MMSYSERR_NOERROR;
}

MMRESULT CloseDevice(TWaveStream* s) {
  if (!Valid(s)) return NotOpen();
  {
    std::lock_guard<std::mutex> g(s->m);
    if (s->head) return Fail(WAVERR_STILLPLAYING, "headers are still queued");
  }
  if (MMRESULT r = Fault(s, s->output ? "waveOutClose" : "waveInClose")) return r;
  {
    std::lock_guard<std::mutex> g(HandlesMutex());
    Handles().erase(s);
  }
  const bool self = std::this_thread::get_id() == s->ioId;
  const bool output = s->output;
  const uint32_t cbType = s->cbType;
  const uintptr_t cb = s->callback, inst = s->instance;
  TWaveBackend* backend = s->backend;
  void* handle = s;
  bool ended;
  {
    std::unique_lock<std::mutex> lk(s->m);
    s->quit = true;
    ++s->commandSeq;
    s->wake.notify_all();
    if (!self) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!s->finished && std::chrono::steady_clock::now() < deadline) {
        if (IsMainThread()) {
          lk.unlock();
          ProcessSynchronize();
          lk.lock();
        }
        s->acked.wait_for(lk, std::chrono::milliseconds(2));
      }
    }
    ended = s->finished;
    if (!ended) {
      // Closed from its own callback, or the I/O thread is stuck in one: it ends by
      // itself and frees the record then (decided under the lock it reads it with).
      s->freeOnExit = true;
      s->io.detach();
    }
  }
  if (ended) {
    s->io.join();
    s->port.reset();
    delete s;
  }
  if (backend->DeliverNotice(output, output ? WOM_CLOSE : WIM_CLOSE)) {
    const uint32_t msg = output ? WOM_CLOSE : WIM_CLOSE;
    if (cbType == CALLBACK_FUNCTION)
      reinterpret_cast<TWaveCallback>(cb)(handle, msg, inst, 0, 0);
    else if (cbType == CALLBACK_WINDOW)
      reinterpret_cast<THiddenWindow*>(cb)->Post(msg, reinterpret_cast<uintptr_t>(handle), 0);
    else if (cbType == CALLBACK_THREAD)
      reinterpret_cast<TThreadMessageQueue*>(cb)->Post(msg, reinterpret_cast<uintptr_t>(handle), 0);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT Prepare(TWaveStream* s, WAVEHDR* h, uint32_t cb) {
  if (!Valid(s)) return NotOpen();
  if (!h || cb < sizeof(WAVEHDR) || !h->lpData) return BadHeader();
  if (MMRESULT r = Fault(s, s->output ? "waveOutPrepareHeader" : "waveInPrepareHeader")) return r;
  SetHeaderFlags(h, HeaderFlags(h) | WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(TWaveStream* s, WAVEHDR* h, uint32_t cb) {
  if (!Valid(s)) return NotOpen();
  if (!h || cb < sizeof(WAVEHDR)) return BadHeader();
  if (HeaderFlags(h) & WHDR_INQUEUE) return Fail(WAVERR_STILLPLAYING, "the header is queued");
  if (MMRESULT r = Fault(s, s->output ? "waveOutUnprepareHeader" : "waveInUnprepareHeader")) return r;
  SetHeaderFlags(h, HeaderFlags(h) & ~WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT Queue(TWaveStream* s, WAVEHDR* h, uint32_t cb) {
  if (!Valid(s)) return NotOpen();
  if (!h || cb < sizeof(WAVEHDR) || !h->lpData) return BadHeader();
  const uint32_t flags = HeaderFlags(h);
  if (!(flags & WHDR_PREPARED)) return Fail(WAVERR_UNPREPARED, "the header is not prepared");
  if (flags & WHDR_INQUEUE) return Fail(WAVERR_STILLPLAYING, "the header is queued already");
  if (s->lostFlag) return Lost(s);
  if (MMRESULT r = Fault(s, s->output ? "waveOutWrite" : "waveInAddBuffer")) return r;
  std::lock_guard<std::mutex> g(s->m);
  if (s->lost) return Lost(s);
  if (!s->output) h->dwBytesRecorded = 0;
  h->lpNext = nullptr;
  h->reserved = 0;
  SetHeaderFlags(h, (flags & ~WHDR_DONE) | WHDR_INQUEUE);
  if (s->tail)
    s->tail->lpNext = h;
  else
    s->head = h;
  s->tail = h;
  if (!s->cursor) s->cursor = h;
  s->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT Position(TWaveStream* s, MMTIME* t, uint32_t cb) {
  if (!Valid(s)) return NotOpen();
  if (!t || cb < sizeof(MMTIME)) return Fail(MMSYSERR_INVALPARAM, "no time record, or one too small");
  if (s->lostFlag) return Lost(s);
  if (MMRESULT r = Fault(s, s->output ? "waveOutGetPosition" : "waveInGetPosition")) return r;
  const uint64_t frames = s->position;
  switch (t->wType) {
    case TIME_SAMPLES: t->u.sample = static_cast<uint32_t>(frames); break;
    case TIME_MS: t->u.ms = static_cast<uint32_t>(frames * 1000 / s->fmt.nSamplesPerSec); break;
    default:
      t->wType = TIME_BYTES;
      t->u.cb = static_cast<uint32_t>(frames * s->align);
      break;
  }
  return MMSYSERR_NOERROR;
}

// Start/stop/pause/restart/reset share the pattern: check, fault, command.
template <class F>
MMRESULT ControlStep(TWaveStream* s, const char* call, bool failWhenLost, F&& change) {
  if (!Valid(s)) return NotOpen();
  if (failWhenLost && s->lostFlag) return Lost(s);
  if (MMRESULT r = Fault(s, call)) return r;
  return s->Command(std::forward<F>(change));
}
template <class F>
MMRESULT Control(TWaveStream* s, const char* call, bool failWhenLost, F&& change) {
  return Record(call, ControlStep(s, call, failWhenLost, std::forward<F>(change)));
}

MMRESULT GetID(TWaveStream* s, uint32_t* id) {
  if (!Valid(s)) return NotOpen();
  if (!id) return Fail(MMSYSERR_INVALPARAM, "no id pointer");
  *id = s->id;
  return MMSYSERR_NOERROR;
}

}  // namespace

// --- input ---
//
// Every call that returns a result goes through Record, which keeps this thread's
// WaveLastErrorDetail; the queries of the device list and of error texts leave it
// alone (a driver asks for them between a failure and its report).

uint32_t waveInGetNumDevs() {
  std::lock_guard<std::mutex> g(ListMutex());
  return static_cast<uint32_t>(List().in.size());
}
MMRESULT waveInGetDevCaps(uintptr_t id, WAVEINCAPS* c, uint32_t cb) { return GetCaps(false, id, c, cb); }
MMRESULT waveInGetErrorText(MMRESULT r, char* t, uint32_t cch) { return GetErrorText(r, t, cch); }
MMRESULT waveInOpen(HWAVEIN* ph, uint32_t id, const WAVEFORMATEX* f, uintptr_t cb, uintptr_t inst, uint32_t flags) {
  return Record("waveInOpen", OpenDevice<TWaveInDevice>(false, ph, id, f, cb, inst, flags));
}
MMRESULT waveInClose(HWAVEIN h) { return Record("waveInClose", CloseDevice(h)); }
MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* w, uint32_t cb) {
  return Record("waveInPrepareHeader", Prepare(h, w, cb));
}
MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* w, uint32_t cb) {
  return Record("waveInUnprepareHeader", Unprepare(h, w, cb));
}
MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* w, uint32_t cb) { return Record("waveInAddBuffer", Queue(h, w, cb)); }
MMRESULT waveInStart(HWAVEIN h) {
  return Control(h, "waveInStart", true, [h] { h->wantRunning = true; });
}
MMRESULT waveInStop(HWAVEIN h) {
  return Control(h, "waveInStop", false, [h] {
    h->wantRunning = false;
    h->wantStop = true;
  });
}
MMRESULT waveInReset(HWAVEIN h) {
  return Control(h, "waveInReset", false, [h] {
    h->wantRunning = false;
    h->wantReset = true;
  });
}
MMRESULT waveInGetPosition(HWAVEIN h, MMTIME* t, uint32_t cb) {
  return Record("waveInGetPosition", Position(h, t, cb));
}
MMRESULT waveInGetID(HWAVEIN h, uint32_t* id) { return Record("waveInGetID", GetID(h, id)); }
uint32_t waveInGetXrunCount(HWAVEIN h) { return Valid(h) ? h->xruns.load() : 0; }

// --- output ---

uint32_t waveOutGetNumDevs() {
  std::lock_guard<std::mutex> g(ListMutex());
  return static_cast<uint32_t>(List().out.size());
}
MMRESULT waveOutGetDevCaps(uintptr_t id, WAVEOUTCAPS* c, uint32_t cb) { return GetCaps(true, id, c, cb); }
MMRESULT waveOutGetErrorText(MMRESULT r, char* t, uint32_t cch) { return GetErrorText(r, t, cch); }
MMRESULT waveOutOpen(HWAVEOUT* ph, uint32_t id, const WAVEFORMATEX* f, uintptr_t cb, uintptr_t inst,
                     uint32_t flags) {
  return Record("waveOutOpen", OpenDevice<TWaveOutDevice>(true, ph, id, f, cb, inst, flags));
}
MMRESULT waveOutClose(HWAVEOUT h) { return Record("waveOutClose", CloseDevice(h)); }
MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* w, uint32_t cb) {
  return Record("waveOutPrepareHeader", Prepare(h, w, cb));
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* w, uint32_t cb) {
  return Record("waveOutUnprepareHeader", Unprepare(h, w, cb));
}
MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* w, uint32_t cb) { return Record("waveOutWrite", Queue(h, w, cb)); }
MMRESULT waveOutPause(HWAVEOUT h) {
  return Control(h, "waveOutPause", true, [h] { h->wantRunning = false; });
}
MMRESULT waveOutRestart(HWAVEOUT h) {
  return Control(h, "waveOutRestart", true, [h] { h->wantRunning = true; });
}
MMRESULT waveOutReset(HWAVEOUT h) {
  return Control(h, "waveOutReset", false, [h] { h->wantReset = true; });
}
MMRESULT waveOutGetPosition(HWAVEOUT h, MMTIME* t, uint32_t cb) {
  return Record("waveOutGetPosition", Position(h, t, cb));
}
MMRESULT waveOutGetID(HWAVEOUT h, uint32_t* id) { return Record("waveOutGetID", GetID(h, id)); }
uint32_t waveOutGetXrunCount(HWAVEOUT h) { return Valid(h) ? h->xruns.load() : 0; }

int WaveStreamsAlive() { return gStreamsAlive.load(); }

void WaveAudioRescan() {
  std::lock_guard<std::mutex> g(ListMutex());
  AlsaWaveBackend().Rescan();
  List() = BuildList();
}

std::string WaveDeviceBackend(bool output, uint32_t id) {
  ListEntry e;
  if (!Resolve(output, id, e)) return {};
  return e.backend->Tag();
}

}  // namespace kelvara::platform
