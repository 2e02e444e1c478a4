/*
 * Holds at most one registration with the shared tick. SetSuspended calls SuspendTick or
 * ResumeTick only when the state actually changes, which turns the tick's counted suspensions into
 * on/off.
 */
#include "dsp/TMMDisplayTick.h"

#include <utility>

namespace kelvara {

bool TMMDisplayTick::Start(std::function<void()> callback, bool suspended) {
  if (reg_) return true;
  reg_ = RegisterTick(kSharedTickMs, suspended, [cb = std::move(callback)](TTickRegistration*, void*) { cb(); }, this);
  if (!reg_) return false;
  suspended_ = suspended;
  return true;
}

void TMMDisplayTick::Stop() {
  if (!reg_) return;
  UnregisterTick(reg_);
  reg_ = nullptr;
  suspended_ = false;
}

void TMMDisplayTick::SetSuspended(bool v) {
  if (!reg_ || v == suspended_) return;
  if (v)
    SuspendTick(reg_);
  else
    ResumeTick(reg_);
  suspended_ = v;
}

}  // namespace kelvara
