/*
 * Supplies test chain elements. MemorySource answers pulls from a byte vector by advancing a read
 * position. CollectingSink appends every pushed block and its size under a mutex, and hands copies
 * to the test. MessageBoxCapture installs a recording handler for its lifetime and restores the
 * one it replaced. RampBytes makes a check pattern.
 */
#include "support/ChainFixtures.h"

#include <algorithm>
#include <cstring>

namespace kelvara::test {

void MemorySource::BufferLoad(PWaveHdr h, bool& more) {
  // The base class handles the header first; then up to dwBufferLength bytes are copied from the
  // current position.
  TMMDSPComponent::BufferLoad(h, more);
  // For example, with 10 bytes left and a 4000-byte buffer, n = 10, dwBytesRecorded = 10 and more
  // turns false; once the data is used up, n = 0 and an empty header is returned.
  const size_t n = std::min<size_t>(h->dwBufferLength, data_.size() - pos_);
  if (n > 0) std::memcpy(h->lpData, data_.data() + pos_, n);
  pos_ += n;
  h->dwBytesRecorded = static_cast<uint32_t>(n);
  more = pos_ < data_.size();
}

void CollectingSink::BufferReady(PWaveHdr h) {
  {
    // The lock pairs with the one in Bytes, Pushes and Clear, so readers only ever see whole
    // pushes.
    std::lock_guard<std::mutex> g(m_);
    bytes_.insert(bytes_.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    pushes_.push_back(h->dwBytesRecorded);
  }
  TMMDSPComponent::BufferReady(h);
}

std::vector<uint8_t> CollectingSink::Bytes() const {
  std::lock_guard<std::mutex> g(m_);
  return bytes_;
}

std::vector<uint32_t> CollectingSink::Pushes() const {
  std::lock_guard<std::mutex> g(m_);
  return pushes_;
}

void CollectingSink::Clear() {
  std::lock_guard<std::mutex> g(m_);
  bytes_.clear();
  pushes_.clear();
}

MessageBoxCapture::MessageBoxCapture() {
  previous_ = platform::SetMessageBoxHandler(
      [this](const std::string& text, const std::string&, platform::TMsgDlgType, platform::TMsgDlgButtons b) {
        std::lock_guard<std::mutex> g(m_);
        texts_.push_back(text);
        return b == platform::mbYesNo ? platform::mrYes : platform::mrOk;
      });
}

// Puts back the handler that was active before construction.
MessageBoxCapture::~MessageBoxCapture() { platform::SetMessageBoxHandler(previous_); }

std::vector<std::string> MessageBoxCapture::Texts() const {
  std::lock_guard<std::mutex> g(m_);
  return texts_;
}

std::vector<uint8_t> RampBytes(size_t count) {
  std::vector<uint8_t> v(count);
  // The modulus of 251 makes the pattern repeat every 251 bytes, so it does not line up with
  // power-of-two buffer sizes.
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

}  // namespace kelvara::test
