#pragma once
// TMMConnector: taps the stream for displays. Every buffer that passes (pushed or
// pulled) is copied into a private store; the linked displays are fed from it block
// by block in refresh rounds, paced by the clock so that what is shown is what is
// being heard:
//
//   block k of a stored buffer is due (now - arrival) >= k * step * 10^6 /
//   nAvgBytesPerSec microseconds after the buffer arrived.
//
// Rounds run on the main thread, started by a self-reposting message (tmMessage) or
// a 20 ms timer (tmTimer), or, when RealTime is false, on the driver's thread inside
// every buffer call. OnTrigger fires after each round. While paused, the shared
// display tick keeps the displays fed with a silent store.
//
// Thread contract: properties, display links and notifications on the main thread;
// BufferReady/BufferLoad on the driver's thread. The store, its length, the read
// positions and the display slots are guarded by the connector's lock, held for the
// whole store step and the whole round.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/MMDisplay.h"
#include "core/MMErrors.h"
#include "core/SharedTick.h"
#include "core/TMMDSPComponent.h"
#include "core/TMMHiTimer.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMConnectorError)

enum TMMTriggerMethod { tmMessage, tmTimer };
enum TMMTriggerMode { tmNone, tmUpFlank, tmDownFlank };
// The display kinds, in the order a round serves them.
enum TMMDisplayKind { dkLevel, dkMeter, dkOscope, dkLight, dkSpectrum, dkSpectrogram };
constexpr int kDisplayKinds = 6;

class TMMConnector : public TMMDSPComponent {
public:
  // Messages of the shared hidden window "TMMConnectorWindow".
  static constexpr uint32_t kStartedMessage = 0xB1F5;     // a connector has started
  static constexpr uint32_t kTimerRoundMessage = 0xB1F6;  // a timer tick from another thread
  static constexpr uint32_t kLoopMessage = 0xB1F7;        // the message-loop round
  static constexpr int kTimerInterval = 20;               // ms, the timer method

  TMMConnector();
  ~TMMConnector() override;

  // --- properties (main thread) ---
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool AutoConvert() const { return autoConvert_; }
  void SetAutoConvert(bool v) { autoConvert_ = v; }
  bool AutoTrigger() const { return autoTrigger_; }
  void SetAutoTrigger(bool v);
  bool Synchronize() const { return synchronize_; }
  void SetSynchronize(bool v) { synchronize_ = v; }
  int Speed() const { return speed_; }
  void SetSpeed(int v);  // clamped to 1 … 5000
  TMMTriggerMethod TriggerMethod() const { return triggerMethod_; }
  void SetTriggerMethod(TMMTriggerMethod v);
  TMMTriggerMode TriggerMode() const { return triggerMode_; }
  void SetTriggerMode(TMMTriggerMode v) { triggerMode_ = v; }
  int TriggerLevel() const { return triggerLevel_; }
  void SetTriggerLevel(int v) { triggerLevel_ = v; }
  bool RefreshOnStop() const { return refreshOnStop_; }
  void SetRefreshOnStop(bool v) { refreshOnStop_ = v; }
  bool RealTime() const { return realTime_; }
  // "Change to property while device was open" (EMMConnectorError) while opened.
  void SetRealTime(bool v);
  // One value shared by every connector.
  bool EnterIdle() const;
  void SetEnterIdle(bool v);

  // --- displays (main thread) ---
  // Slots per kind: 2, spectrums 4. Linking calls the display's SetWaveFormat; a
  // display already linked in another slot of the same kind is refused.
  static int SlotCount(TMMDisplayKind kind) { return kind == dkSpectrum ? 4 : 2; }
  TMMDisplay* Display(TMMDisplayKind kind, int slot) const;
  void SetDisplay(TMMDisplayKind kind, int slot, TMMDisplay* d);
  TMMDisplay* Level1() const { return Display(dkLevel, 0); }
  TMMDisplay* Level2() const { return Display(dkLevel, 1); }
  void SetLevel1(TMMDisplay* d) { SetDisplay(dkLevel, 0, d); }
  void SetLevel2(TMMDisplay* d) { SetDisplay(dkLevel, 1, d); }
  TMMDisplay* Meter1() const { return Display(dkMeter, 0); }
  TMMDisplay* Meter2() const { return Display(dkMeter, 1); }
  void SetMeter1(TMMDisplay* d) { SetDisplay(dkMeter, 0, d); }
  void SetMeter2(TMMDisplay* d) { SetDisplay(dkMeter, 1, d); }
  TMMDisplay* Oscope1() const { return Display(dkOscope, 0); }
  TMMDisplay* Oscope2() const { return Display(dkOscope, 1); }
  void SetOscope1(TMMDisplay* d) { SetDisplay(dkOscope, 0, d); }
  void SetOscope2(TMMDisplay* d) { SetDisplay(dkOscope, 1, d); }
  TMMDisplay* Light1() const { return Display(dkLight, 0); }
  TMMDisplay* Light2() const { return Display(dkLight, 1); }
  void SetLight1(TMMDisplay* d) { SetDisplay(dkLight, 0, d); }
  void SetLight2(TMMDisplay* d) { SetDisplay(dkLight, 1, d); }
  TMMDisplay* Spectrum1() const { return Display(dkSpectrum, 0); }
  TMMDisplay* Spectrum2() const { return Display(dkSpectrum, 1); }
  TMMDisplay* Spectrum3() const { return Display(dkSpectrum, 2); }
  TMMDisplay* Spectrum4() const { return Display(dkSpectrum, 3); }
  void SetSpectrum1(TMMDisplay* d) { SetDisplay(dkSpectrum, 0, d); }
  void SetSpectrum2(TMMDisplay* d) { SetDisplay(dkSpectrum, 1, d); }
  void SetSpectrum3(TMMDisplay* d) { SetDisplay(dkSpectrum, 2, d); }
  void SetSpectrum4(TMMDisplay* d) { SetDisplay(dkSpectrum, 3, d); }
  TMMDisplay* Spectrogram1() const { return Display(dkSpectrogram, 0); }
  TMMDisplay* Spectrogram2() const { return Display(dkSpectrogram, 1); }
  void SetSpectrogram1(TMMDisplay* d) { SetDisplay(dkSpectrogram, 0, d); }
  void SetSpectrogram2(TMMDisplay* d) { SetDisplay(dkSpectrogram, 1, d); }

  TNotifyEvent OnTrigger;  // end of every refresh round

  // Runs one refresh round now: the way to refresh when AutoTrigger is off. Main
  // thread (or the driver's thread when RealTime is false).
  void Refresh();

  // --- state ---
  bool Running() const { return running_; }
  // The format the displays are given: the stream's own for PCM, else none.
  const WAVEFORMATEX* DisplayFormat() const;
  // Connectors whose rounds the message loop now runs (process-wide). Main thread.
  static int MessageModeCount();
  // Self-reposting loop messages alive (process-wide). Main thread.
  static int MessageLoopCount();

  // --- chain ---
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  void BufferReady(PWaveHdr h) override;
  void BufferLoad(PWaveHdr h, bool& more) override;
  void NotifyStarted() override;
  void NotifyPaused() override;
  void NotifyRestarted() override;
  void NotifyStopped() override;
  void NotifyReset() override;

private:
  friend class TMMDisplay;
  friend struct ConnectorShared;
  using Guard = std::lock_guard<std::mutex>;

  struct KindState {
    bool pending = false;
    int pos = 0;
  };

  void StoreBuffer(const char* data, uint32_t length);  // driver thread
  void Round();
  void SafeRound();  // main-thread paths: a failing display goes to the exception handler
  void ServeKind(TMMDisplayKind kind, int64_t elapsedUs, const Guard& held);
  void ServeSpectrograms(int64_t elapsedUs, const Guard& held);
  bool Due(int pos, int64_t elapsedUs) const;
  int FindCrossing(int pos, const Guard& held) const;
  void MarkPending(const Guard& held);
  void FillSilence(const Guard& held);
  void PostStarted();
  void HandleStarted();
  void StopAutoRounds();
  void TimerTick();  // timer thread
  void PauseTick();  // shared tick thread
  void DisplayRemoved(TMMDisplay* d);
  void ForEachDisplay(void (TMMDisplay::*call)());
  std::vector<TMMDisplay*> LinkedDisplays() const;
  const WAVEFORMATEX* FormatForDisplays() const;

  std::atomic<bool> enabled_{true};
  bool autoConvert_ = true;
  std::atomic<bool> autoTrigger_{true};
  std::atomic<bool> synchronize_{true};
  int speed_ = 5000;
  TMMTriggerMethod triggerMethod_ = tmMessage;
  std::atomic<TMMTriggerMode> triggerMode_{tmNone};
  std::atomic<int> triggerLevel_{0};
  bool refreshOnStop_ = true;
  std::atomic<bool> realTime_{true};

  uint64_t serial_ = 0;                  // names this connector in posted messages
  std::atomic<bool> active_{false};      // started: a store exists
  std::atomic<bool> running_{false};     // rounds are being delivered
  bool countedInMessageMode_ = false;    // holds one of the message loop's running count
  std::atomic<int> timerQueued_{0};      // timer rounds posted, not yet handled
  TWaveFormatPtr displayFormat_;
  TTickRegistration* pauseTick_ = nullptr;
  TMMHiTimer timer_;

  mutable std::mutex lock_;
  std::array<std::array<TMMDisplay*, 4>, kDisplayKinds> slots_{};
  std::vector<uint8_t> store_;
  int storeLen_ = 0;
  int64_t arrival_ = 0;
  std::array<KindState, kDisplayKinds> kinds_{};
  std::array<int, 2> spectrogramPos_{};
};

}  // namespace kelvara
