#include "support/Mp3Fixtures.h"

#include <lame/lame.h>

#include <cstring>
#include <stdexcept>

namespace kelvara::test {

namespace {

// Little-endian, low byte first.
void Put16(Mp3Bytes& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void Put32(Mp3Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Appends bits most significant first.
class BitWriter {
public:
  // The writer only ORs bits into bytes that already exist, so the target range must be zero and
  // in bounds; it never grows out.
  explicit BitWriter(Mp3Bytes& out, size_t start) : out_(out), bit_(start * 8) {}
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++bit_)
      if ((value >> i) & 1) out_[bit_ / 8] |= static_cast<uint8_t>(0x80 >> (bit_ % 8));
  }

private:
  Mp3Bytes& out_;
  size_t bit_;
};

}  // namespace

// For example, 24000 Hz gives 576 and 44100 gives 1152.
int Mp3SamplesPerFrame(int rate) { return rate >= 32000 ? 1152 : 576; }

// Each failure closes the encoder before throwing std::runtime_error.
Mp3Bytes EncodeMp3(const std::vector<int16_t>& pcm, int channels, int rate, const Mp3EncodeOptions& o) {
  lame_global_flags* gf = lame_init();
  if (!gf) throw std::runtime_error("lame_init failed");
  lame_set_num_channels(gf, channels);
  lame_set_in_samplerate(gf, rate);
  lame_set_out_samplerate(gf, o.outRate ? o.outRate : rate);
  lame_set_mode(gf, o.mono || channels == 1 ? MONO : JOINT_STEREO);
  lame_set_quality(gf, 7);
  lame_set_bWriteVbrTag(gf, o.infoTag ? 1 : 0);
  if (o.vbr) {
    lame_set_VBR(gf, vbr_default);
    lame_set_VBR_quality(gf, 4);
  } else {
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, o.bitrate);
  }
  if (o.freeFormat) lame_set_free_format(gf, 1);
  if (lame_init_params(gf) < 0) {
    lame_close(gf);
    throw std::runtime_error("lame_init_params failed");
  }
  const int frames = static_cast<int>(pcm.size() / channels);
  // For 44100 frames this holds (55125 + 7200) × 2 = 124650 bytes.
  Mp3Bytes out(static_cast<size_t>(1.25 * frames + 7200) * 2);
  int n;
  // Stereo input uses the interleaved call; mono passes the same buffer as both left and right.
  if (channels == 2)
    n = lame_encode_buffer_interleaved(gf, const_cast<short*>(pcm.data()), frames, out.data(),
                                       static_cast<int>(out.size()));
  else
    n = lame_encode_buffer(gf, pcm.data(), pcm.data(), frames, out.data(), static_cast<int>(out.size()));
  if (n < 0) {
    lame_close(gf);
    throw std::runtime_error("lame_encode_buffer failed");
  }
  // The flush writes behind the n encoded bytes, into the room that is left.
  int m = lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n);
  if (m < 0) {
    lame_close(gf);
    throw std::runtime_error("lame_encode_flush failed");
  }
  out.resize(n + m);
  if (o.infoTag) {
    // The encoder left room for the info frame at the start; fill it in now that the
    // frame count and the padding are known.
    uint8_t tag[2880];
    // The tag overwrites the first t bytes only when it fits into the output.
    size_t t = lame_get_lametag_frame(gf, tag, sizeof tag);
    if (t > 0 && t <= out.size()) std::memcpy(out.data(), tag, t);
  }
  lame_close(gf);
  return out;
}

// frames frames of frameBytes bytes, each starting with the 4-byte header and zeros
// behind it.
static Mp3Bytes RepeatFrames(int frames, size_t frameBytes, const uint8_t (&header)[4]) {
  // The frames are zero-filled, which is what the BitWriter writes rely on.
  Mp3Bytes out(frameBytes * frames, 0);
  for (int f = 0; f < frames; ++f) std::memcpy(out.data() + frameBytes * f, header, 4);
  return out;
}

Mp3Bytes MakeLayer1Stream(int frames) {
  // Sync, MPEG-1, layer I, no CRC; 128 kbit/s, 44100 Hz, no padding; mono. A frame
  // is (12 × 128000 / 44100) slots of 4 bytes = 136 bytes.
  constexpr size_t kFrameBytes = 136;
  Mp3Bytes out = RepeatFrames(frames, kFrameBytes, {0xFF, 0xFF, 0x40, 0xC0});
  for (int f = 0; f < frames; ++f) {
    // Bits start right after frame f's 4-byte header.
    BitWriter w(out, kFrameBytes * f + 4);
    for (int sb = 0; sb < 32; ++sb) w.Put(sb == 2 ? 3 : 0, 4);  // 4-bit samples in subband 2
    w.Put(9, 6);                                                 // scale factor 0.25
    for (int s = 0; s < 12; ++s) w.Put(0xE, 4);                  // a constant positive level
  }
  return out;
}

Mp3Bytes MakeLayer2SilentStream(int frames) {
  // Sync, MPEG-1, layer II, no CRC; 128 kbit/s, 44100 Hz; stereo; 144 × 128000 / 44100
  // = 417 bytes. Zero bytes allocate nothing.
  return RepeatFrames(frames, 417, {0xFF, 0xFD, 0x80, 0x00});
}

Mp3Bytes Id3v2Header(uint32_t bodySize, bool withBody) {
  Mp3Bytes b = {'I', 'D', '3', 3, 0, 0};
  // The size is written as four 7-bit bytes, most significant first; 1000 gives 0, 0, 7, 0x68.
  for (int shift = 21; shift >= 0; shift -= 7) b.push_back((bodySize >> shift) & 0x7F);
  if (withBody) b.resize(b.size() + bodySize, 0);
  return b;
}

// The fmt body is 30 bytes, 18 plus 12 extra. The data chunk is padded to even length while its
// size field keeps the real length; 417 MPEG bytes give a RIFF size of 4 + 8 + 30 + 8 + 417 + 1 =
// 468.
Mp3Bytes WrapInRiff(const Mp3Bytes& mpeg, uint16_t formatTag, int rate, int channels) {
  Mp3Bytes fmt;
  Put16(fmt, formatTag);
  Put16(fmt, static_cast<uint16_t>(channels));
  Put32(fmt, static_cast<uint32_t>(rate));
  Put32(fmt, 16000);  // 128 kbit/s
  Put16(fmt, 1);
  Put16(fmt, 0);
  Put16(fmt, 12);     // MPEGLAYER3WAVEFORMAT extra bytes
  Put16(fmt, 1);      // wID
  Put32(fmt, 2);      // fdwFlags
  Put16(fmt, 417);    // nBlockSize
  Put16(fmt, 1);      // nFramesPerBlock
  Put16(fmt, 0);      // nCodecDelay
  Mp3Bytes out = {'R', 'I', 'F', 'F'};
  uint32_t dataPad = mpeg.size() & 1;
  Put32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + mpeg.size() + dataPad));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, static_cast<uint32_t>(fmt.size()));
  out.insert(out.end(), fmt.begin(), fmt.end());
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, static_cast<uint32_t>(mpeg.size()));
  out.insert(out.end(), mpeg.begin(), mpeg.end());
  if (dataPad) out.push_back(0);
  return out;
}

// The tag is space-filled with the title cut to 30 bytes. A nonzero track puts a zero at byte 125
// and the track, cut to 8 bits, at 126.
Mp3Bytes Id3v1Image(const char* title, int track, int genre) {
  Mp3Bytes t(128, ' ');
  std::memcpy(t.data(), "TAG", 3);
  std::memcpy(t.data() + 3, title, std::min<size_t>(std::strlen(title), 30));
  if (track) {
    t[125] = 0;
    t[126] = static_cast<uint8_t>(track);
  }
  t[127] = static_cast<uint8_t>(genre);
  return t;
}

}  // namespace kelvara::test
