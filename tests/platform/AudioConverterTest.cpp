/*
 * Exercises CreateConverter end to end: G.711 and IMA ADPCM decoding, float and wide PCM scaling
 * with rounding and saturation, bit-depth and channel changes, downmix by channel mask, rate
 * change, refusal of unusable formats, and decoders added through RegisterDecoder. Helpers build
 * plain or extensible headers and raw sample bytes. They push the data through Convert in pieces,
 * often cutting samples or blocks, then call Flush so that anything held back is emitted. Expected
 * outputs are worked out by hand or, for ADPCM, by a reference encoder.
 */
#include "platform/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/AudioConverterFormat.h"

namespace kelvara::platform {
namespace {

// A blockAlign of 0 means channels*bits/8, so 4-bit stereo gives 1. The byte rate is then derived
// from whatever alignment results.
WAVEFORMATEX Format(uint16_t tag, int bits, int channels, uint32_t rate, int blockAlign = 0) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<uint16_t>(blockAlign ? blockAlign : channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

// Only whole 16-bit samples are copied, so an odd trailing byte is dropped.
std::vector<int16_t> AsS16(const std::vector<uint8_t>& b) {
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

std::vector<uint8_t> ConvertAll(const WAVEFORMATEX& in, const WAVEFORMATEX& out, const std::vector<uint8_t>& data,
                         size_t chunk = 0) {
  // A null converter is recorded as a failure and yields an empty result, so the caller's
  // comparison fails instead of crashing.
  auto c = CreateConverter(&in, &out);
  EXPECT_NE(c, nullptr);
  std::vector<uint8_t> result;
  if (!c) return result;
  // A chunk of 0 means one call with all the data. The nonzero fallback keeps the loop's step from
  // ever being zero.
  if (chunk == 0) chunk = data.size() ? data.size() : 1;
  for (size_t i = 0; i < data.size(); i += chunk)
    c->Convert(data.data() + i, std::min(chunk, data.size() - i), result);
  // Flush comes after the last piece so that any tail the converter buffered is emitted.
  c->Flush(result);
  return result;
}

TEST(AudioConverter, G711DecodesKnownCodes) {
  const WAVEFORMATEX pcm = Format(1, 16, 1, 8000);
  struct Case {
    uint16_t tag;
    uint8_t code;
    int16_t value;
  } cases[] = {{7, 0xFF, 0}, {7, 0x7F, 0}, {7, 0x00, -32124}, {7, 0x80, 32124}, {7, 0xF0, 120},
               {6, 0xD5, 8}, {6, 0x55, -8},  {6, 0xAA, 32256},  {6, 0x2A, -32256}};
  for (const auto& c : cases) {
    // Each code is a one-byte stream at 8000 Hz, decoded to exactly one mono 16-bit sample.
    auto out = AsS16(ConvertAll(Format(c.tag, 8, 1, 8000), pcm, {c.code}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.value) << "tag " << c.tag << " code " << int(c.code);
  }
}

TEST(AudioConverter, FloatIsScaledAndSaturatedAcrossSplitSamples) {
  // Scaling is by 32768 with saturation. 0.5 gives 16384, -1.0 gives exactly -32768, 2.0 clips to
  // 32767, NaN gives 0 and -0.25 gives -8192. The 24 bytes go in as eight 3-byte pieces.
  std::vector<float> in = {0.5f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), -0.25f, 0.0f};
  std::vector<uint8_t> bytes(in.size() * 4);
  std::memcpy(bytes.data(), in.data(), bytes.size());
  // Fed in 3-byte pieces: samples straddle the calls.
  auto out = AsS16(ConvertAll(Format(3, 32, 2, 44100), Format(1, 16, 2, 44100), bytes, 3));
  EXPECT_EQ(out, (std::vector<int16_t>{16384, -32768, 32767, 0, -8192, 0}));

  std::vector<double> d = {0.5, -0.5};
  std::vector<uint8_t> db(16);
  std::memcpy(db.data(), d.data(), 16);
  // 64-bit floats use the same scale, so ±0.5 gives ±16384.
  EXPECT_EQ(AsS16(ConvertAll(Format(3, 64, 1, 8000), Format(1, 16, 1, 8000), db)), (std::vector<int16_t>{16384, -16384}));
}

// A textbook IMA ADPCM encoder; its reconstruction is what a decoder must give.
struct ImaEncoder {
  // Step-index change for each 3-bit magnitude code: the four smallest codes move the index down
  // by one, the larger ones move it up by 2 to 8.
  static constexpr int kIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  // The running state of one channel. Each block header in the test stores the current values, so
  // a decoder restarts from exactly this state.
  int pred = 0, index = 0;
  int Encode(int sample, int& recon) {
    static const int step_table[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
        31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
        130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
        544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
        2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
        9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    const int step = step_table[index];
    // The code is built by bits: 8 is the sign, then 4, 2 and 1 are set by comparing the remaining
    // difference with step, step/2 and step/4, subtracting each part that fits.
    int diff = sample - pred, code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    if (diff >= step) { code |= 4; diff -= step; }
    if (diff >= step / 2) { code |= 2; diff -= step / 2; }
    if (diff >= step / 4) code |= 1;
    // The reconstruction adds step/8 to the parts whose bits are set, so it differs from the input
    // sample. The decoder must reproduce this value, not the input.
    int d = step >> 3;
    if (code & 4) d += step;
    if (code & 2) d += step >> 1;
    if (code & 1) d += step >> 2;
    // pred is clamped to the 16-bit range. The index clamp to 0..88 keeps the next lookup inside
    // step_table.
    pred = std::clamp(pred + ((code & 8) ? -d : d), -32768, 32767);
    index = std::clamp(index + kIndex[code & 7], 0, 88);
    recon = pred;
    return code;
  }
};

TEST(AudioConverter, ImaAdpcmBlocksDecodeToTheEncodersReconstruction) {
  const int channels = 2, blockAlign = 256;
  // With 2 channels and 256-byte blocks, the 4 header bytes per channel leave 248 bytes. These
  // form groups of 4 bytes per channel, 8 per group, so 31 groups give 1+8*31 = 249 frames per
  // block.
  const int groups = (blockAlign - 4 * channels) / (4 * channels);
  const int frames = 1 + 8 * groups;
  std::vector<uint8_t> stream;
  std::vector<int16_t> expected;
  ImaEncoder enc[2];
  int t = 0;
  for (int block = 0; block < 3; ++block) {
    std::vector<std::vector<int>> codes(channels);
    std::vector<int16_t> recon(static_cast<size_t>(frames) * channels);
    for (int c = 0; c < channels; ++c) {
      // The header is pred (little-endian), the step index and a zero byte. Its pred is also the
      // block's first frame.
      stream.push_back(static_cast<uint8_t>(enc[c].pred & 0xFF));
      stream.push_back(static_cast<uint8_t>((enc[c].pred >> 8) & 0xFF));
      stream.push_back(static_cast<uint8_t>(enc[c].index));
      stream.push_back(0);
      recon[c] = static_cast<int16_t>(enc[c].pred);
    }
    // t keeps counting across blocks, so the tone and the encoder state carry on from one block
    // into the next.
    for (int f = 1; f < frames; ++f, ++t)
      for (int c = 0; c < channels; ++c) {
        // Channels differ by a phase of one radian, and the amplitude of 12000 stays clear of
        // clipping.
        const int s = static_cast<int>(12000 * std::sin(0.05 * t + c));
        int r;
        codes[c].push_back(enc[c].Encode(s, r));
        recon[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(r);
      }
    // For each group, each channel gets four bytes holding eight codes, with the earlier code in
    // the low nibble. That makes 8 + 31*8 = 256 bytes per block.
    for (int g = 0; g < groups; ++g)
      for (int c = 0; c < channels; ++c)
        for (int k = 0; k < 8; k += 2)
          stream.push_back(static_cast<uint8_t>(codes[c][g * 8 + k] | (codes[c][g * 8 + k + 1] << 4)));
    expected.insert(expected.end(), recon.begin(), recon.end());
  }
  const WAVEFORMATEX ima = Format(0x11, 4, channels, 22050, blockAlign);
  WAVEFORMATEX suggested{};
  ASSERT_TRUE(SuggestPcmFormat(&ima, suggested));
  EXPECT_EQ(suggested.wBitsPerSample, 16);
  EXPECT_EQ(suggested.nChannels, channels);
  EXPECT_EQ(suggested.nSamplesPerSec, 22050u);
  // Fed in odd pieces so that blocks straddle the calls.
  EXPECT_EQ(AsS16(ConvertAll(ima, suggested, stream, 77)), expected);
}

TEST(AudioConverter, PcmChangesBitsAndChannels) {
  std::vector<int16_t> st = {1000, 3000, -32768, 32767, 256, -256};
  std::vector<uint8_t> bytes(st.size() * 2);
  std::memcpy(bytes.data(), st.data(), bytes.size());
  // Stereo to mono takes the mean: (1000+3000)/2 = 2000, (-32768+32767)/2 = -0.5, and (256-256)/2
  // = 0.
  auto mono = AsS16(ConvertAll(Format(1, 16, 2, 8000), Format(1, 16, 1, 8000), bytes));
  EXPECT_EQ(mono, (std::vector<int16_t>{2000, -1, 0}));  // -0.5 rounds away from zero
  // Going from 16 to 8 bits divides by 256, rounds and adds 128. 1000 is 3.9, giving 132; 3000 is
  // 11.7, giving 140; 32767 rounds to 128 and clips to 255; ±256 give 129 and 127.
  auto eight = ConvertAll(Format(1, 16, 2, 8000), Format(1, 8, 2, 8000), bytes);
  EXPECT_EQ(eight, (std::vector<uint8_t>{132, 140, 0, 255, 129, 127}));
  std::vector<uint8_t> m8 = {128, 255, 0};
  // 8-bit unsigned to 16-bit is (x-128)*256, with each mono sample copied to both channels. 255
  // gives 32512 and 0 gives -32768.
  EXPECT_EQ(AsS16(ConvertAll(Format(1, 8, 1, 8000), Format(1, 16, 2, 8000), m8)),
            (std::vector<int16_t>{0, 0, 32512, 32512, -32768, -32768}));
  // 24-bit keeps the top 16 bits.
  std::vector<uint8_t> b24 = {0x00, 0x34, 0x12, 0xFF, 0xFF, 0xFF};
  // The second sample, all ones, is -1 in 24 bits. It comes out as 0 rather than -1, so the
  // dropped byte is rounded, not cut.
  EXPECT_EQ(AsS16(ConvertAll(Format(1, 24, 1, 8000), Format(1, 16, 1, 8000), b24)), (std::vector<int16_t>{0x1234, 0}));
}

TEST(AudioConverter, IdenticalPcmPassesBitExact) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  // 333-byte pieces cut through the 4-byte frames, yet identical formats must still pass every
  // byte unchanged.
  EXPECT_EQ(ConvertAll(Format(1, 16, 2, 44100), Format(1, 16, 2, 44100), bytes, 333), bytes);
}

TEST(AudioConverter, RateChangeKeepsLengthAndFrequency) {
  const int inRate = 44100, outRate = 48000, seconds = 1;
  std::vector<int16_t> tone(inRate * seconds);
  // A 1 kHz tone at amplitude 16000, one second long at 44100 Hz.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / inRate));
  std::vector<uint8_t> bytes(tone.size() * 2);
  std::memcpy(bytes.data(), tone.data(), bytes.size());
  auto out = AsS16(ConvertAll(Format(1, 16, 1, inRate), Format(1, 16, 1, outRate), bytes, 4096));
  // The output length must stay within 2 samples of one second at the new rate.
  EXPECT_NEAR(static_cast<double>(out.size()), outRate * seconds, 2);
  // Count rising zero crossings away from the edges: 1000 per second.
  int crossings = 0;
  // Skipping 2400 samples (50 ms at 48000 Hz) at each end keeps transients at the start and end
  // out of the count.
  for (size_t i = 2400; i + 1 < out.size() - 2400; ++i) crossings += out[i] < 0 && out[i + 1] >= 0;
  // The loop looks at size-4801 sample pairs, each lasting 1/48000 s. For 48000 samples that is
  // 43199 pairs, so about 900 crossings are expected.
  const double expected = 1000.0 * (out.size() - 4801) / outRate;
  EXPECT_NEAR(crossings, expected, 2);
}

TEST(AudioConverter, UnusableFormatsAreRefusedWithoutCrashing) {
  const WAVEFORMATEX pcm = Format(1, 16, 2, 44100);
  WAVEFORMATEX out{};
  const WAVEFORMATEX bad[] = {
      Format(0x1234, 16, 2, 44100),     // nobody decodes it
      Format(0x11, 4, 2, 44100, 0),     // ADPCM without a block size
      Format(0x11, 4, 0, 44100, 256),   // no channels
      Format(3, 24, 2, 44100),          // float of 24 bits
      Format(6, 8, 2, 0),               // no rate
      Format(1, 12, 2, 44100),          // PCM of 12 bits
  };
  // Each bad header must be refused both by suggestion and by conversion, with no crash.
  for (const auto& f : bad) {
    EXPECT_FALSE(SuggestPcmFormat(&f, out)) << f.wFormatTag;
    EXPECT_EQ(CreateConverter(&f, &pcm), nullptr) << f.wFormatTag;
  }
  EXPECT_EQ(CreateConverter(nullptr, &pcm), nullptr);
  const WAVEFORMATEX toFloat = Format(3, 32, 2, 44100);
  EXPECT_FALSE(CanConvert(&pcm, &toFloat));  // targets are PCM
}

// WAVE_FORMAT_EXTENSIBLE with the PCM (1) or IEEE float (3) subformat, as one block.
std::vector<uint8_t> Extensible(uint16_t subTag, int bits, int valid, int channels, uint32_t mask, uint32_t rate = 48000) {
  // Unlike the builder in the format test, subTag fills only the GUID's first byte, and cbSize is
  // always 22.
  WAVEFORMATEX f = Format(0xFFFE, bits, channels, rate);
  f.cbSize = 22;
  std::vector<uint8_t> b(sizeof f + 22);
  std::memcpy(b.data(), &f, sizeof f);
  const uint8_t ext[22] = {static_cast<uint8_t>(valid), static_cast<uint8_t>(valid >> 8),
                           static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                           static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24),
                           static_cast<uint8_t>(subTag), 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                           0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(b.data() + sizeof f, ext, sizeof ext);
  return b;
}
// The pointer stays valid only while the vector it views is alive and unchanged.
const WAVEFORMATEX* AsFormat(const std::vector<uint8_t>& b) { return reinterpret_cast<const WAVEFORMATEX*>(b.data()); }

// Each value is written as its lowest bytes in little-endian two's complement. For example,
// Ints(3, {-0x80}) gives 0x80, 0xFF, 0xFF.
std::vector<uint8_t> Ints(int bytes, const std::vector<int64_t>& values) {
  std::vector<uint8_t> b;
  for (int64_t v : values)
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  return b;
}
template <class T>
std::vector<uint8_t> Floats(const std::vector<T>& values) {
  // The native byte image of the floats or doubles, in order.
  std::vector<uint8_t> b(values.size() * sizeof(T));
  std::memcpy(b.data(), values.data(), b.size());
  return b;
}

// Converts through the suggested format, which must be 16-bit PCM of the given channels.
std::vector<int16_t> To16(const WAVEFORMATEX* in, const std::vector<uint8_t>& data, int channels,
                          uint64_t* saturated = nullptr) {
  WAVEFORMATEX pcm{};
  EXPECT_TRUE(SuggestPcmFormat(in, pcm));
  EXPECT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(pcm.wBitsPerSample, 16);
  EXPECT_EQ(pcm.nChannels, channels);
  auto c = CreateConverter(in, &pcm);
  EXPECT_NE(c, nullptr);
  if (!c) return {};
  std::vector<uint8_t> out;
  // Two pieces that cut a frame: the frame waits for its rest.
  const size_t cut = data.size() / 2 + 1;
  // The cut point is half the data plus one byte. Eight 3-byte samples make 24 bytes, so the cut
  // is at 13, splitting the fifth sample.
  c->Convert(data.data(), cut, out);
  c->Convert(data.data() + cut, data.size() - cut, out);
  c->Flush(out);
  // The count is read after Flush so that it covers the whole stream.
  if (saturated) *saturated = c->SaturatedSamples();
  return AsS16(out);
}

// Halves go away from zero: a converter that truncates (or rounds halves up) is off by
// one on one side.
TEST(AudioConverter, WideAndFloatSamplesRoundToTheNearestStepWithoutBias) {
  const WAVEFORMATEX pcm24 = Format(1, 24, 1, 48000), pcm32 = Format(1, 32, 1, 48000);
  const WAVEFORMATEX float32 = Format(3, 32, 1, 48000);
  const auto ext24 = Extensible(1, 24, 24, 1, 0x4), ext8 = Extensible(1, 8, 8, 1, 0x4);
  const auto extF64 = Extensible(3, 64, 64, 1, 0x4);
  const double lsb = 1.0 / 32768;
  // In 24 bits one 16-bit step is 0x100. So 0x80 is half a step and goes to 1, 0x17F goes to 1,
  // and 0x180 (1.5 steps) goes to 2. In 32 bits a step is 0x10000, so 0x8000 is a half. -0x800000
  // and -1.0 are exactly -32768, and 2.5 steps below zero go to -3.
  struct Case {
    const char* name;
    const WAVEFORMATEX* format;
    std::vector<uint8_t> data;
    std::vector<int16_t> expected;
  } cases[] = {
      {"24-bit, tag 1", &pcm24, Ints(3, {0x80, -0x80, 0x17F, 0x180, -0x180, -0x17F, 0x123456, -0x800000}),
       {1, -1, 1, 2, -2, -1, 0x1234, -32768}},
      {"24-bit, extensible", AsFormat(ext24), Ints(3, {0x80, -0x80, 0x180, -0x180}),
       {1, -1, 2, -2}},
      {"32-bit", &pcm32, Ints(4, {0x8000, -0x8000, 0x17FFF, 0x18000, -0x18000, 0x12345678}),
       {1, -1, 1, 2, -2, 0x1234}},
      {"8-bit, extensible", AsFormat(ext8), Ints(1, {0x80, 0xFF, 0x00, 0x81}), {0, 32512, -32768, 256}},
      {"32-bit float", &float32, Floats<float>({float(0.5 * lsb), float(-0.5 * lsb), float(1.5 * lsb), -1.0f, 0.25f}),
       {1, -1, 2, -32768, 8192}},
      {"64-bit float, extensible", AsFormat(extF64), Floats<double>({0.5 * lsb, -0.5 * lsb, -2.5 * lsb, 1000.4 * lsb}),
       {1, -1, -3, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is a sentinel. The count must be overwritten with 0, since no case goes beyond full
    // scale.
    uint64_t saturated = 99;
    EXPECT_EQ(To16(c.format, c.data, 1, &saturated), c.expected);
    EXPECT_EQ(saturated, 0u);
  }
}

// The bits below the valid bits are padding: whatever they hold, the sample is the
// valid bits alone.
TEST(AudioConverter, ValidBitsBelowTheContainerAreHonoured) {
  // valid16 leaves 8 padding bits in the 24-bit container, and valid20 leaves four. With its
  // padding cleared, 0x12348F is 0x123480, which is 0x1234 and a half and goes up to 0x1235.
  const auto valid16 = Extensible(1, 24, 16, 1, 0x4), valid20 = Extensible(1, 24, 20, 1, 0x4);
  // Padding of all ones would round 0x1234 up and -0x0124 (0xFEDC) to -0x0123.
  EXPECT_EQ(To16(AsFormat(valid16), Ints(3, {0x1234FF, -0x012301}), 1), (std::vector<int16_t>{0x1234, -0x0124}));
  // 0xFF008F is -255.44 steps; with its four padding bits cleared it is -255.5, a half
  // that goes away from zero.
  EXPECT_EQ(To16(AsFormat(valid20), Ints(3, {static_cast<int64_t>(0xFF008F) - 0x1000000, 0x12348F}), 1),
            (std::vector<int16_t>{-256, 0x1235}));
}

TEST(AudioConverter, MoreChannelsAreDownmixedToStereoFromTheChannelMask) {
  const double h = 0.70710678;
  // Clamps lround's result to the 16-bit range, the same saturation the converter applies.
  auto rounded = [](double v) { return static_cast<int16_t>(std::clamp(std::lround(v), -32768l, 32767l)); };
  // Frames of FL FR FC LFE BL BR; the second one is louder than full scale on the left.
  const std::vector<int64_t> frames = {1000, 2000, 3000, 30000, 4000, 5000, 30000, -30000, 20000, -32768, 10000, -10000};
  // In the first frame, left is 1000 + h*3000 + h*4000 ≈ 5949.7. In the second frame, left is
  // 30000 + h*20000 + h*10000 ≈ 51213 and clips to 32767, while right is -30000 + h*20000 -
  // h*10000 ≈ -22929. The LFE is left out of both.
  const std::vector<int16_t> fiveOne = {rounded(1000 + h * 3000 + h * 4000), rounded(2000 + h * 3000 + h * 5000),
                                        32767, rounded(-30000 + h * 20000 - h * 10000)};
  uint64_t saturated = 0;
  EXPECT_EQ(To16(AsFormat(Extensible(1, 16, 16, 6, 0x3F)), Ints(2, frames), 2, &saturated), fiveOne);
  // Only that clipped left sample of the second frame counts as saturated.
  EXPECT_EQ(saturated, 1u);
  // Side speakers instead of back ones mix the same way. The mask, not the channel
  // count, places the channels: FL FR LFE BC puts the LFE third and a centre last.
  EXPECT_EQ(To16(AsFormat(Extensible(1, 16, 16, 6, 0x60F)), Ints(2, frames), 2), fiveOne);
  EXPECT_EQ(To16(AsFormat(Extensible(1, 16, 16, 4, 0x10B)), Ints(2, {1000, 2000, 30000, 3000}), 2),
            (std::vector<int16_t>{rounded(1000 + h * 3000), rounded(2000 + h * 3000)}));
  // Without a mask the first two channels are left and right.
  EXPECT_EQ(To16(AsFormat(Extensible(1, 16, 16, 6, 0)), Ints(2, frames), 2),
            (std::vector<int16_t>{1000, 2000, 30000, -30000}));
  const WAVEFORMATEX quad = Format(1, 16, 4, 48000);
  // A plain 4-channel header has no mask, so only channels one and two are kept.
  EXPECT_EQ(To16(&quad, Ints(2, {1, 2, 3, 4}), 2), (std::vector<int16_t>{1, 2}));
  // 24-bit 5.1 to a mono target: the mean of the stereo downmix.
  const auto five24 = Extensible(1, 24, 24, 6, 0x3F);
  const WAVEFORMATEX mono = Format(1, 16, 1, 48000);
  std::vector<int64_t> f24;
  // Scaling by 256 makes the 24-bit samples equal the 16-bit frame above.
  for (int64_t v : {1000, 2000, 3000, 30000, 4000, 5000}) f24.push_back(v * 256);
  // The mono sample is (left+right)/2, which is about 6803.3 and gives 6803.
  EXPECT_EQ(AsS16(ConvertAll(*AsFormat(five24), mono, Ints(3, f24))),
            (std::vector<int16_t>{rounded((2 * h * 3000 + 1000 + 2000 + h * 4000 + h * 5000) / 2)}));
}

TEST(AudioConverter, FloatBeyondFullScaleSaturatesAndIsCounted) {
  const std::vector<float> in = {1.5f, -3.0f, std::numeric_limits<float>::infinity(), 0.25f, -1.0f, 1e30f};
  // 1.5, -3.0, infinity and 1e30 clip, which makes four saturated samples. 0.25 gives 8192.
  const std::vector<int16_t> expected = {32767, -32768, 32767, 8192, -32768, 32767};
  const WAVEFORMATEX plain = Format(3, 32, 2, 44100);
  const auto ext = Extensible(3, 64, 64, 2, 0x3);
  // The same values as doubles, for the 64-bit extensible case.
  std::vector<double> wide(in.begin(), in.end());
  struct Case {
    const char* name;
    const WAVEFORMATEX* format;
    std::vector<uint8_t> data;
  } cases[] = {{"32-bit, tag 3", &plain, Floats(in)}, {"64-bit, extensible", AsFormat(ext), Floats(wide)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t saturated = 0;
    EXPECT_EQ(To16(c.format, c.data, 2, &saturated), expected);
    EXPECT_EQ(saturated, 4u);  // -1.0 is full scale, not beyond it
  }
}

TEST(AudioConverter, RegisteredDecodersServeTheirTag) {
  class Doubler : public TAudioConverter {
  public:
    // Emits every input byte twice, which shows that the registered converter handled the data
    // rather than a built-in one.
    bool Convert(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override {
      for (size_t i = 0; i < len; ++i) {
        out.push_back(src[i]);
        out.push_back(src[i]);
      }
      return true;
    }
    void Reset() override {}
  };
  // The factory fills in the target as 16-bit PCM with the input's channels and rate, and
  // SuggestPcmFormat hands that format back.
  RegisterDecoder(0x7777, [](const WAVEFORMATEX* in, WAVEFORMATEX& pcm) -> std::unique_ptr<TAudioConverter> {
    pcm = Format(1, 16, in->nChannels, in->nSamplesPerSec);
    return std::make_unique<Doubler>();
  });
  const WAVEFORMATEX in = Format(0x7777, 8, 1, 8000);
  WAVEFORMATEX pcm{};
  ASSERT_TRUE(SuggestPcmFormat(&in, pcm));
  // The two input bytes come back doubled, with no other processing.
  EXPECT_EQ(ConvertAll(in, pcm, {1, 2}), (std::vector<uint8_t>{1, 1, 2, 2}));
}

}  // namespace
}  // namespace kelvara::platform
