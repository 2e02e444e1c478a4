// The main window's duplex chain started again after a start the sound card refused:
// the stop a device deferred while it shut the refused start down must not stop the
// chain that runs afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/TMainChain.h"
#include "platform/Dispatcher.h"
#include "support/VirtualCard.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// Waits without running the main loop (so that nothing posted to it is handled yet).
bool WaitUnpumped(const std::function<bool()>& pred) {
  for (int i = 0; i < 10000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
  return pred();
}

TEST(TMainChainRestart, ADuplexStartTheInputRefusedPlaysWhenStartedAgain) {
  test::VirtualCardScope scope(false);
  scope.card.SetInputGenerator([](void* dst, size_t frames, uint64_t, int64_t) { std::memset(dst, 0, frames * 4); });
  TMainChain chain;
  chain.MMWaveIn1.SetDeviceID(test::VirtualInId());
  chain.MMWaveOut1.SetDeviceID(test::VirtualOutId());

  // The refused start: the output already plays, and a buffer handling of it is under
  // way (held here) when the input's start fails and the chain is shut down, so the
  // output defers its stop to that handling.
  std::atomic<bool> armed{true}, inside{false}, released{false}, stopPosted{false};
  std::atomic<std::thread::id> handling{};
  chain.MMWaveOut1.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    if (!armed) return;
    handling = std::this_thread::get_id();
    inside = true;
    WaitUnpumped([&] { return released.load(); });
  };
  chain.MMWaveOut1.OnStart = [&](TMMDSPComponent*) {
    if (armed) WaitUnpumped([&] { return inside.load(); });
  };
  // The handling, once let go, posts the deferred stop to the main loop.
  platform::SetWakeupHook([&] {
    if (released && std::this_thread::get_id() == handling.load()) stopPosted = true;
  });
  scope.card.FailCall("waveInStart", platform::MMSYSERR_ERROR, 1);
  EXPECT_THROW(chain.StartDuplex(), std::exception);
  ASSERT_TRUE(inside);
  armed = false;
  released = true;
  const bool posted = WaitUnpumped([&] { return stopPosted.load(); });
  platform::SetWakeupHook(nullptr);
  ASSERT_TRUE(posted);

  // The user closes and starts again; the old stop is still waiting in the main loop.
  chain.CloseDevices();
  ASSERT_FALSE(chain.MMWaveOut1.IsOpen());
  chain.StartDuplex();
  ASSERT_TRUE(chain.MMWaveOut1.IsStarted());
  const uint64_t before = scope.card.FramesPlayed();
  EXPECT_TRUE(platform::RunLoopUntil([&] { return scope.card.FramesPlayed() > before + 4 * 44100; }, 30s))
      << "the chain started again plays nothing";
  EXPECT_TRUE(chain.MMWaveOut1.IsStarted());
  EXPECT_TRUE(chain.MMWaveIn1.IsStarted());
  chain.StopDuplex();
  EXPECT_TRUE(platform::RunLoopUntil([&] { return !chain.MMWaveOut1.IsOpen(); }, 10s));
}

}  // namespace
}  // namespace kelvara
