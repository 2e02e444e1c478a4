/*
 * Prepares a connector for hand-driven tests, then opens and starts it, running the platform loop
 * until it reports running or ten seconds pass.
 */
#include "support/ConnectorByHand.h"

#include <chrono>

#include "platform/Dispatcher.h"

namespace kelvara::test {

void PrepareByHand(TMMConnector& c, const WAVEFORMATEX& f, int storeBytes) {
  c.SetWaveFormat(&f);
  c.SetBufferSize(storeBytes);
  c.SetSynchronize(false);
  c.SetAutoTrigger(false);
}

bool StartByHand(TMMConnector& c) {
  c.NotifyOpened();
  c.NotifyStarted();
  return platform::RunLoopUntil([&] { return c.Running(); }, std::chrono::seconds(10));
}

}  // namespace kelvara::test
