#pragma once
// Everything the virtual sound card's output plays, as 16-bit stereo samples, for the
// lifetime of the object. Header-only.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/VirtualSoundCard.h"

namespace kelvara::test {

class OutputTap {
public:
  OutputTap() {
    platform::TVirtualSoundCard::Instance().SetOutputTap([this](const void* src, size_t frames, uint64_t, int64_t) {
      std::lock_guard<std::mutex> g(m_);
      const auto* p = static_cast<const int16_t*>(src);
      samples_.insert(samples_.end(), p, p + frames * 2);
    });
  }
  ~OutputTap() { platform::TVirtualSoundCard::Instance().SetOutputTap(nullptr); }
  OutputTap(const OutputTap&) = delete;
  OutputTap& operator=(const OutputTap&) = delete;

  // Interleaved left and right.
  std::vector<int16_t> Samples() const {
    std::lock_guard<std::mutex> g(m_);
    return samples_;
  }
  std::vector<int16_t> Left() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<int16_t> left(samples_.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = samples_[2 * i];
    return left;
  }
  size_t Frames() const {
    std::lock_guard<std::mutex> g(m_);
    return samples_.size() / 2;
  }

private:
  mutable std::mutex m_;
  std::vector<int16_t> samples_;
};

}  // namespace kelvara::test
