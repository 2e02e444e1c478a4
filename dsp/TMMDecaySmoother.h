#pragma once
// The smoothing rule shared by the spectrum analyzer (one value per bin) and the level
// meter (one value): a step-up hold that falls by a factor per block, an exponential
// average, or a uniform moving average over up to 32 blocks.
//
// Storage is sized once (Allocate) for the largest count the owner will ever use, so
// that Apply allocates nothing. Thread contract: one thread at a time (the thread that
// analyses blocks); settings are changed by the owner between blocks.

#include <cstdint>
#include <vector>

namespace kelvara {

enum TMMDecayMode { dmNone, dmStepUp, dmExponential, dmUniform };

// 0.0001 square-rooted `decay` times (0.01 for 1, 0.1 for 2, 0.866 for 6).
double DecayFactor(int decay);

class TMMDecaySmoother {
public:
  static constexpr int kMaxSlots = 32;

  // Storage for `values` values and up to kMaxSlots uniform slots (fewer when the
  // memory is refused, but at least one). Clears the state.
  void Allocate(int values);
  int Capacity() const { return capacity_; }
  int SlotsAllocated() const { return slotsAllocated_; }

  TMMDecayMode Mode() const { return mode_; }
  // A different mode clears the state.
  void SetMode(TMMDecayMode m);
  int Decay() const { return decay_; }
  // Clamped to 1 .. 16. A value different from the current one recomputes the factor
  // and the uniform slot count (2 * decay - 2, clamped to 1 .. 32 and to the slots
  // allocated) and, in dmUniform, clears the state. A new smoother has decay 1 with
  // the factor 0.0001 and one uniform slot.
  void SetDecay(int v);
  double Factor() const { return factor_; }
  int SlotsUsed() const { return slotsUsed_; }

  void Clear();
  // Once per analysed block, before the values of that block are applied.
  void BeginBlock();
  // Smooths value m of index k (k < Capacity) and returns what is shown.
  int32_t Apply(int k, int32_t m);

private:
  TMMDecayMode mode_ = dmNone;
  int decay_ = 1;
  double factor_ = 0.0001;
  int slotsUsed_ = 1;
  int slotsAllocated_ = 0;
  int capacity_ = 0;
  int ringPos_ = 0;
  int ringCount_ = 0;
  std::vector<float> state_;
  std::vector<int32_t> sum_;
  std::vector<int32_t> ring_;   // slotsAllocated_ rows of capacity_ values
};

}  // namespace kelvara
