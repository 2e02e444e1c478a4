/*
 * Picks an MP3 encoder and output rate for a file's sample rate and runs one encode. PlanEncoding
 * maps the input rate to an MPEG rate and version. EncodeOne rejects non-16-bit input and a bit
 * rate outside that version's table, and says on stderr when LAME is used. It then links the plain
 * source, a trigger and one of two encoders into a chain. That chain writes a temporary output,
 * which is renamed only after RunChain returns without throwing.
 */
#include "cli/CliEncode.h"

#include <atomic>
#include <cstdio>

#include "cli/CliRun.h"
#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "files/TMMMP3Encoder.h"

namespace kelvara::cli {

namespace {

// The position of a rate here is also the BladeEnc bit rate enum value set below.
constexpr int kMpeg1Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// Bit rates shared by MPEG-2 and MPEG-2.5.
constexpr int kMpeg2Rates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Ordered highest first: the loops below take the first match, so they pick the highest rate that
// fits.
constexpr unsigned kMpegSampleRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

template <size_t N>
bool Contains(const int (&list)[N], int v) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

std::string RateList(bool mpeg1) {
  std::string s;
  if (mpeg1)
    for (int r : kMpeg1Rates) s += (s.empty() ? "" : " ") + std::to_string(r);
  else
    for (int r : kMpeg2Rates) s += (s.empty() ? "" : " ") + std::to_string(r);
  return s;
}

const char* VersionName(int v) { return v == 1 ? "MPEG-1" : v == 2 ? "MPEG-2" : "MPEG-2.5"; }

}  // namespace

bool IsLayer3Bitrate(int kbps) { return Contains(kMpeg1Rates, kbps) || Contains(kMpeg2Rates, kbps); }

EncodePlan PlanEncoding(unsigned inputRate) {
  EncodePlan p;
  unsigned out = 0;
  for (unsigned r : kMpegSampleRates)
    if (r == inputRate) out = r;
  if (!out) {
    // Resampled: to the MPEG rate the input rate is a whole multiple of (88200 to
    // 44100, 96000 to 48000), else to the highest one below it, else to the lowest.
    for (unsigned r : kMpegSampleRates)
      if (!out && inputRate > r && inputRate % r == 0) out = r;
    // No even divisor, e.g. 50000: the highest rate below it, 48000.
    for (unsigned r : kMpegSampleRates)
      if (!out && inputRate > r) out = r;
    // Reached only for input rates of 8000 or less that are not MPEG rates, e.g. 6000.
    if (!out) out = 8000;
  }
  p.outputRate = out;
  p.mpegVersion = out >= 32000 ? 1 : out >= 16000 ? 2 : 25;
  // BladeEnc only when nothing is resampled and the rate is MPEG-1 (32000, 44100, 48000).
  p.blade = out == inputRate && p.mpegVersion == 1;
  return p;
}

void EncodeOne(const std::string& in, const std::string& out, int kbps, bool wavContainer, bool quiet) {
  PlainAudioSource src(in);
  const WAVEFORMATEX* f = src.WaveFormat();
  if (f->wBitsPerSample != 16)
    throw CliError(std::string(msg::UnsupportedInputFormat) + " (" + std::to_string(f->wBitsPerSample) +
                   "-bit PCM; the MP3 encoders take 16-bit PCM)");
  const EncodePlan plan = PlanEncoding(f->nSamplesPerSec);
  const bool mpeg1 = plan.mpegVersion == 1;
  // For example, 22050 Hz is MPEG-2, so 320 kbit/s is refused there.
  if (!Contains(mpeg1 ? kMpeg1Rates : kMpeg2Rates, kbps))
    throw UsageError(std::to_string(plan.outputRate) + " Hz is " + VersionName(plan.mpegVersion) +
                     " audio: --bitrate must be one of " + RateList(mpeg1));
  if (!quiet && !plan.blade) {
    const std::string rate = std::to_string(f->nSamplesPerSec) + " Hz";
    if (plan.outputRate != f->nSamplesPerSec)
      std::fprintf(stderr, "kelvara-cli: %s: MPEG audio has no %s: the LAME encoder resamples it to %u Hz (%s Layer III)\n",
                   in.c_str(), rate.c_str(), plan.outputRate, VersionName(plan.mpegVersion));
    else
      std::fprintf(stderr,
                   "kelvara-cli: %s: %s is %s audio, which the BladeEnc encoder does not take (32000, 44100 and "
                   "48000 Hz only): encoding with the LAME encoder\n",
                   in.c_str(), rate.c_str(), VersionName(plan.mpegVersion));
  }
  // Made after the checks, so a bad format or bit rate fails before the output folder is probed.
  TempOutput temp(out);
  TMMTrigger trigger;
  // Both encoders are built, but only the one the plan picks is linked to the trigger.
  blade::TMMMP3Encoder behind;
  lame::TMMMP3Encoder inLine;
  const TMMFileType type = wavContainer ? ftWAV : ftRAW;
  if (plan.blade) {
    int index = 0;
    while (kMpeg1Rates[index] != kbps) ++index;
    behind.SetBitrate(static_cast<blade::TMMBitrates>(index));
    behind.SetFileType(type);
    behind.SetFileName(temp.Path());
    trigger.SetOutput(&behind);
  } else {
    inLine.SetBitrate(kbps);
    inLine.SetQuality(3);  // the lame command's own default, as `eq` uses
    inLine.SetMpegVersion(plan.mpegVersion == 1 ? lame::v1 : plan.mpegVersion == 2 ? lame::v2 : lame::v25);
    // The sample rate is set only when it differs, so LAME resamples only then.
    if (plan.outputRate != f->nSamplesPerSec) inLine.SetSampleRate(plan.outputRate);
    inLine.SetFileType(type);
    inLine.SetFileName(temp.Path());
    trigger.SetOutput(&inLine);
  }
  trigger.SetInput(&src.Output());
  trigger.SetBufferSize(kOfflineBufferBytes);
  std::atomic<int64_t> done{0};
  // When the duration gives 0 bytes, progress is reported as unknown (-1).
  const int64_t total = MsToBytes(f, src.Duration());
  trigger.OnBufferReady = [&done](TMMDSPComponent*, PWaveHdr h) { done += h->dwBytesRecorded; };
  RunChain(trigger, [&] { return total > 0 ? double(done.load()) / double(total) : -1.0; }, quiet, BaseName(in));
  // Reached only when RunChain did not throw; otherwise the TempOutput destructor removes the
  // temporary file.
  temp.Commit();
}

}  // namespace kelvara::cli
