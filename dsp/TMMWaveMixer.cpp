/*
 * Mixes the inputs attached to its ports into one 16-bit stereo stream at the mixer's sample rate.
 * Inputs attach through the Input1..Input4 link properties. A port opens its chain only when the
 * mix position reaches the port's start frame. It then pulls blocks from its input, converting
 * them when the input's format differs, and closes once the input runs dry. BufferLoad fills every
 * port under lock_, sums the ports in Mix with volume and panning, and advances position_. At end_
 * it either stops, or, when looping, closes and rearms all ports and starts over; the open, start,
 * stop and close notices size the buffers and reset this state.
 */
#include "dsp/TMMWaveMixer.h"

#include <algorithm>
#include <cstring>

#include "core/MMUtils.h"
#include "core/TMMCustomSoundComponent.h"
#include "platform/AudioConverter.h"

namespace kelvara {

namespace {

// Port buffers, pulls and the mix all work in whole frames of this size, and byte counts are
// rounded down to it.
constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo
// Caps one source pull of a converting port, so each conversion step handles at most this many
// input bytes.
constexpr uint32_t kConversionBlock = 8192;

// A null format on either side counts as different, so an input without a format takes the
// conversion path and then fails it in OpenPort.
bool SameStreamFormat(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
  return a && b && a->wFormatTag == b->wFormatTag && a->wBitsPerSample == b->wBitsPerSample &&
         a->nChannels == b->nChannels && a->nSamplesPerSec == b->nSamplesPerSec;
}

// Sets over only on clipping and never clears it, so one flag gathers a whole block.
int16_t Saturate16(int64_t v, bool& over) {
  if (v > 32767) {
    over = true;
    return 32767;
  }
  if (v < -32768) {
    over = true;
    return -32768;
  }
  return static_cast<int16_t>(v);
}

}  // namespace

TMMWaveMixer::TMMWaveMixer() {
  linkableAsInput_ = true;
  // The mixer's own format is set to 16-bit stereo here, and every port is mixed into that format.
  SetSampleRate(44100);
}

TMMWaveMixer::~TMMWaveMixer() {
  // The ports let go of their inputs while the mixer is still whole.
  for (int i = 0; i < kPorts; ++i) SetPortInput(i, nullptr);
  Destroy();
}

// --- links ----------------------------------------------------------------------------

int TMMWaveMixer::LinkIndex(const std::string& name) {
  // Only Input1 to Input4 map to 0..3; any other name, Input0 and Input5 included, gives -1 and
  // goes to the base class.
  if (name.size() == 6 && name.compare(0, 5, "Input") == 0 && name[5] >= '1' && name[5] <= '4') return name[5] - '1';
  return -1;
}

bool TMMWaveMixer::HasLinkProperty(const std::string& name) const {
  return LinkIndex(name) >= 0 || TMMDSPComponent::HasLinkProperty(name);
}

TMMDSPComponent* TMMWaveMixer::LinkProperty(const std::string& name) const {
  const int i = LinkIndex(name);
  return i >= 0 ? ports_[size_t(i)].input : TMMDSPComponent::LinkProperty(name);
}

TMMDSPComponent* TMMWaveMixer::PortInput(int port) const {
  return port >= 0 && port < kPorts ? ports_[size_t(port)].input : nullptr;
}

void TMMWaveMixer::SetPortInput(int port, TMMDSPComponent* input) {
  if (port < 0 || port >= kPorts) return;
  Port& p = ports_[size_t(port)];
  if (input == p.input) return;
  if (input) {
    // Refuses the mixer itself, an element without an Output link, and an input already held by
    // another port; a refused call leaves the port unchanged.
    if (input == this || !input->HasLinkProperty("Output")) return;
    for (const Port& other : ports_)
      if (other.input == input) return;
  }
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The old chain is stopped and closed while p.input still points to it, so ChainOf can walk
    // it.
    ClosePort(port);
  }
  if (TMMDSPComponent* old = p.input) {
    p.input = nullptr;
    // Detaches the old input only if it still feeds this mixer.
    if (old->Output() == this) old->AttachOutput(nullptr, "");
  }
  if (!input) return;
  // The input leaves whatever it fed before; the broadcast of that change reaches
  // this mixer too, which is why the port is taken only afterwards.
  if (input->Output()) input->SetOutput(nullptr);
  // The link name given is the port's property name, so LinkProperty later finds the input under
  // it.
  input->AttachOutput(this, "Input" + std::to_string(port + 1));
  p.input = input;
}

void TMMWaveMixer::LinkChanging(TMMDSPComponent* c, bool outputSide, const std::string& name) {
  TMMDSPComponent::LinkChanging(c, outputSide, name);
  // An input that takes another output, or that another element takes as its input,
  // drops out of its port.
  if (!outputSide || name != "Output") return;
  // SetPortInput refuses an input that another port already holds, so at most one port matches c.
  for (int i = 0; i < kPorts; ++i) {
    Port& p = ports_[size_t(i)];
    if (p.input != c) continue;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      ClosePort(i);
    }
    // The element lets go of its side itself, after this notice.
    p.input = nullptr;
  }
}

std::vector<TMMDSPComponent*> TMMWaveMixer::ChainOf(int port) const {
  // From the head of the port's chain down to its input, the drivers left out.
  std::vector<TMMDSPComponent*> chain;
  // Follows Input() upward from the port's input, at most 256 elements. Example: input C with
  // C->Input() B and B->Input() A gives A, B, C after the reverse.
  for (TMMDSPComponent* e = ports_[size_t(port)].input; e && chain.size() < 256; e = e->Input()) chain.push_back(e);
  std::reverse(chain.begin(), chain.end());
  // Drivers do not receive the open, start, stop and close notices that OpenPort and ClosePort
  // send along this list.
  chain.erase(std::remove_if(chain.begin(), chain.end(), [](TMMDSPComponent* e) { return TMMCustomSoundComponent::IsDriver(e); }),
              chain.end());
  return chain;
}

// --- properties -----------------------------------------------------------------------

bool TMMWaveMixer::Loop(int port) const { return port >= 0 && port < kPorts && ports_[size_t(port)].loop; }

void TMMWaveMixer::SetLoop(int port, bool v) {
  if (port < 0 || port >= kPorts) return;
  Port& p = ports_[size_t(port)];
  p.loop = v;
  // Toggling loop restarts the countdown. While open, a port whose start is at or before the
  // current position is armed again.
  p.loopsLeft = p.loopCount.load();
  if (open_ && p.startFrame.load() <= position_.load()) p.finished = false;
}

int TMMWaveMixer::LoopCount(int port) const {
  return port >= 0 && port < kPorts ? ports_[size_t(port)].loopCount.load() : 0;
}

void TMMWaveMixer::SetLoopCount(int port, int v) {
  if (port < 0 || port >= kPorts) return;
  ports_[size_t(port)].loopCount = v;
  // Setting the count also restarts the remaining count.
  ports_[size_t(port)].loopsLeft = v;
}

void TMMWaveMixer::SetSampleRate(int v) {
  // Out-of-range rates are clamped rather than rejected: 4000 becomes 8000.
  sampleRate_ = std::clamp(v, 8000, 100000);
  const WAVEFORMATEX f = MakePcmFormat(16, 2, uint32_t(sampleRate_));
  TMMDSPComponent::SetWaveFormat(&f);
}

void TMMWaveMixer::SetWaveFormat(const WAVEFORMATEX* f) {
  // Without a format the mixer keeps its own: it is the head of its chain.
  if (!f) return;
  if (!IsValidPcmFormat(f)) throw EMMWaveMixerError(msg::InvalidWaveFormat);
  // Only the rate is taken from f; the mix stays 16-bit stereo.
  SetSampleRate(int(f->nSamplesPerSec));
}

int64_t TMMWaveMixer::TimeToFrames(int64_t time) const {
  const WAVEFORMATEX* f = WaveFormat();
  if (!f) return 0;
  switch (timeFormat_) {
    case tfMillisecond: return MsToSamples(f, time);
    case tfByte: return BytesToSamples(f, time);
    // Any other time format is already counted in frames.
    default: return time;
  }
}

int64_t TMMWaveMixer::FramesToTime(int64_t frames) const {
  const WAVEFORMATEX* f = WaveFormat();
  if (!f) return 0;
  switch (timeFormat_) {
    case tfMillisecond: return SamplesToMs(f, frames);
    case tfByte: return SamplesToBytes(f, frames);
    default: return frames;
  }
}

// --- operations -------------------------------------------------------------------------

void TMMWaveMixer::SetPortStart(int port, int64_t time) {
  if (port < 0 || port >= kPorts) return;
  Port& p = ports_[size_t(port)];
  // A start later than end_ is clamped to the end time. Equal times then return early, before
  // anything is re-armed.
  time = std::min(time, FramesToTime(end_.load()));
  if (time == p.startTime.load()) return;
  p.startTime = time;
  p.startFrame = TimeToFrames(time);
  // Clearing finished lets FillPort open this port again on a later block.
  if (open_ && p.startFrame.load() <= position_.load()) p.finished = false;
}

int64_t TMMWaveMixer::GetPortStart(int port) const {
  if (port < 0 || port >= kPorts || !ports_[size_t(port)].input) return 0;
  return ports_[size_t(port)].startTime.load();
}

// BufferLoad never mixes past this frame.
void TMMWaveMixer::SetEndTime(int64_t time) { end_ = TimeToFrames(time); }

void TMMWaveMixer::ResetMixer() {
  // OnClosePort handlers called from ClosePort run while lock_ is held.
  std::lock_guard<std::recursive_mutex> g(lock_);
  CloseAllPorts();
  overload_ = false;
  position_ = 0;
  for (Port& p : ports_) p.finished = false;
}

void TMMWaveMixer::SetPortFinished(int port, bool finished) {
  if (port < 0 || port >= kPorts || !ports_[size_t(port)].input) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Marking a port finished closes its chain. Clearing the mark only rearms the port, which
  // reopens on a later fill once the position reaches its start.
  if (finished) ClosePort(port);
  ports_[size_t(port)].finished = finished;
}

bool TMMWaveMixer::PortOpen(int port) const {
  return port >= 0 && port < kPorts && ports_[size_t(port)].chainOpen;
}

bool TMMWaveMixer::PortFinished(int port) const {
  return port >= 0 && port < kPorts && ports_[size_t(port)].finished.load();
}

// --- notifications ----------------------------------------------------------------------

void TMMWaveMixer::NotifyOpened() {
  TMMDSPComponent::NotifyOpened();
  // A second open notice while already open keeps the existing buffers.
  if (open_) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  // At least 65536 bytes, rounded down to whole frames: a BufferSize of 70001 gives 70000.
  queueSize_ = uint32_t(std::max(65536, BufferSize())) / kFrameBytes * kFrameBytes;
  for (Port& p : ports_) {
    p.buffer.assign(queueSize_, 0);
    p.fill = 0;
  }
  // A chain header followed by twice the queue; PullPort uses the space after the header as its
  // source buffer.
  pullBlock_.assign(kChainHeaderSize + 2 * size_t(queueSize_), 0);
  open_ = true;
  mixing_ = false;
  overload_ = false;
}

void TMMWaveMixer::NotifyClosed() {
  if (open_) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    open_ = false;
    CloseAllPorts();
    for (Port& p : ports_) {
      // Swapping with an empty vector releases the memory, which clear would keep.
      std::vector<uint8_t>().swap(p.buffer);
      p.fill = 0;
    }
    std::vector<uint8_t>().swap(pullBlock_);
  }
  TMMDSPComponent::NotifyClosed();
}

void TMMWaveMixer::NotifyStarted() {
  TMMDSPComponent::NotifyStarted();
  // Each start plays from position 0 with every port rearmed.
  ResetMixer();
  mixing_ = true;
}

void TMMWaveMixer::NotifyStopped() {
  if (mixing_) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    mixing_ = false;
    // ClosePort leaves each port finished, so the ports stay shut until the next start resets
    // them.
    CloseAllPorts();
  }
  TMMDSPComponent::NotifyStopped();
}

void TMMWaveMixer::NotifyReset() {
  ResetMixer();
  TMMDSPComponent::NotifyReset();
}

// --- ports ------------------------------------------------------------------------------

void TMMWaveMixer::OpenPort(int port) {
  Port& p = ports_[size_t(port)];
  // Per-open state is cleared, so a reopened port starts counting and converting afresh.
  p.delivered = 0;
  p.finished = false;
  p.firstDataReported = false;
  p.converter.reset();
  p.converted.clear();
  p.convertedRead = 0;
  // A file source knows its format once it is open, so the chain opens first.
  const std::vector<TMMDSPComponent*> chain = ChainOf(port);
  for (TMMDSPComponent* e : chain) {
    e->SetBufferSize(BufferSize());
    e->NotifyOpened();
  }
  const WAVEFORMATEX* in = p.input->WaveFormat();
  p.needsConversion = !SameStreamFormat(in, WaveFormat());
  if (p.needsConversion) {
    if (in) p.converter = platform::CreateConverter(in, WaveFormat());
    if (!p.converter) {
      // Nothing can turn this input into the mix's format: the port ends at once.
      for (TMMDSPComponent* e : chain) e->NotifyClosed();
      p.finished = true;
      return;
    }
    p.converted.reserve(2 * size_t(queueSize_));
  }
  // The chain is started only after the format check, so a rejected chain is only opened and
  // closed.
  for (TMMDSPComponent* e : chain) e->NotifyStarted();
  p.chainOpen = true;
}

void TMMWaveMixer::ClosePort(int port) {
  Port& p = ports_[size_t(port)];
  if (!p.input) return;
  // While finished is set, PullDirect returns 0 for this port until it is rearmed.
  p.finished = true;
  if (p.chainOpen) {
    p.chainOpen = false;
    const std::vector<TMMDSPComponent*> chain = ChainOf(port);
    for (TMMDSPComponent* e : chain) {
      e->NotifyStopped();
      e->NotifyClosed();
    }
  }
  p.converter.reset();
  p.converted.clear();
  p.convertedRead = 0;
  // OnClosePort fires only for a port that reported OnOpenPort, so the two come in pairs.
  if (p.firstDataReported) {
    p.firstDataReported = false;
    // Last: the handler may re-arm the port.
    if (OnClosePort) OnClosePort(this, port);
  }
}

void TMMWaveMixer::CloseAllPorts() {
  for (int i = 0; i < kPorts; ++i) ClosePort(i);
}

uint32_t TMMWaveMixer::PullDirect(int port, uint8_t* dst, uint32_t bytes) {
  Port& p = ports_[size_t(port)];
  // A finished port and a zero request return 0 without touching the input.
  if (p.finished || bytes == 0) return 0;
  // The header at the front of pullBlock_ points lpData at dst, so the input writes straight into
  // the caller's buffer.
  auto* h = reinterpret_cast<ChainBufferHeader*>(pullBlock_.data());
  std::memset(h, 0, kChainHeaderSize);
  h->lpData = reinterpret_cast<char*>(dst);
  h->dwBufferLength = bytes;
  if (p.loop) {
    // loopsLeft is passed in and copied back after the pull, so the input's countdown carries over
    // from one pull to the next.
    h->loopEnabled = -1;
    h->loopCount = uint32_t(p.loopCount.load());
    h->loopsLeft = p.loopsLeft.load();
  }
  bool more = false;
  p.input->BufferLoad(h, more);
  if (p.loop) p.loopsLeft = h->loopsLeft;
  const uint32_t got = std::min(h->dwBytesRecorded, bytes);
  // The first data is reported whenever it comes, also with the input's last pull, so
  // that a piece shorter than one pull still ends with OnClosePort.
  if (got > 0 && !p.firstDataReported) {
    p.firstDataReported = true;
    if (OnOpenPort) OnOpenPort(this, port);
  }
  // The input reporting no more data, or delivering nothing, ends the port.
  if (!more || got == 0) p.finished = true;
  return got;
}

uint32_t TMMWaveMixer::PullPort(int port, uint8_t* dst, uint32_t bytes) {
  Port& p = ports_[size_t(port)];
  // Cut to whole frames; a trailing partial frame is dropped, since the next pull writes over it.
  if (!p.needsConversion) return PullDirect(port, dst, bytes) / kFrameBytes * kFrameBytes;
  uint32_t copied = 0;
  uint8_t* source = pullBlock_.data() + kChainHeaderSize;
  const uint32_t block = std::min(kConversionBlock, queueSize_);
  for (;;) {
    // Converted bytes left over from earlier pulls are served before any new pull.
    const size_t pending = p.converted.size() - p.convertedRead;
    const uint32_t n = uint32_t(std::min<size_t>(pending, bytes - copied));
    std::memcpy(dst + copied, p.converted.data() + p.convertedRead, n);
    copied += n;
    p.convertedRead += n;
    if (p.convertedRead == p.converted.size()) {
      p.converted.clear();
      p.convertedRead = 0;
    }
    if (copied == bytes || p.finished) break;
    // The converted bytes are kept from the front; drop what was mixed before more come.
    if (p.convertedRead > 0) {
      p.converted.erase(p.converted.begin(), p.converted.begin() + long(p.convertedRead));
      p.convertedRead = 0;
    }
    const uint32_t got = PullDirect(port, source, block);
    // A failed conversion ends the port. Flush then appends the converter's tail, which the next
    // pass copies before leaving because finished is set.
    if (got > 0 && !p.converter->Convert(source, got, p.converted)) p.finished = true;
    if (p.finished && p.converter) p.converter->Flush(p.converted);
  }
  // Example: 8194 copied bytes count as 8192.
  return copied / kFrameBytes * kFrameBytes;
}

void TMMWaveMixer::FillPort(int port, uint32_t frames) {
  Port& p = ports_[size_t(port)];
  p.fill = 0;
  if (!p.input) return;
  const uint32_t bytes = frames * kFrameBytes;
  uint32_t written = 0;
  const int64_t position = position_.load();
  // Example: position 1000, 512 frames, start frame 1300 gives a lead of 300 frames. The block
  // then has 1200 bytes of silence, and the input's data follows them.
  if (!p.chainOpen && !p.finished && position + frames >= p.startFrame.load()) {
    const int64_t lead = std::max<int64_t>(p.startFrame.load() - position, 0);
    written = uint32_t(std::min<int64_t>(lead, frames)) * kFrameBytes;
    std::memset(p.buffer.data(), 0, written);
    OpenPort(port);
  }
  if (p.chainOpen) {
    const uint32_t got = PullPort(port, p.buffer.data() + written, bytes - written);
    written += got;
    p.delivered += got / kFrameBytes;
    const bool pending = p.converted.size() > p.convertedRead;
    // The port closes only after its pending converted tail has been delivered.
    if (p.finished && !pending) ClosePort(port);
  }
  // A port with some data but less than a full block is padded with silence. A port with no data
  // keeps fill 0 and is left out of the mix.
  if (written > 0 && written < bytes) std::memset(p.buffer.data() + written, 0, bytes - written);
  p.fill = written;
}

void TMMWaveMixer::Mix(uint8_t* out, uint32_t frames) {
  const int volume = volume_.load();
  const int pan = panning_.load();
  // Gains are Q14 with 16384 as unity. Volume 16384 and pan 8192 give left 8192 and right 16384; a
  // negative pan scales the right side instead.
  const int64_t left = pan <= 0 ? volume : int64_t(volume) * (16384 - pan) / 16384;
  const int64_t right = pan <= 0 ? int64_t(volume) * (16384 + pan) / 16384 : volume;
  auto* o = reinterpret_cast<int16_t*>(out);
  const int16_t* in[kPorts];
  int count = 0;
  for (Port& p : ports_)
    if (p.fill > 0) in[count++] = reinterpret_cast<const int16_t*>(p.buffer.data());
  if (count == 0) {
    std::memset(out, 0, size_t(frames) * kFrameBytes);
    return;
  }
  bool over = false;
  // At unity gain the sum is saturated directly and the multiply is skipped.
  const bool unity = left == 16384 && right == 16384;
  // The product is clipped to the int16 range shifted left by 14, then shifted back.
  constexpr int64_t kTop = int64_t(32767) << 14, kBottom = int64_t(-32768) << 14;
  for (uint32_t i = 0; i < 2 * frames; ++i) {
    int64_t sum = 0;
    for (int k = 0; k < count; ++k) sum += in[k][i];
    if (unity) {
      o[i] = Saturate16(sum, over);
      continue;
    }
    // Samples alternate left then right, so odd indexes take the right gain.
    int64_t v = sum * ((i & 1) ? right : left);
    if (v > kTop) {
      v = kTop;
      over = true;
    } else if (v < kBottom) {
      v = kBottom;
      over = true;
    }
    o[i] = static_cast<int16_t>(v >> 14);
  }
  // Only set here; ResetMixer and NotifyOpened clear it.
  if (over) overload_ = true;
}

void TMMWaveMixer::BufferLoad(PWaveHdr h, bool& more) {
  // Before open there are no port buffers, so the block comes back empty and ends the pull.
  if (!open_) {
    h->dwBytesRecorded = 0;
    more = false;
    return;
  }
  const int64_t position = position_.load();
  const int64_t end = end_.load();
  // A block is capped by the header's length and the queue size, then by the frames left before
  // end_; at end_ it is empty.
  const int64_t room = std::min<int64_t>(h->dwBufferLength, queueSize_) / kFrameBytes;
  const uint32_t frames = uint32_t(std::clamp<int64_t>(end - position, 0, room));
  for (int i = 0; i < kPorts; ++i) {
    // Locked per port, with open_ checked again inside, because NotifyClosed clears open_ and
    // frees the buffers under the same lock.
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!open_) break;
    FillPort(i, frames);
  }
  Mix(reinterpret_cast<uint8_t*>(h->lpData), frames);
  h->dwBytesRecorded = frames * kFrameBytes;
  position_ = position + frames;
  // While not mixing, more stays true whatever the position.
  more = position_.load() < end || !mixing_;
  if (more) return;
  ChainBufferHeader* x = Ext(h);
  if (x->loopEnabled) {
    // A loopCount of 0 loops without end. Otherwise loopsLeft counts down and the mix ends once it
    // drops below 0: a count of 2 plays three times.
    if (x->loopCount > 0) --x->loopsLeft;
    if (x->loopCount != 0 && x->loopsLeft < 0) return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    CloseAllPorts();
    // The ports are armed again, so the next round plays what the first one did.
    for (Port& p : ports_) p.finished = false;
    position_ = 0;
    more = true;
    x->loopedHere = -1;
  }
}

}  // namespace kelvara
