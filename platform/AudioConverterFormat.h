#pragma once
// The linear sample formats the conversion service reads, reduced to one description:
// plain PCM (tag 1), IEEE float (tag 3) and WAVE_FORMAT_EXTENSIBLE (tag 0xFFFE) with
// the PCM or the IEEE float subformat; plus the speaker positions of a channel mask
// and the stereo downmix drawn from them.
//
// WAVE_FORMAT_EXTENSIBLE keeps the 18-byte WAVEFORMATEX and puts 22 bytes behind it
// (cbSize 22 or more):
//
//   offset 18  u16  valid bits per sample: the top bits of each container that carry
//                   the signal, the rest is padding (0: all of them)
//   offset 20  u32  channel mask: one bit per speaker position; the channels are the
//                   set bits from the lowest up
//   offset 24  16   subformat GUID {TTTT0000-0000-0010-8000-00AA00389B71}, where TTTT
//                   is the tag of the plain format (1 PCM, 3 IEEE float)
//
// wBitsPerSample is the container size, a multiple of 8; nBlockAlign is one container
// per channel.
//
// Pure functions of their arguments; any thread. A format pointer must reach its
// cbSize extra bytes, as every format block of the engine does.

#include <cstdint>
#include <vector>

#include "platform/MMSystem.h"

namespace kelvara::platform {

constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// Bytes of the extension behind the WAVEFORMATEX.
constexpr uint16_t kExtensibleExtraBytes = 22;

// Speaker positions of a channel mask, in channel order.
constexpr uint32_t SPEAKER_FRONT_LEFT = 0x1;
constexpr uint32_t SPEAKER_FRONT_RIGHT = 0x2;
constexpr uint32_t SPEAKER_FRONT_CENTER = 0x4;
constexpr uint32_t SPEAKER_LOW_FREQUENCY = 0x8;
constexpr uint32_t SPEAKER_BACK_LEFT = 0x10;
constexpr uint32_t SPEAKER_BACK_RIGHT = 0x20;
constexpr uint32_t SPEAKER_FRONT_LEFT_OF_CENTER = 0x40;
constexpr uint32_t SPEAKER_FRONT_RIGHT_OF_CENTER = 0x80;
constexpr uint32_t SPEAKER_BACK_CENTER = 0x100;
constexpr uint32_t SPEAKER_SIDE_LEFT = 0x200;
constexpr uint32_t SPEAKER_SIDE_RIGHT = 0x400;
constexpr uint32_t SPEAKER_TOP_CENTER = 0x800;
constexpr uint32_t SPEAKER_TOP_FRONT_LEFT = 0x1000;
constexpr uint32_t SPEAKER_TOP_FRONT_CENTER = 0x2000;
constexpr uint32_t SPEAKER_TOP_FRONT_RIGHT = 0x4000;
constexpr uint32_t SPEAKER_TOP_BACK_LEFT = 0x8000;
constexpr uint32_t SPEAKER_TOP_BACK_CENTER = 0x10000;
constexpr uint32_t SPEAKER_TOP_BACK_RIGHT = 0x20000;

// What reading a format found.
enum TSampleFormatCheck {
  sfcOk,
  sfcNotLinear,               // neither PCM nor IEEE float: a compressed format
  sfcExtensionTooShort,       // tag 0xFFFE with cbSize below 22
  sfcUnknownSubFormat,        // tag 0xFFFE with a subformat other than PCM or IEEE float
  sfcValidBitsAboveContainer, // more valid bits than the container holds
  sfcMaskBelowChannels,       // a channel mask with fewer speakers than channels
  sfcBadLayout,               // container size, channel count or block alignment unusable
};

struct TSampleFormat {
  bool isFloat = false;
  bool extensible = false;
  int containerBits = 0;     // 8, 16, 24 or 32 for PCM; 32 or 64 for IEEE float
  int validBits = 0;         // the top bits of the container that carry the signal
  int channels = 0;
  uint32_t channelMask = 0;  // speaker positions, 0 when the format names none
  uint32_t rate = 0;
};

// Reads the sample format of f. Anything but sfcOk means the stream is not linear PCM
// or IEEE float that can be read; out is then only partly filled.
TSampleFormatCheck ReadSampleFormat(const WAVEFORMATEX* f, TSampleFormat& out);

// The user's words for a check result ("unknown subformat"); empty for sfcOk.
const char* SampleFormatCheckText(TSampleFormatCheck c);

// The speaker position of each channel in order (one bit of the mask), 0 for a
// channel the mask does not place (no mask: every channel).
std::vector<uint32_t> ChannelPositions(const TSampleFormat& s);

// "FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR", "TC", "TFL",
// "TFC", "TFR", "TBL", "TBC", "TBR"; "?" for anything else.
const char* SpeakerName(uint32_t position);

// The gains of one input channel into the left and right outputs.
struct TStereoGains {
  double left = 0;
  double right = 0;
};

// −3 dB: the gain of the centre and surround channels in a stereo downmix.
inline constexpr double kDownmixMinus3dB = 0.70710678118654752;

// The stereo downmix of a format with more than two channels, one entry per channel.
// With a channel mask: front left and right (and left/right of centre) at full gain
// into their side; centre positions at −3 dB into both; surround, side, top and back
// positions at −3 dB into their side; the LFE channel and positions the mask does not
// name are left out. Without a mask the first two channels are left and right and the
// others are left out. Sums are not normalised: the converter saturates them.
std::vector<TStereoGains> StereoDownmix(const TSampleFormat& s);

}  // namespace kelvara::platform
