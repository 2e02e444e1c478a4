/*
 * Fills the encoder library's configuration record and the MPEG layer-3 container format record
 * for both encoder variants, each from the input PCM format and the element's properties. The lame
 * variant also hands encoded bytes downstream through a single member buffer header. After its
 * stream closes, it writes a tag or VBR header into the named file. The blade variant restricts
 * the input rates and derives its container figures from a fixed bit-rate table.
 */
#include "files/TMMMP3Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kelvara {

namespace {

// The container format fields both variants share.
void FillContainerCommon(const WAVEFORMATEX& in, uint32_t rate, MPEGLAYER3WAVEFORMAT& f) {
  f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f.wfx.nChannels = in.nChannels;
  f.wfx.nSamplesPerSec = rate;
  f.wfx.nBlockAlign = 1;
  f.wfx.wBitsPerSample = 0;
  // cbSize counts the bytes the MP3 record adds after WAVEFORMATEX, as the format extension
  // convention requires.
  f.wfx.cbSize = sizeof(MPEGLAYER3WAVEFORMAT) - sizeof(WAVEFORMATEX);
  f.wID = 1;
  f.nFramesPerBlock = 1;
}

}  // namespace

namespace lame {

TMMMP3Encoder::TMMMP3Encoder() { SetLibraryName(kLameEncoderLibraryName); }

TMMMP3Encoder::~TMMMP3Encoder() { CloseOnDestroy(); }

// Out-of-range values are clamped: 12 becomes 9, and -1 becomes 0.
void TMMMP3Encoder::SetQuality(TMMQuality v) { quality_ = std::clamp(v, 0, 9); }
void TMMMP3Encoder::SetVBRQuality(TMMQuality v) { vbrQuality_ = std::clamp(v, 0, 9); }

void TMMMP3Encoder::FillConfig(const WAVEFORMATEX& in, BE_CONFIG& c) const {
  // Zeroing first leaves every field not set below at 0.
  std::memset(&c, 0, sizeof c);
  c.dwConfig = BE_CONFIG_LAME;
  auto& l = c.format.lhv1;
  l.dwStructVersion = BE_LAME_STRUCT_VERSION;
  l.dwStructSize = BE_CONFIG_LAME_SIZE;
  l.dwSampleRate = in.nSamplesPerSec;
  l.dwReSampleRate = sampleRate_;
  if (in.nChannels == 1) {
    l.nMode = BE_MP3_MODE_MONO;
  } else {
    switch (channelMode_) {
      // Above 128 kbit/s the mode is plain stereo, otherwise joint stereo: 160 gives stereo, and
      // 128 gives joint stereo.
      case cmAuto: l.nMode = bitrate_ > 128 ? BE_MP3_MODE_STEREO : BE_MP3_MODE_JSTEREO; break;
      case cmJointStereo: l.nMode = BE_MP3_MODE_JSTEREO; break;
      case cmDualChannel: l.nMode = BE_MP3_MODE_DUALCHANNEL; break;
      // A 2-channel input stays a 2-channel stream: the library reads the input's
      // channel count from the mode.
      case cmStereo:
      case cmMono: l.nMode = BE_MP3_MODE_STEREO; break;
    }
  }
  l.dwBitrate = static_cast<uint32_t>(bitrate_);
  l.dwMaxBitrate = static_cast<uint32_t>(bitrateMax_);
  l.nPreset = preset_;
  // Any version other than v1 and v2 maps to MPEG25.
  l.dwMpegVersion = mpegVersion_ == v1 ? MPEG1 : mpegVersion_ == v2 ? MPEG2 : MPEG25;
  l.dwPsyModel = 0;
  l.dwEmphasis = 0;
  l.bPrivate = Flag(Privat());
  l.bCRC = Flag(CRC());
  l.bCopyright = Flag(Copyright());
  l.bOriginal = Flag(Original());
  l.bWriteVBRHeader = Flag(writeVBRHeader_);
  l.bEnableVBR = Flag(vbrEnabled_);
  l.nVBRQuality = vbrQuality_;
  // The ABR target takes the bit rate only for the ABR preset or the ABR method; otherwise it is
  // 0.
  l.dwVbrAbr_bps = preset_ == prABR || vbrMethod_ == vbrABR ? static_cast<uint32_t>(bitrate_) : 0;
  l.nVbrMethod = vbrMethod_;
  l.bNoRes = Flag(noBitRes_);
  l.bStrictIso = Flag(strictISO_);
  l.nQuality = static_cast<uint16_t>(quality_);
}

void TMMMP3Encoder::FillContainer(const WAVEFORMATEX& in, MPEGLAYER3WAVEFORMAT& f) const {
  // A resampled stream is described at the rate its frames have.
  const uint32_t rate = sampleRate_ ? sampleRate_ : in.nSamplesPerSec;
  FillContainerCommon(in, rate, f);
  // Converts kbit/s to bytes per second: 160 gives 20000.
  f.wfx.nAvgBytesPerSec = static_cast<uint32_t>(bitrate_) * 1000 / 8;
  f.fdwFlags = vbrEnabled_ ? 0 : 2;
  const uint64_t samplesPerFrame = rate >= 32000 ? 1152 : 576;
  // Bytes per frame from the samples per frame: 1152 * 20000 / 44100 truncates to 522.
  f.nBlockSize = static_cast<uint16_t>(samplesPerFrame * f.wfx.nAvgBytesPerSec / rate);
  f.nCodecDelay = 0;
}

void TMMMP3Encoder::HandOn(uint8_t* data, uint32_t capacity, uint32_t bytes) {
  // The one member header is reset and pointed at the caller's data on every hand-on.
  std::memset(&mp3Header_, 0, sizeof mp3Header_);
  mp3Header_.lpData = reinterpret_cast<char*>(data);
  mp3Header_.dwBufferLength = capacity;
  mp3Header_.dwBytesRecorded = bytes;
  TMMDSPComponent::BufferReady(&mp3Header_);
}

void TMMMP3Encoder::AfterClose(const TBeEncoderLibrary& lib, HBE_STREAM stream) {
  // Without a file name nothing is written. When the library exports the info-tag call it is
  // preferred, otherwise the VBR header is written, and neither is written if both calls are
  // missing.
  if (FileName().empty()) return;
  if (lib.beWriteInfoTag)
    lib.beWriteInfoTag(stream, FileName().c_str());
  else if (lib.beWriteVBRHeader)
    lib.beWriteVBRHeader(FileName().c_str());
}

}  // namespace lame

namespace blade {

int BitrateKbps(TMMBitrates b) {
  static constexpr int kKbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  // The index is clamped into the 14 entries; br128 is index 8, which gives 128 kbit/s.
  return kKbps[std::clamp(static_cast<int>(b), 0, 13)];
}

TMMMP3Encoder::TMMMP3Encoder() { SetLibraryName(kBladeEncoderLibraryName); }

TMMMP3Encoder::~TMMMP3Encoder() { CloseOnDestroy(); }

void TMMMP3Encoder::CheckInputFormat(const WAVEFORMATEX& in) const {
  // Runs the base checks first, then the rate restriction, which fails with
  // UnsupportedInputFormat.
  TMMCustomMP3Encoder::CheckInputFormat(in);
  if (in.nSamplesPerSec != 48000 && in.nSamplesPerSec != 44100 && in.nSamplesPerSec != 32000)
    throw std::runtime_error(msg::UnsupportedInputFormat);
}

void TMMMP3Encoder::FillConfig(const WAVEFORMATEX& in, BE_CONFIG& c) const {
  std::memset(&c, 0, sizeof c);
  c.dwConfig = BE_CONFIG_MP3;
  auto& m = c.format.mp3;
  m.dwSampleRate = in.nSamplesPerSec;
  if (in.nChannels == 1)
    m.byMode = BE_MP3_MODE_MONO;
  else
    m.byMode = channelMode_ == cmDualChannel ? BE_MP3_MODE_DUALCHANNEL : BE_MP3_MODE_STEREO;
  m.wBitrate = static_cast<uint16_t>(BitrateKbps(bitrate_));
  m.bPrivate = Flag(Privat());
  m.bCRC = Flag(CRC());
  m.bCopyright = Flag(Copyright());
  m.bOriginal = Flag(Original());
}

void TMMMP3Encoder::FillContainer(const WAVEFORMATEX& in, MPEGLAYER3WAVEFORMAT& f) const {
  const uint32_t rate = in.nSamplesPerSec;
  FillContainerCommon(in, rate, f);
  const double bps = BitrateKbps(bitrate_) * 1000.0;
  const double frameSize = 144.0 * bps / rate;
  // At 128 kbit/s and 44100 Hz, frameSize = 144 * 128000 / 44100 ≈ 417.96. Multiplying by 44100 /
  // 1152 frames per second and rounding gives 16000 bytes, which is the bit rate divided by 8.
  f.wfx.nAvgBytesPerSec = static_cast<uint32_t>(std::lround(rate * 100.0 / 1152.0 * frameSize / 100.0));
  f.fdwFlags = 2;
  // Truncated, so 417 in that example.
  f.nBlockSize = static_cast<uint16_t>(frameSize);
  f.nFramesPerBlock = 1;
  f.nCodecDelay = 1393;
}

}  // namespace blade

}  // namespace kelvara
