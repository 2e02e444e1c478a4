#pragma once
// Small chain elements for tests: a memory source, a collecting sink, and an element
// that records every notification it receives into a shared journal.

#include <mutex>
#include <string>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMDSPComponent.h"
#include "platform/MessageBox.h"

namespace kelvara::test {

// Answers pulls from a byte vector; more stays true until the last byte is out.
class MemorySource : public TMMDSPComponent {
public:
  explicit MemorySource(std::vector<uint8_t> data = {}) : data_(std::move(data)) {}
  void SetData(std::vector<uint8_t> d) { data_ = std::move(d); pos_ = 0; }
  void Rewind() { pos_ = 0; }
  size_t Position() const { return pos_; }
  void BufferLoad(PWaveHdr h, bool& more) override;

protected:
  bool PublishesInput() const override { return false; }

private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// Collects pushed bytes and the size of every push.
class CollectingSink : public TMMDSPComponent {
public:
  void BufferReady(PWaveHdr h) override;
  std::vector<uint8_t> Bytes() const;
  std::vector<uint32_t> Pushes() const;
  void Clear();

protected:
  bool PublishesOutput() const override { return false; }

private:
  mutable std::mutex m_;
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> pushes_;
};

// A plain element that writes "<name>.<Notification>" into a journal.
class RecordingElement : public TMMDSPComponent {
public:
  RecordingElement(std::string name, std::vector<std::string>* journal) : name_(std::move(name)), journal_(journal) {}
  void NotifyOpened() override { Log("Opened"); TMMDSPComponent::NotifyOpened(); }
  void NotifyClosed() override { Log("Closed"); TMMDSPComponent::NotifyClosed(); }
  void NotifyStarted() override { Log("Started"); TMMDSPComponent::NotifyStarted(); }
  void NotifyPaused() override { Log("Paused"); TMMDSPComponent::NotifyPaused(); }
  void NotifyRestarted() override { Log("Restarted"); TMMDSPComponent::NotifyRestarted(); }
  void NotifyStopped() override { Log("Stopped"); TMMDSPComponent::NotifyStopped(); }
  void NotifyReset() override { Log("Reset"); TMMDSPComponent::NotifyReset(); }

private:
  void Log(const char* what) { journal_->push_back(name_ + "." + what); }
  std::string name_;
  std::vector<std::string>* journal_;
};

// Captures message boxes for the lifetime of the object.
class MessageBoxCapture {
public:
  MessageBoxCapture();
  ~MessageBoxCapture();
  std::vector<std::string> Texts() const;

private:
  mutable std::mutex m_;
  std::vector<std::string> texts_;
  platform::TMessageBoxHandler previous_;
};

// count bytes of a repeating ramp 0, 1, …, 250, 0, … (never all zero, easy to check).
std::vector<uint8_t> RampBytes(size_t count);

}  // namespace kelvara::test
