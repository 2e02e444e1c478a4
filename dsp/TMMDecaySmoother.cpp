/*
 * Smooths a series of integer values per index: a step-up hold that decays by a factor each Apply,
 * an exponential average, or a moving average over a ring of slots. Allocate sizes every store up
 * front. In dmUniform mode, BeginBlock advances the ring once per block before that block's Apply
 * calls.
 */
#include "dsp/TMMDecaySmoother.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kelvara {

double DecayFactor(int decay) {
  double f = 0.0001;
  // For example, decay 3 gives sqrt(0.1), about 0.316.
  for (int i = 0; i < decay; ++i) f = std::sqrt(f);
  return f;
}

void TMMDecaySmoother::Allocate(int values) {
  values = std::max(values, 1);
  state_.assign(values, 0.0f);
  sum_.assign(values, 0);
  // As many uniform slots as the memory allows, at least one.
  ring_.clear();
  slotsAllocated_ = 0;
  // Tries 32, 16, 8, 4, 2 and then 1 slot, and rethrows only when even one slot is refused.
  for (int slots = kMaxSlots; slots >= 1; slots /= 2) {
    try {
      ring_.assign(static_cast<size_t>(slots) * values, 0);
      slotsAllocated_ = slots;
      break;
    } catch (const std::bad_alloc&) {
      if (slots == 1) throw;
    }
  }
  capacity_ = values;
  slotsUsed_ = std::min(slotsUsed_, slotsAllocated_);
  Clear();
}

void TMMDecaySmoother::SetMode(TMMDecayMode m) {
  if (m == mode_) return;
  mode_ = m;
  Clear();
}

void TMMDecaySmoother::SetDecay(int v) {
  v = std::clamp(v, 1, 16);
  if (v == decay_) return;
  decay_ = v;
  factor_ = DecayFactor(v);
  // For example, decay 5 gives 8 slots, decay 16 gives 30, and decay 1 gives 0, which is raised to
  // 1.
  slotsUsed_ = std::clamp(2 * v - 2, 1, std::max(slotsAllocated_, 1));
  if (mode_ == dmUniform) Clear();
}

void TMMDecaySmoother::Clear() {
  std::fill(state_.begin(), state_.end(), 0.0f);
  std::fill(sum_.begin(), sum_.end(), 0);
  std::fill(ring_.begin(), ring_.end(), 0);
  ringPos_ = 0;
  ringCount_ = 0;
}

void TMMDecaySmoother::BeginBlock() {
  if (mode_ != dmUniform || slotsAllocated_ == 0) return;
  ringPos_ = (ringPos_ + 1) % slotsUsed_;
  if (ringCount_ < slotsUsed_) ++ringCount_;
}

int32_t TMMDecaySmoother::Apply(int k, int32_t m) {
  switch (mode_) {
    case dmNone:
      return m;
    case dmStepUp: {
      float& s = state_[k];
      s = static_cast<float>(s * factor_);
      // With factor 0.1, a peak of 1000 followed by zeros shows 1000, then 100, then 10.
      if (static_cast<float>(m) >= s) {
        s = static_cast<float>(m);
        return m;
      }
      return static_cast<int32_t>(s);
    }
    case dmExponential: {
      float& s = state_[k];
      s = static_cast<float>(s * factor_ + (1.0 - factor_) * m);
      return static_cast<int32_t>(std::floor(s));
    }
    case dmUniform: {
      if (ringCount_ == 0) return m;  // no block begun yet
      // The slot at ringPos_ holds the value from slotsUsed_ blocks ago, or 0 while the ring is
      // filling. For example, with 3 slots and inputs 30, 60, 90, 0 the results are 30, 45, 60,
      // 50.
      int32_t& slot = ring_[static_cast<size_t>(ringPos_) * capacity_ + k];
      sum_[k] += m - slot;
      slot = m;
      return sum_[k] / ringCount_;
    }
  }
  return m;
}

}  // namespace kelvara
