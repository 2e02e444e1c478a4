// Writes the seed corpus of the WAVE fuzz target into a folder: well-formed files of
// every kind the layer reads and the broken layouts it must survive.
//   make_wave_seeds <folder>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/WaveFixtures.h"

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Block alignment is channels x bits / 8 and the byte rate is rate x alignment: 16-bit stereo at
// 8000 Hz gives 4 and 32000.
WAVEFORMATEX Pcm(int bits, int channels, uint32_t rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  return f;
}

// A "fmt " body of WAVE_FORMAT_EXTENSIBLE: the usual fields with tag 0xFFFE, then valid
// bits, channel mask and the subformat GUID of subTag (guidTail is its last byte);
// extraBytes cuts or lengthens the extension.
Bytes Extensible(uint16_t subTag, int bits, int valid, int channels, uint32_t mask, size_t extraBytes = 22,
                 uint8_t guidTail = 0x71) {
  // The rate is fixed at 48000 Hz. Alignment uses integer division, so a 20-bit container in
  // stereo gives 2 x 20 / 8 = 5 bytes.
  WAVEFORMATEX f{};
  f.wFormatTag = 0xFFFE;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = 48000;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * 48000u;
  // Valid bits, mask, then subTag as the first two GUID bytes, 13 fixed bytes and guidTail: 2 + 4
  // + 16 = 22 bytes.
  Bytes x;
  PutLE16(x, static_cast<uint16_t>(valid));
  PutLE32(x, mask);
  PutLE16(x, subTag);
  for (uint8_t v : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B}) x.push_back(v);
  x.push_back(guidTail);
  // The default 22 leaves the extension whole; a smaller value cuts it (10 keeps the mask and only
  // four GUID bytes), a larger one pads with zeros.
  x.resize(extraBytes, 0);
  return FormatChunkBody(f, x);
}

// MS ADPCM in mono: the extension holds the 16-bit values 1012 and 7, the same 1012 the fact chunk
// carries, with no coefficient pairs after them; the data is 1024 bytes, two 512-byte blocks.
Bytes Adpcm() {
  WAVEFORMATEX f{};
  f.wFormatTag = 0x0002;
  f.nChannels = 1;
  f.nSamplesPerSec = 22050;
  f.nAvgBytesPerSec = 11155;
  f.nBlockAlign = 512;
  f.wBitsPerSample = 4;
  Bytes extra = {0xF4, 0x03, 0x07, 0x00};
  Bytes fact;
  PutLE32(fact, 1012);
  return RiffBuilder().Chunk("fmt ", FormatChunkBody(f, extra)).Chunk("fact", fact).Chunk("data", PatternBytes(1024, 7)).Build();
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument. The folder is not created here; a write failure ends the program with
  // status 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  auto put = [&](const char* name, const Bytes& b) {
    if (!WriteFileBytes(dir + "/" + name + ".wav", b)) {
      std::fprintf(stderr, "cannot write %s/%s.wav\n", dir.c_str(), name);
      std::exit(1);
    }
    ++n;
  };
  const Bytes sine = SamplesToBytes16(SineSamples(1000, 8000, 200, 2));
  // 16-bit stereo at 8000 Hz, block alignment 4; most of the broken layouts below are built on it.
  const Bytes fmt16 = FormatChunkBody(Pcm(16, 2, 8000));
  const Bytes fmt8 = FormatChunkBody(Pcm(8, 1, 11025));

  put("pcm16_stereo", MakePcmWave(16, 2, 8000, sine));
  put("pcm8_mono_odd", MakePcmWave(8, 1, 11025, PatternBytes(301, 3)));
  put("pcm16_quad", MakePcmWave(16, 4, 44100, PatternBytes(64, 4)));
  put("adpcm_fact", Adpcm());
  {
    Bytes info = InfoSubChunk("INAM", "Seed");
    Bytes more = InfoSubChunk("IART", "Kelvara");
    info.insert(info.end(), more.begin(), more.end());
    Bytes disp;
    PutLE32(disp, 1);
    for (char c : std::string("caption")) disp.push_back(static_cast<uint8_t>(c));
    disp.push_back(0);
    put("with_lists", RiffBuilder().Chunk("fmt ", fmt16).Chunk("data", sine).Chunk("DISP", disp).List("INFO", info).Build());
  }
  // The declared data sizes disagree with the bytes stored: zero, 0xFFFFFFFF, and 100000 with only
  // 333 bytes, an odd count that is not a multiple of the 4-byte alignment.
  put("data_size_zero", RiffBuilder().Chunk("fmt ", fmt16).ChunkWithSize("data", 0, sine).Build());
  put("data_size_ffffffff", RiffBuilder().Chunk("fmt ", fmt16).ChunkWithSize("data", 0xFFFFFFFF, sine).Build());
  put("data_truncated", RiffBuilder().Chunk("fmt ", fmt16).ChunkWithSize("data", 100000, Bytes(sine.begin(), sine.begin() + 333)).Build());
  // An 11-byte data chunk left without its pad byte at the end of the file.
  put("odd_chunk_no_pad_at_end", RiffBuilder().Chunk("fmt ", fmt8).Chunk("data", PatternBytes(11, 5), false).Build());
  put("unknown_chunks", RiffBuilder().Chunk("junk", PatternBytes(7, 6)).Chunk("fmt ", fmt8).Chunk("cue ", Bytes(24, 0)).Chunk("data", PatternBytes(50, 8)).Build());
  put("two_fmt_two_data", RiffBuilder().Chunk("fmt ", fmt16).Chunk("data", sine).Chunk("fmt ", fmt8).Chunk("data", sine).Build());
  // Twelve bytes keep the tag, channels, rate and byte rate and drop the alignment and bit depth.
  put("fmt_short", RiffBuilder().Chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 12)).Chunk("data", sine).Build());
  put("fmt_huge_cbsize", [&] {
    WAVEFORMATEX f = Pcm(16, 1, 8000);
    f.wFormatTag = 0x0011;
    Bytes b = FormatChunkBody(f, Bytes(2, 0));
    // Bytes 16 and 17 are cbSize; 0xFFFF claims far more extension than the two bytes present.
    b[16] = 0xFF;
    b[17] = 0xFF;
    return RiffBuilder().Chunk("fmt ", b).Chunk("data", sine).Build();
  }());
  {
    RiffBuilder r;
    r.Chunk("fmt ", fmt16).Chunk("data", sine);
    // The same chunks are built twice, with a RIFF size smaller than the content and then one near
    // 4 GiB.
    r.SetRiffSize(20);
    put("riff_size_small", r.Build());
    r.SetRiffSize(0xFFFFFFF0u);
    put("riff_size_huge", r.Build());
  }
  put("list_text_no_nul", RiffBuilder().Chunk("fmt ", fmt16).Chunk("data", sine).List("INFO", [] {
    Bytes b = {'I', 'C', 'M', 'T'};
    // The text chunk claims 40 bytes, holds 10 and has no terminating NUL.
    PutLE32(b, 40);
    for (int i = 0; i < 10; ++i) b.push_back('x');
    return b;
  }()).Build());
  put("disp_size_zero", RiffBuilder().Chunk("fmt ", fmt16).Chunk("DISP", {}).Chunk("data", sine).Build());
  {
    RiffBuilder r;
    r.Chunk("fmt ", fmt8);
    // Two hundred one-byte chunks, each odd-sized, between the format and the data.
    for (int i = 0; i < 200; ++i) r.Chunk("tiny", Bytes{static_cast<uint8_t>(i)});
    r.Chunk("data", PatternBytes(40, 9));
    put("many_tiny_chunks", r.Build());
  }
  // 0xFFFFFFF8 plus the 8-byte chunk header is 2^32, which wraps to 0 in 32-bit arithmetic.
  put("wrapping_sizes", RiffBuilder().Chunk("fmt ", fmt16).ChunkWithSize("LIST", 0xFFFFFFF8u, Bytes{'I', 'N', 'F', 'O'}).Chunk("data", sine).Build());
  put("zero_block_align", [&] {
    Bytes b = fmt16;
    // Bytes 12 and 13 of the format body are nBlockAlign.
    b[12] = b[13] = 0;
    return RiffBuilder().Chunk("fmt ", b).Chunk("data", sine).Build();
  }());
  // WAVE_FORMAT_EXTENSIBLE as sox and ffmpeg write it, and broken the ways the
  // readers must survive.
  {
    auto ext = [&](const char* name, const Bytes& fmt, size_t dataBytes) {
      put(name, RiffBuilder().Chunk("fmt ", fmt).Chunk("data", PatternBytes(dataBytes, 11)).Build());
    };
    ext("ext_pcm24_stereo", Extensible(1, 24, 24, 2, 0x3), 600);
    // 20 valid bits in a 24-bit container, six channels with mask 0x3F.
    ext("ext_pcm20_in_24_5.1", Extensible(1, 24, 20, 6, 0x3F), 1800);
    ext("ext_pcm16_7.1", Extensible(1, 16, 16, 8, 0x63F), 1600);
    // Valid bits and mask both zero.
    ext("ext_pcm8_mono_no_mask", Extensible(1, 8, 0, 1, 0), 300);
    ext("ext_pcm32_stereo", Extensible(1, 32, 32, 2, 0x3), 800);
    ext("ext_float32_5.1", Extensible(3, 32, 32, 6, 0x3F), 2400);
    ext("ext_float64_stereo", Extensible(3, 64, 64, 2, 0x3), 1600);
    ext("ext_cbsize_short", Extensible(1, 24, 24, 2, 0x3, 10), 600);
    ext("ext_unknown_guid", Extensible(1, 24, 24, 2, 0x3, 22, 0x72), 600);
    ext("ext_alaw_subformat", Extensible(6, 8, 8, 2, 0x3), 600);
    // 32 valid bits claimed in a 24-bit container.
    ext("ext_valid_above_container", Extensible(1, 24, 32, 2, 0x3), 600);
    // Six channels but a mask with only two bits set.
    ext("ext_mask_below_channels", Extensible(1, 16, 16, 6, 0x3), 1200);
    // A 20-bit container, which yields a 5-byte alignment in stereo.
    ext("ext_container_20", Extensible(1, 20, 20, 2, 0x3), 600);
    // 30 extension bytes, 8 zeros beyond the usual 22, with 24 valid bits in a 32-bit float
    // container.
    ext("ext_trailing_bytes", Extensible(3, 32, 24, 2, 0x3, 30), 800);
    Bytes cut = Extensible(1, 24, 24, 2, 0x3);
    cut.resize(30);  // cbSize says 22, the chunk holds 12
    ext("ext_cut_by_chunk", cut, 600);
  }
  std::printf("%d seeds written to %s\n", n, dir.c_str());
  return 0;
}
