/*
 * Turns a WAVEFORMATEX into a TSampleFormat, checking an extensible header's extension and the
 * container layout. It also derives each channel's speaker position and its stereo downmix gains
 * from the channel mask. ReadSampleFormat is the entry point. ChannelPositions feeds both
 * SpeakerName lookups and StereoDownmix, so the order of the set mask bits fixes which channel is
 * which speaker. Extension fields are assembled byte by byte, so they read correctly at any
 * alignment and on any host byte order.
 */
#include "platform/AudioConverterFormat.h"

#include <bit>
#include <cstring>

namespace kelvara::platform {

namespace {

// The GUID of a subformat, behind its two tag bytes: {TTTT0000-0000-0010-8000-00AA00389B71}
// as stored (Data1 little-endian, so the tag comes first).
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Little-endian from single bytes: the extension fields sit behind the 18-byte header and are read
// through a byte pointer.
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Any other size, such as 16-bit float or 12-bit PCM, makes ReadSampleFormat return sfcBadLayout.
bool ContainerOk(bool isFloat, int bits) {
  return isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

}  // namespace

TSampleFormatCheck ReadSampleFormat(const WAVEFORMATEX* f, TSampleFormat& out) {
  // Reset first, so on an early return the fields not yet read keep their defaults.
  out = TSampleFormat{};
  if (!f) return sfcBadLayout;
  out.channels = f->nChannels;
  out.rate = f->nSamplesPerSec;
  out.containerBits = f->wBitsPerSample;
  out.validBits = f->wBitsPerSample;
  uint16_t tag = f->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    out.extensible = true;
    // Checked before any extension byte is touched, because with cbSize below 22 the reads up to
    // x+22 could run past the block.
    if (f->cbSize < kExtensibleExtraBytes) return sfcExtensionTooShort;
    const uint8_t* x = reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX);
    // Offsets are from the start of the extension: 0 valid bits, 2 channel mask, 6 the subformat
    // tag (the first two GUID bytes), 8 the rest of the GUID, compared with the fixed tail.
    const uint16_t subTag = GetU16(x + 6);
    if (std::memcmp(x + 8, kGuidTail, sizeof kGuidTail) != 0 ||
        (subTag != WAVE_FORMAT_PCM && subTag != WAVE_FORMAT_IEEE_FLOAT))
      return sfcUnknownSubFormat;
    tag = subTag;
    out.isFloat = subTag == WAVE_FORMAT_IEEE_FLOAT;
    // Some writers leave the valid bits at 0: then the whole container counts.
    if (const uint16_t valid = GetU16(x)) out.validBits = valid;
    out.channelMask = GetU32(x + 2);
    // For example, 24 valid bits in a 32-bit container pass, while 32 valid bits in a 24-bit
    // container fail.
    if (out.validBits > out.containerBits) return sfcValidBitsAboveContainer;
    // A mask naming more speakers than channels passes, and only its lowest bits are used. With 6
    // channels, mask 0x3F (six bits) passes, while 0x3 returns sfcMaskBelowChannels.
    if (out.channelMask != 0 && std::popcount(out.channelMask) < out.channels) return sfcMaskBelowChannels;
  } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    out.isFloat = true;
  } else if (tag != WAVE_FORMAT_PCM) {
    return sfcNotLinear;
  }
  // The block must be exactly one container per channel: 2 channels of 24 bits need nBlockAlign 6.
  if (!ContainerOk(out.isFloat, out.containerBits) || out.channels < 1 ||
      f->nBlockAlign != out.channels * (out.containerBits / 8))
    return sfcBadLayout;
  return sfcOk;
}

const char* SampleFormatCheckText(TSampleFormatCheck c) {
  switch (c) {
    case sfcOk: return "";
    case sfcNotLinear: return "not linear PCM or IEEE float";
    case sfcExtensionTooShort: return "extension too short";
    case sfcUnknownSubFormat: return "unknown subformat";
    case sfcValidBitsAboveContainer: return "more valid bits than the container holds";
    case sfcMaskBelowChannels: return "channel mask names fewer speakers than channels";
    case sfcBadLayout: return "unusable sample layout";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::vector<uint32_t> ChannelPositions(const TSampleFormat& s) {
  // A channel count of zero or below gives an empty vector.
  std::vector<uint32_t> pos(static_cast<size_t>(s.channels > 0 ? s.channels : 0), 0);
  uint32_t mask = s.channelMask;
  for (auto& p : pos) {
    if (!mask) break;
    // Isolates the lowest set bit, and the next line clears it. Mask 0x3F gives 0x1, 0x2, 0x4,
    // 0x8, 0x10, 0x20, and channels beyond the mask's bits stay 0.
    p = mask & (~mask + 1);  // the lowest speaker still unassigned
    mask &= mask - 1;
  }
  return pos;
}

const char* SpeakerName(uint32_t position) {
  static const char* const kNames[18] = {"FL", "FR",  "FC",  "LFE", "BL", "BR",  "FLC", "FRC", "BC",
                                         "SL", "SR",  "TC",  "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
  // Zero or several bits give "?", as does a single bit above the 18 named ones.
  if (std::popcount(position) != 1) return "?";
  const int bit = std::countr_zero(position);
  return bit < 18 ? kNames[bit] : "?";
}

std::vector<TStereoGains> StereoDownmix(const TSampleFormat& s) {
  const std::vector<uint32_t> pos = ChannelPositions(s);
  std::vector<TStereoGains> g(pos.size());
  // Without a mask, channels 0 and 1 go at full gain to left and right, and every further channel
  // keeps gains of 0.
  if (s.channelMask == 0) {
    if (!g.empty()) g[0].left = 1;
    if (g.size() > 1) g[1].right = 1;
    return g;
  }
  constexpr double h = kDownmixMinus3dB;
  for (size_t i = 0; i < pos.size(); ++i) {
    switch (pos[i]) {
      case SPEAKER_FRONT_LEFT:
      case SPEAKER_FRONT_LEFT_OF_CENTER: g[i] = {1, 0}; break;
      case SPEAKER_FRONT_RIGHT:
      case SPEAKER_FRONT_RIGHT_OF_CENTER: g[i] = {0, 1}; break;
      case SPEAKER_FRONT_CENTER:
      case SPEAKER_BACK_CENTER:
      case SPEAKER_TOP_CENTER:
      case SPEAKER_TOP_FRONT_CENTER:
      case SPEAKER_TOP_BACK_CENTER: g[i] = {h, h}; break;
      case SPEAKER_BACK_LEFT:
      case SPEAKER_SIDE_LEFT:
      case SPEAKER_TOP_FRONT_LEFT:
      case SPEAKER_TOP_BACK_LEFT: g[i] = {h, 0}; break;
      case SPEAKER_BACK_RIGHT:
      case SPEAKER_SIDE_RIGHT:
      case SPEAKER_TOP_FRONT_RIGHT:
      case SPEAKER_TOP_BACK_RIGHT: g[i] = {0, h}; break;
      // Position 0 (a channel the mask does not place) also lands here and gets no gain.
      default: break;  // the LFE channel and unnamed positions are left out
    }
  }
  return g;
}

}  // namespace kelvara::platform
