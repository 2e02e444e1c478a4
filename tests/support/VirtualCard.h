#pragma once
// Helpers for tests of the sound card layer and the devices: the virtual card's
// place in the wave device list, a scope that resets the card around a test, a
// recorder of the application's exception handler, and a collector of wave notices
// for every notice target (callback function, hidden window, thread queue).

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/VirtualSoundCard.h"
#include "platform/WaveAudio.h"

namespace kelvara::test {

// The list index of a device whose product name is name; −2 when there is none.
int FindWaveDevice(bool output, const std::string& name);
int VirtualOutId();
int VirtualInId();

// Resets the virtual card (and sets its speed) now and again when the scope ends.
class VirtualCardScope {
public:
  explicit VirtualCardScope(bool realTime = false);
  ~VirtualCardScope();
  platform::TVirtualSoundCard& card;
};

// Records what reaches the application's exception handler.
class ExceptionCapture {
public:
  ExceptionCapture();
  ~ExceptionCapture();
  std::vector<std::string> Texts() const;
  size_t Count() const;

private:
  mutable std::mutex m_;
  std::vector<std::string> texts_;
  platform::TExceptionHandler previous_;
};

// Collects the notices of one device, for one of the three notice targets.
class NoticeSink {
public:
  explicit NoticeSink(uint32_t callbackType);
  ~NoticeSink();
  uint32_t Flags() const { return type_; }
  uintptr_t Callback() const;
  uintptr_t Instance() const { return reinterpret_cast<uintptr_t>(this); }
  // Waits (running the main loop for window notices) until n notices of msg came.
  bool WaitFor(uint32_t msg, size_t n, int timeoutMs = 5000);
  size_t Count(uint32_t msg) const;
  std::vector<WAVEHDR*> Headers(uint32_t msg) const;
  std::vector<std::thread::id> Threads() const;

private:
  static void Proc(void* h, uint32_t msg, uintptr_t inst, uintptr_t p1, uintptr_t p2);
  void Add(uint32_t msg, WAVEHDR* h);
  uint32_t type_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<uint32_t, WAVEHDR*>> list_;
  std::vector<std::thread::id> threads_;
  std::unique_ptr<platform::THiddenWindow> window_;
  platform::TThreadMessageQueue queue_;
  platform::TEvent quit_;
  std::thread thread_;
};

}  // namespace kelvara::test
