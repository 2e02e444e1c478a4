/*
 * Checks how ReadSampleFormat turns a raw WAVEFORMATEX block, plain or WAVE_FORMAT_EXTENSIBLE,
 * into one TSampleFormat. It also checks which check code ReadSampleFormat returns for each
 * malformed header, and that SuggestPcmFormat and CreateConverter refuse those same headers. The
 * last test covers how StereoDownmix and ChannelPositions place the channels of a mask. Block and
 * its two builders produce byte buffers that hold exactly the header plus the extension bytes the
 * test wants, which may be cut short or padded past the extension.
 */
#include "platform/AudioConverterFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/AudioConverter.h"

namespace kelvara::platform {
namespace {

// A format block: the WAVEFORMATEX and its cbSize extra bytes.
struct Block {
  // Holds the header followed by the extension bytes. Get reinterprets the start of the buffer, so
  // a pointer from Get is only valid while the vector is neither resized nor destroyed.
  std::vector<uint8_t> bytes;
  const WAVEFORMATEX* Get() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes.data()); }
};

// A negative blockAlign means the consistent alignment channels*bits/8 (24-bit stereo gives 6). An
// explicit value lets a case give a wrong one. The rate is always 48000, and cbSize stays 0 from
// the value initialisation.
Block Plain(uint16_t tag, int bits, int channels, int blockAlign = -1) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = 48000;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  f.nBlockAlign = static_cast<uint16_t>(blockAlign >= 0 ? blockAlign : channels * bits / 8);
  // The byte rate follows whatever alignment was set, so even a deliberately wrong alignment keeps
  // the two fields consistent with each other.
  f.nAvgBytesPerSec = f.nBlockAlign * 48000u;
  Block b;
  b.bytes.resize(sizeof f);
  std::memcpy(b.bytes.data(), &f, sizeof f);
  return b;
}

// WAVE_FORMAT_EXTENSIBLE with the subformat GUID of subTag; cbSize below 22 cuts the
// extension short, tailByte changes the last byte of the GUID.
Block Extensible(uint16_t subTag, int bits, int valid, int channels, uint32_t mask, int cbSize = 22,
                 uint8_t tailByte = 0x71) {
  // The extension holds valid bits (2 bytes), the channel mask (4 bytes, little-endian) and the
  // 16-byte subformat GUID, whose first two bytes carry subTag.
  Block b = Plain(WAVE_FORMAT_EXTENSIBLE, bits, channels);
  const uint8_t ext[22] = {static_cast<uint8_t>(valid), static_cast<uint8_t>(valid >> 8),
                           static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                           static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24),
                           static_cast<uint8_t>(subTag), static_cast<uint8_t>(subTag >> 8),
                           0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, tailByte};
  // Only the first min(cbSize, 22) extension bytes are appended. So cbSize 21 drops the GUID's
  // last byte, and cbSize 0 drops the whole extension.
  b.bytes.insert(b.bytes.end(), ext, ext + std::min(cbSize, 22));
  // Growing to the header plus cbSize pads with zeros past the 22 bytes. For example, cbSize 30
  // leaves eight zero bytes after the GUID.
  b.bytes.resize(sizeof(WAVEFORMATEX) + static_cast<size_t>(cbSize), 0);
  // cbSize is the little-endian field at byte offset 16 of WAVEFORMATEX, which Plain left at 0.
  b.bytes[16] = static_cast<uint8_t>(cbSize);
  b.bytes[17] = static_cast<uint8_t>(cbSize >> 8);
  return b;
}

// A header that describes the same stream must yield the same fields whichever form carries it.
// Valid bits of 0 in an extensible header read as the container size, and a mask naming more
// speakers than there are channels is still accepted.
TEST(AudioConverterFormat, PlainFloatAndExtensibleFormatsReadAsOneDescription) {
  struct Case {
    const char* name;
    Block block;
    bool isFloat, extensible;
    int container, valid, channels;
    uint32_t mask;
  } cases[] = {
      {"PCM 24 tag 1", Plain(WAVE_FORMAT_PCM, 24, 2), false, false, 24, 24, 2, 0},
      {"float 64 tag 3", Plain(WAVE_FORMAT_IEEE_FLOAT, 64, 1), true, false, 64, 64, 1, 0},
      {"PCM 20 in 24, 5.1", Extensible(1, 24, 20, 6, 0x3F), false, true, 24, 20, 6, 0x3F},
      {"float 32, valid bits 0", Extensible(3, 32, 0, 2, 0x3), true, true, 32, 32, 2, 0x3},
      {"mask with more speakers than channels", Extensible(1, 16, 16, 2, 0x3F), false, true, 16, 16, 2, 0x3F},
      {"extension followed by more bytes", Extensible(1, 8, 8, 1, 0x4, 30), false, true, 8, 8, 1, 0x4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSampleFormat s;
    // ASSERT stops the whole test at the first case that fails to read; SCOPED_TRACE names that
    // case.
    ASSERT_EQ(ReadSampleFormat(c.block.Get(), s), sfcOk);
    EXPECT_EQ(s.isFloat, c.isFloat);
    EXPECT_EQ(s.extensible, c.extensible);
    EXPECT_EQ(s.containerBits, c.container);
    EXPECT_EQ(s.validBits, c.valid);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.channelMask, c.mask);
    EXPECT_EQ(s.rate, 48000u);
  }
}

// Every malformed header is named for what is wrong with it, and the conversion
// service refuses it: nothing suggests a format for it or converts it.
TEST(AudioConverterFormat, MalformedHeadersAreNamedAndRefusedByTheService) {
  struct Case {
    const char* name;
    Block block;
    TSampleFormatCheck check;
  } cases[] = {
      {"cbSize 21", Extensible(1, 24, 24, 2, 0x3, 21), sfcExtensionTooShort},
      {"cbSize 0", Extensible(1, 24, 24, 2, 0x3, 0), sfcExtensionTooShort},
      {"GUID of another family", Extensible(1, 24, 24, 2, 0x3, 22, 0x72), sfcUnknownSubFormat},
      {"A-law subformat", Extensible(6, 8, 8, 2, 0x3), sfcUnknownSubFormat},
      {"valid bits above the container", Extensible(1, 24, 32, 2, 0x3), sfcValidBitsAboveContainer},
      {"mask of two speakers for six channels", Extensible(1, 16, 16, 6, 0x3), sfcMaskBelowChannels},
      {"container of 20 bits", Extensible(1, 20, 20, 2, 0x3), sfcBadLayout},
      {"float of 16 bits", Extensible(3, 16, 16, 2, 0x3), sfcBadLayout},
      {"no channels", Extensible(1, 16, 16, 0, 0), sfcBadLayout},
      {"block alignment of another size", Plain(WAVE_FORMAT_IEEE_FLOAT, 32, 2, 6), sfcBadLayout},
  };
  // The 16-bit stereo target is copied out of the temporary Block within one full expression, so
  // it stays valid after the buffer is gone.
  const WAVEFORMATEX pcm16 = *Plain(WAVE_FORMAT_PCM, 16, 2).Get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSampleFormat s;
    // Each case expects one specific check code, so a header with one fault must not be reported
    // under another name.
    EXPECT_EQ(ReadSampleFormat(c.block.Get(), s), c.check);
    // Every check code used here, including each failure, must have non-empty text.
    EXPECT_STRNE(SampleFormatCheckText(c.check), "");
    WAVEFORMATEX out{};
    // A header that fails to read must also get no suggested PCM format and no converter.
    EXPECT_FALSE(SuggestPcmFormat(c.block.Get(), out));
    EXPECT_EQ(CreateConverter(c.block.Get(), &pcm16), nullptr);
  }
  TSampleFormat s;
  // Tag 0x0011 with 4 bits and an alignment of 256 is a well-formed header, but its samples are
  // not linear, and it gets a code of its own.
  EXPECT_EQ(ReadSampleFormat(Plain(0x0011, 4, 2, 256).Get(), s), sfcNotLinear);
}

TEST(AudioConverterFormat, DownmixTakesCentreAndSurroundsAtMinus3dBAndLeavesOutTheLfe) {
  // h is 1/√2 to four places, well inside the 1e-4 tolerance of the exact gain.
  const double h = 0.7071;
  struct Case {
    const char* name;
    Block block;
    std::vector<std::pair<double, double>> gains;  // per channel: into left, into right
    std::string speakers;
  } cases[] = {
      {"5.1", Extensible(1, 16, 16, 6, 0x3F), {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}}, "FL FR FC LFE BL BR"},
      {"7.1 with side speakers",
       Extensible(1, 16, 16, 8, 0x63F),
       {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}, {h, 0}, {0, h}},
       "FL FR FC LFE BL BR SL SR"},
      {"3.1 with back centre", Extensible(1, 16, 16, 4, 0x10B), {{1, 0}, {0, 1}, {0, 0}, {h, h}}, "FL FR LFE BC"},
      {"no mask: the first two are left and right", Plain(WAVE_FORMAT_PCM, 16, 4), {{1, 0}, {0, 1}, {0, 0}, {0, 0}},
       "? ? ? ?"},
  };
  // In these cases the centre and back centre go to both sides at h, each back or side speaker
  // goes to its own side at h, and the LFE gets 0 on both sides.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSampleFormat s;
    ASSERT_EQ(ReadSampleFormat(c.block.Get(), s), sfcOk);
    const auto mix = StereoDownmix(s);
    ASSERT_EQ(mix.size(), c.gains.size());
    for (size_t i = 0; i < mix.size(); ++i) {
      EXPECT_NEAR(mix[i].left, c.gains[i].first, 1e-4) << "channel " << i;
      EXPECT_NEAR(mix[i].right, c.gains[i].second, 1e-4) << "channel " << i;
    }
    std::string names;
    // The speaker names of ChannelPositions are joined with single spaces and no leading space. A
    // format without a mask gives "?" for every channel.
    for (uint32_t p : ChannelPositions(s)) names += (names.empty() ? "" : " ") + std::string(SpeakerName(p));
    EXPECT_EQ(names, c.speakers);
  }
}

}  // namespace
}  // namespace kelvara::platform
