// A small run of the offline chain: a generated tone flows from a source element
// through the trigger into a measuring sink, and the program reports what passed.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "platform/Dispatcher.h"

using namespace kelvara;

namespace {

// Answers pulls with a 16-bit stereo sine until `frames` frames are out.
class ToneSource : public TMMDSPComponent {
public:
  // frames_ is the whole length of the tone in frames, and pos_ counts the frames already written.
  ToneSource(double hz, double amplitude, int64_t frames) : hz_(hz), amp_(amplitude), frames_(frames) {}
  void BufferLoad(PWaveHdr h, bool& more) override {
    const WAVEFORMATEX* f = WaveFormat();
    // Fills at most one buffer: the smaller of the frames that fit and the frames left. Each frame
    // writes the same sample into two int16 slots, which matches the 16-bit stereo format main
    // sets.
    const int64_t want = std::min<int64_t>(h->dwBufferLength / f->nBlockAlign, frames_ - pos_);
    auto* out = reinterpret_cast<int16_t*>(h->lpData);
    for (int64_t i = 0; i < want; ++i) {
      const double s = amp_ * std::sin(2 * M_PI * hz_ * double(pos_ + i) / f->nSamplesPerSec);
      // The amplitude scales full scale 32767. With main's amplitude of 0.5, the peaks round to
      // 16384.
      out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(s * 32767));
    }
    pos_ += want;
    h->dwBytesRecorded = static_cast<uint32_t>(want * f->nBlockAlign);
    // more turns false with the buffer that holds the last frame, so no pull follows it.
    more = pos_ < frames_;
  }

protected:
  bool PublishesInput() const override { return false; }

private:
  double hz_, amp_;
  int64_t frames_, pos_ = 0;
};

// Counts buffers and bytes and keeps the peak sample.
class MeasuringSink : public TMMDSPComponent {
public:
  // Counts the buffer and its bytes and updates the peak before the base class passes the buffer
  // on. Only the left channel's peak is kept.
  void BufferReady(PWaveHdr h) override {
    ++buffers;
    bytes += h->dwBytesRecorded;
    int l, r;
    FindPeakSamples(WaveFormat(), h->lpData, h->dwBytesRecorded, l, r);
    peak = std::max(peak, std::abs(l));
    TMMDSPComponent::BufferReady(h);
  }
  int buffers = 0;
  int64_t bytes = 0;
  int peak = 0;

protected:
  bool PublishesOutput() const override { return false; }
};

}  // namespace

int main() {
  const WAVEFORMATEX format = MakePcmFormat(16, 2, 44100);
  ToneSource source(1000.0, 0.5, 3 * 44100);
  TMMTrigger trigger;
  MeasuringSink sink;
  source.SetWaveFormat(&format);
  trigger.SetInput(&source);
  trigger.SetOutput(&sink);
  trigger.SetBufferSize(8192);
  bool stopped = false;
  // OnStop sets the flag that RunLoopUntil waits for, and closes the trigger.
  trigger.OnStop = [&](TMMDSPComponent*) {
    stopped = true;
    trigger.Close();
  };
  try {
    trigger.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvara-demo: %s\n", e.what());
    return 1;
  }
  // RunLoopUntil returns false when 30 seconds pass without a stop. The demo then fails with exit
  // code 1.
  if (!platform::RunLoopUntil([&] { return stopped; }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "kelvara-demo: the chain did not finish\n");
    return 1;
  }
  std::printf("Offline chain: tone source -> trigger -> measuring sink\n");
  std::printf("  format   : %u Hz, %u channels, %u bits\n", format.nSamplesPerSec, format.nChannels,
              format.wBitsPerSample);
  std::printf("  buffers  : %d of up to %d bytes\n", sink.buffers, trigger.BufferSize());
  std::printf("  bytes    : %lld (%s)\n", static_cast<long long>(sink.bytes),
              FormatTimeText(BytesToMs(&format, sink.bytes), true).c_str());
  std::printf("  peak     : %d (%s dBFS)\n", sink.peak, FormatLevelDb(sink.peak, 32768, 0).c_str());
  // Succeeds only when every generated frame arrived: 3 s × 44100 Hz × 4 bytes per 16-bit stereo
  // frame = 529200 bytes.
  return sink.bytes == 3 * 44100 * 4 ? 0 : 1;
}
