#pragma once
// The wave audio services: the waveIn*/waveOut* function families the sound card
// elements are written against, with the semantics those functions are known for.
//
//   - Headers are prepared once, queued in order (add buffer / write) and come back
//     with WHDR_DONE set, each with one done notice.
//   - Notices (open, done, close) go where the open call said: to a callback function
//     (called on the device's I/O thread), to a hidden message target on the main
//     thread (CALLBACK_WINDOW, dwCallback = THiddenWindow*), or to a thread's message
//     queue (CALLBACK_THREAD, dwCallback = TThreadMessageQueue*). Message parameters:
//     wParam = the device handle, lParam = the header.
//   - Reset returns every queued header as done; pause holds playback, restart releases
//     it; positions count from open (and from the last reset).
//
// Device list: the mapper (WAVE_MAPPER, −1) and devices 0 … count − 1 of two back ends,
// ALSA (the mapper is ALSA's "default", numbered devices come from ALSA's device hints)
// and the in-process virtual sound card ("Virtual Cable Out"/"Virtual Cable In"),
// always listed after the ALSA devices. KELVARA_AUDIO=virtual lists the virtual card
// first and makes it the mapper.
//
// Each open device has one I/O thread that moves headers to and from the back end.
// Underruns and overruns are recovered, counted (waveOutGetXrunCount /
// waveInGetXrunCount) and logged ("[alsa] underrun recovered"); they never end the
// stream. A device that is lost (an unplugged card) returns every queued header as
// done; from then on the stream calls answer MMSYSERR_NODRIVER, so the element's next
// call fails and it closes the device. Reset and close still work on a lost device.
//
// Threads: every function may be called from any thread, including from inside a
// callback function of the same device (the call then runs at once on the I/O
// thread). Control calls made from other threads wait for the I/O thread, always with
// a time-out.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MMSystem.h"  // WAVEFORMATEX, WAVEHDR: the records of these services
#include "platform/MMResult.h"
#include "platform/TEvent.h"

namespace kelvara::platform {

constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_SYNC = 35;

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;

// Open flags.
constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;
constexpr uint32_t WAVE_ALLOWSYNC = 0x0002;
constexpr uint32_t WAVE_MAPPED = 0x0004;
constexpr uint32_t CALLBACK_TYPEMASK = 0x00070000;
constexpr uint32_t CALLBACK_NULL = 0x00000000;
constexpr uint32_t CALLBACK_WINDOW = 0x00010000;
constexpr uint32_t CALLBACK_THREAD = 0x00020000;
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000;

// Notices.
constexpr uint32_t MM_WOM_OPEN = 0x3BB;
constexpr uint32_t MM_WOM_CLOSE = 0x3BC;
constexpr uint32_t MM_WOM_DONE = 0x3BD;
constexpr uint32_t MM_WIM_OPEN = 0x3BE;
constexpr uint32_t MM_WIM_CLOSE = 0x3BF;
constexpr uint32_t MM_WIM_DATA = 0x3C0;
constexpr uint32_t WOM_OPEN = MM_WOM_OPEN;
constexpr uint32_t WOM_CLOSE = MM_WOM_CLOSE;
constexpr uint32_t WOM_DONE = MM_WOM_DONE;
constexpr uint32_t WIM_OPEN = MM_WIM_OPEN;
constexpr uint32_t WIM_CLOSE = MM_WIM_CLOSE;
constexpr uint32_t WIM_DATA = MM_WIM_DATA;

// The standard-format bits of the capabilities: rate band (11.025, 22.05, 44.1 kHz),
// mono/stereo, 8/16 bits.
constexpr uint32_t WAVE_FORMAT_1M08 = 0x00000001;
constexpr uint32_t WAVE_FORMAT_1S08 = 0x00000002;
constexpr uint32_t WAVE_FORMAT_1M16 = 0x00000004;
constexpr uint32_t WAVE_FORMAT_1S16 = 0x00000008;
constexpr uint32_t WAVE_FORMAT_2M08 = 0x00000010;
constexpr uint32_t WAVE_FORMAT_2S08 = 0x00000020;
constexpr uint32_t WAVE_FORMAT_2M16 = 0x00000040;
constexpr uint32_t WAVE_FORMAT_2S16 = 0x00000080;
constexpr uint32_t WAVE_FORMAT_4M08 = 0x00000100;
constexpr uint32_t WAVE_FORMAT_4S08 = 0x00000200;
constexpr uint32_t WAVE_FORMAT_4M16 = 0x00000400;
constexpr uint32_t WAVE_FORMAT_4S16 = 0x00000800;
constexpr uint32_t WAVE_FORMAT_ALL_STANDARD = 0x00000FFF;

constexpr uint32_t WAVECAPS_PITCH = 0x0001;
constexpr uint32_t WAVECAPS_PLAYBACKRATE = 0x0002;
constexpr uint32_t WAVECAPS_VOLUME = 0x0004;
constexpr uint32_t WAVECAPS_LRVOLUME = 0x0008;
constexpr uint32_t WAVECAPS_SYNC = 0x0010;
constexpr uint32_t WAVECAPS_SAMPLEACCURATE = 0x0020;

constexpr uint32_t TIME_MS = 0x0001;
constexpr uint32_t TIME_SAMPLES = 0x0002;
constexpr uint32_t TIME_BYTES = 0x0004;

struct MMTIME {
  uint32_t wType;
  union {
    uint32_t ms;
    uint32_t sample;
    uint32_t cb;
  } u;
};

// Product names are longer than the 32 characters of the Windows record: ALSA's
// descriptions ("HDA Intel PCH, ALC892 Analog") would be cut where they differ.
constexpr size_t MAXPNAMELEN = 128;

struct WAVEINCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char szPname[MAXPNAMELEN];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
};

struct WAVEOUTCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char szPname[MAXPNAMELEN];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
  uint32_t dwSupport;
};

struct TWaveInDevice;
struct TWaveOutDevice;
using HWAVEIN = TWaveInDevice*;
using HWAVEOUT = TWaveOutDevice*;

// CALLBACK_FUNCTION: called on the device's I/O thread (open and close notices on the
// thread that opens or closes). dwParam1 is the header for the done notices.
using TWaveCallback = void (*)(void* hwave, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                               uintptr_t dwParam2);

// A header's flags, read and written atomically: the I/O thread sets WHDR_DONE while
// the element may be polling for it.
inline uint32_t HeaderFlags(const WAVEHDR* h) {
  return std::atomic_ref<const uint32_t>(h->dwFlags).load(std::memory_order_acquire);
}
inline void SetHeaderFlags(WAVEHDR* h, uint32_t v) {
  std::atomic_ref<uint32_t>(h->dwFlags).store(v, std::memory_order_release);
}

// A thread's message queue, the target of CALLBACK_THREAD. Fixed capacity (no
// allocation after construction), so posting is safe on a real-time thread. Post and
// Remove: any thread; Peek: the owning thread.
struct TThreadMessage {
  uint32_t msg = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class TThreadMessageQueue {
public:
  explicit TThreadMessageQueue(size_t capacity = 8192);
  // False when the queue is full (the message is lost).
  bool Post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Takes the oldest message; false when there is none.
  bool Peek(TThreadMessage& out);
  // Drops every waiting message with this number (and this wParam, unless 0).
  size_t Remove(uint32_t msg, uintptr_t wParam = 0);
  size_t Count() const;
  // Auto-reset; set by every post. Wait on it together with a terminate event.
  TEvent& Arrived() { return arrived_; }

private:
  mutable std::mutex m_;
  std::vector<TThreadMessage> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  TEvent arrived_{false, false};
};

// --- the input family ---
uint32_t waveInGetNumDevs();
MMRESULT waveInGetDevCaps(uintptr_t uDeviceID, WAVEINCAPS* pwic, uint32_t cbwic);
MMRESULT waveInGetErrorText(MMRESULT mmrError, char* pszText, uint32_t cchText);
MMRESULT waveInOpen(HWAVEIN* phwi, uint32_t uDeviceID, const WAVEFORMATEX* pwfx, uintptr_t dwCallback,
                    uintptr_t dwInstance, uint32_t fdwOpen);
MMRESULT waveInClose(HWAVEIN hwi);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInStop(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);
MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, uint32_t cbmmt);
MMRESULT waveInGetID(HWAVEIN hwi, uint32_t* puDeviceID);

// --- the output family ---
uint32_t waveOutGetNumDevs();
MMRESULT waveOutGetDevCaps(uintptr_t uDeviceID, WAVEOUTCAPS* pwoc, uint32_t cbwoc);
MMRESULT waveOutGetErrorText(MMRESULT mmrError, char* pszText, uint32_t cchText);
MMRESULT waveOutOpen(HWAVEOUT* phwo, uint32_t uDeviceID, const WAVEFORMATEX* pwfx, uintptr_t dwCallback,
                     uintptr_t dwInstance, uint32_t fdwOpen);
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* pmmt, uint32_t cbmmt);
MMRESULT waveOutGetID(HWAVEOUT hwo, uint32_t* puDeviceID);

// --- additions of this platform ---
// Underruns (output) or overruns (input) recovered since the device was opened.
uint32_t waveOutGetXrunCount(HWAVEOUT hwo);
// Open streams, and closed ones whose I/O thread has not ended yet (diagnostics; a
// stream closed from its own callback is freed by its thread when that ends).
int WaveStreamsAlive();
uint32_t waveInGetXrunCount(HWAVEIN hwi);
// Builds the device list again (after KELVARA_AUDIO or ALSA's configuration changed).
// Not while a device is open.
void WaveAudioRescan();
// The back end of a list entry: "alsa" or "virtual"; empty for an unknown id.
std::string WaveDeviceBackend(bool output, uint32_t uDeviceID);

// Why the last call of these services on this thread failed, for the log beside the
// error text (which stays the one waveOutGetErrorText gives for the code): the call,
// and down to the back end's own failing call with its error text, e.g.
//   waveOutOpen: ALSA playback PCM "front": snd_pcm_hw_params_set_rate: Invalid argument
//   (3000 Hz asked, the device takes 4000-768000 Hz)
// Empty when the last call succeeded or failed with another code than r. Every call
// that returns a result code replaces the record, except the queries of the device
// list (capabilities) and of error texts. Any thread; each thread reads its own.
std::string WaveLastErrorDetail(MMRESULT r);

// The log of these services: one line per event on stderr with the back end's tag
// ("[alsa] underrun recovered"). Verbose adds what ALSA itself reports (configuration
// errors, refused parameters), which is dropped otherwise. Any thread.
void SetWaveAudioVerbose(bool on);
bool WaveAudioVerbose();
// Tests and the GUI take the lines instead of stderr (null: stderr again). The sink
// is called on the thread that logs (a device's I/O thread, too; ALSA's messages also
// while the device list is read, under its lock), so it must not call these services.
using TWaveLogSink = std::function<void(const std::string& line)>;
void SetWaveAudioLogSink(TWaveLogSink sink);
// Writes one line to the log: "[tag] text". Any thread.
void WaveAudioLog(const char* tag, const char* text);

// ---------------------------------------------------------------------------------
// The back-end seam. A back end lists its devices and opens ports; the services above
// do everything else (queues, notices, positions, xrun accounting) the same way for
// every back end.

struct TWaveDeviceInfo {
  std::string name;                          // product name
  uint32_t formats = WAVE_FORMAT_ALL_STANDARD;  // standard-format bits
  uint16_t channels = 2;
  uint32_t support = 0;
};

// One open stream of one direction. Every call except the destructor comes from the
// device's I/O thread. Negative results are negated errno values: -EPIPE an xrun,
// -ESTRPIPE a suspended stream (both recoverable), -EAGAIN nothing to do yet; any
// other negative value means the device is gone.
class TWavePort {
public:
  virtual ~TWavePort() = default;
  // Moves up to frames frames (playback: writes, capture: reads), waiting at most
  // timeoutMs for room or data. Returns the frames moved, 0 on time-out.
  virtual long Transfer(void* data, long frames, int timeoutMs) = 0;
  // Playback: frames written but not yet heard; -EPIPE once the stream ran dry.
  virtual long Delay() = 0;
  virtual int Recover(int err) = 0;
  // Begins moving (capture starts recording; playback starts playing what is written).
  virtual int Start() = 0;
  // Stops at once and discards what the device holds; Start may follow.
  virtual int Drop() = 0;
  // Holds and releases the stream without losing what it holds. Returns -ENOSYS when
  // the device cannot pause (the services then drop and write again).
  virtual int Pause(bool on) = 0;
  virtual long PeriodFrames() const = 0;
  // Playback: sleeps a little while written frames are played out.
  virtual void IdleWait(int ms) = 0;
  // Describes a negative result of the calls above for the log: the back end's call
  // that gave it and its error text. No allocation (the I/O thread calls it).
  virtual void DescribeFailure(long err, char* text, size_t size) const;
};

class TWaveBackend {
public:
  virtual ~TWaveBackend() = default;
  // Short name used as the log prefix: "alsa", "virtual".
  virtual const char* Tag() const = 0;
  virtual size_t DeviceCount(bool output) = 0;
  // index −1: the back end's default device (the mapper).
  virtual TWaveDeviceInfo DeviceInfo(bool output, int index) = 0;
  // Opens (or with queryOnly only checks) a device for a format.
  virtual MMRESULT Open(bool output, int index, const WAVEFORMATEX& f, bool queryOnly,
                        std::unique_ptr<TWavePort>& port) = 0;
  // Fault injection: a non-zero result makes the named call fail with it.
  virtual MMRESULT InjectedFault(bool /*output*/, const char* /*call*/) { return MMSYSERR_NOERROR; }
  // Fault injection: false drops the notice.
  virtual bool DeliverNotice(bool /*output*/, uint32_t /*msg*/) { return true; }
};

// A back end whose Open fails says why, for the caller's WaveLastErrorDetail: its own
// failing call and error text. printf-style; thread of the open call.
void NoteWaveFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kelvara::platform
