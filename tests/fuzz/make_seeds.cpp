// Writes the seed corpora of the fuzz targets other than the WAVE parser, one folder
// per target below the given folder:
//   mpeg      MPEG-1/2/2.5 layer I-III streams (libmp3lame and hand-built frames), with
//             and without ID3v2, ID3v1 and APE tags and the LAME/Xing info frame, and in
//             RIFF/WAVE files, each behind the target's option bytes
//   id3v1     file tails with and without a tag, with edits
//   ini       INI files: the shipped presets and project, every encoding and line end,
//             comments, duplicates, quotes, broken headers
//   registry  registry stores with every value type, escapes and damage
//   bandlist  equalizer band lists, good and broken
//   settings  a data folder and a registry store together
//   conversion  every declared format the conversion target chooses from (PCM of
//             16/24 bits, IEEE float, A-law, mu-law, Microsoft and IMA ADPCM, the two
//             headerless ADPCM kinds, MPEG, extensible PCM and float), mono and stereo,
//             through the service and through the chain, with a stream of that format
//   make_seeds <folder> [shipped data folder]

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Mp3Fixtures.h"

using namespace kelvara::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Output folder, set from the first argument in main before any seed function runs; every path Put
// builds starts here.
std::string root;
// Count of files Put has written, printed by main at the end.
int written = 0;

// Creates the target's subfolder on every call and ignores the result, so an existing folder is
// fine. An existing file of the same name is truncated and rewritten.
void Put(const std::string& target, const std::string& name, const Bytes& b) {
  const std::string dir = root + "/" + target;
  mkdir(dir.c_str(), 0755);
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  // Checking the stream after the write catches both a file that could not be opened and a short
  // write; either ends the program with status 1, so a partial corpus is never reported as
  // complete.
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    std::exit(1);
  }
  ++written;
}

// Copies the characters only, with no terminating NUL, so sizes written next to it match the bytes
// that follow.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Takes the left side by value and appends to that copy, so chains like a + b + c build one new
// vector left to right and leave every operand unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Low byte first; bits above 16 are dropped, so Le16(b, 0x1234) appends 34 12.
void Le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Two Le16 calls, low half first, give little-endian order on any host: 0x00010203 appends 03 02
// 01 00.
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

// A missing or unreadable file yields an empty vector rather than an error, so a wrong data folder
// silently produces seeds with empty contents.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Same bytes as ReadFile, as a string; embedded NULs are kept.
std::string ReadText(const std::string& path) {
  const Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Interleaved frames, channel c at 440 + 220c Hz with peak 9000. The frame count is truncated:
// 44100 Hz for 0.15 s gives 6615 frames, 13230 values in stereo.
std::vector<int16_t> Sine(int rate, int channels, double seconds) {
  std::vector<int16_t> s;
  const int frames = int(rate * seconds);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) s.push_back(int16_t(9000 * std::sin(2 * M_PI * (440.0 + 220 * c) * i / rate)));
  return s;
}

// An APE tag of one item, with header and footer.
Bytes ApeTag() {
  // The item is the value's length and a zero flags word, then the key, a NUL and the value: 4 + 4
  // + 5 + 1 + 4 = 18 bytes.
  Bytes item;
  const std::string value = "Seed";
  Le32(item, uint32_t(value.size()));
  Le32(item, 0);
  item = item + B("Title") + Bytes{0} + B(value);
  // Each frame is 32 bytes: the 8-byte preamble, version, size, item count, flags and 8 reserved
  // bytes. The size counts the item plus one 32-byte frame, 50 here; bit 31 of the flags is set in
  // both frames, bit 29 only in the header copy.
  auto frame = [&](bool header) {
    Bytes f = B("APETAGEX");
    Le32(f, 2000);
    Le32(f, uint32_t(item.size() + 32));
    Le32(f, 1);
    Le32(f, 0x80000000u | (header ? 0x20000000u : 0));
    f.resize(f.size() + 8, 0);
    return f;
  };
  return frame(true) + item + frame(false);
}

// Each option set copies cbr or plain and changes only the named fields, so the others keep the
// defaults of Mp3EncodeOptions.
void MpegSeeds() {
  const auto stereo = Sine(44100, 2, 0.15);
  const auto mono = Sine(22050, 1, 0.2);
  struct File {
    const char* name;
    Bytes bytes;
  };
  std::vector<File> files;
  Mp3EncodeOptions cbr;
  files.push_back({"cbr_info", EncodeMp3(stereo, 2, 44100, cbr)});
  Mp3EncodeOptions plain = cbr;
  plain.infoTag = false;
  files.push_back({"cbr_plain", EncodeMp3(stereo, 2, 44100, plain)});
  Mp3EncodeOptions vbr = cbr;
  vbr.vbr = true;
  files.push_back({"vbr_xing", EncodeMp3(stereo, 2, 44100, vbr)});
  Mp3EncodeOptions ff = plain;
  ff.freeFormat = true;
  ff.bitrate = 96;
  files.push_back({"free_format", EncodeMp3(stereo, 2, 44100, ff)});
  Mp3EncodeOptions m2 = cbr;
  m2.outRate = 22050;
  m2.bitrate = 64;
  files.push_back({"mpeg2_22050", EncodeMp3(stereo, 2, 44100, m2)});
  Mp3EncodeOptions m25 = cbr;
  m25.outRate = 11025;
  m25.bitrate = 32;
  m25.mono = true;
  files.push_back({"mpeg25_mono", EncodeMp3(stereo, 2, 44100, m25)});
  Mp3EncodeOptions m2mono = plain;
  m2mono.bitrate = 48;
  files.push_back({"mpeg2_mono_in", EncodeMp3(mono, 1, 22050, m2mono)});
  files.push_back({"layer1", MakeLayer1Stream(8)});
  files.push_back({"layer2_silent", MakeLayer2SilentStream(8)});
  // Later entries refer to earlier ones by position: 0 is cbr_info, 1 cbr_plain, 2 vbr_xing, 7
  // layer1. Reordering the pushes above changes what those seeds contain.
  const Bytes& base = files[0].bytes;
  files.push_back({"id3v2", Id3v2Header(64, true) + base});
  // A declared ID3v2 size far larger than anything that follows.
  files.push_back({"id3v2_bogus_size", Id3v2Header(0x0FFFFFFF, false) + files[1].bytes});
  files.push_back({"id3v1", base + Id3v1Image("Seed title", 3, 17)});
  files.push_back({"ape", files[1].bytes + ApeTag()});
  files.push_back({"ape_id3v1", files[1].bytes + ApeTag() + Id3v1Image("Both", 0, 1)});
  files.push_back({"all_tags", Id3v2Header(20, true) + files[2].bytes + ApeTag() + Id3v1Image("All", 9, 80)});
  files.push_back({"riff_layer3", WrapInRiff(base, 0x0055, 44100, 2)});
  files.push_back({"riff_layer2", WrapInRiff(MakeLayer2SilentStream(4), 0x0050, 44100, 2)});
  // Keeps only the first 300 bytes of the layer1 stream, so the data stops partway through it.
  files.push_back({"layer1_cut", Bytes(files[7].bytes.begin(), files[7].bytes.begin() + 300)});
  // 333 bytes of 0xFF ahead of the first frame.
  files.push_back({"garbage_then_frames", Bytes(333, 0xFF) + files[1].bytes});

  // Option bytes: plain reads; seek, reset, scan and abort with odd sizes; mono mix,
  // decrypted reading and offsets; the stream at another rate and mono.
  const Bytes options[] = {{0x02, 0x00, 0x07, 0x00, 0x00},
                           {0xF2, 0x35, 0x27, 0x64, 0x01},
                           {0x53, 0x9A, 0x14, 0xC8, 0x03}};
  // Every file is written once behind each option set, named after the file and the set's index:
  // 19 files times 3 sets give 57 seeds.
  for (const File& f : files)
    for (size_t o = 0; o < std::size(options); ++o)
      Put("mpeg", std::string(f.name) + "_" + std::to_string(o), options[o] + f.bytes);
}

// Every seed starts with the bytes the target reads as its edits, then the file itself; {0, 0} is
// the form used for no edits.
void Id3v1Seeds() {
  // 300 bytes standing in for audio, all 0x55, so no byte of it reads as the TAG marker.
  const Bytes audio = B(std::string(300, '\x55'));
  Bytes noEdits = {0, 0};
  Bytes edits = {1, 5};
  edits = edits + Bytes{0, 12} + B("Caf\xC3\xA9 title") + Bytes{4, 30} + B(std::string(30, 'c')) + Bytes{5, 7} +
          Bytes{6, 0xF0} + Bytes{3, 4} + B("1999");
  Bytes trackFirst = {0, 3, 5, 2, 4, 31};
  trackFirst = trackFirst + B(std::string(31, 'x')) + Bytes{2, 3} + B("\xE2\x82\xAC!");
  Put("id3v1", "no_tag", noEdits + audio);
  Put("id3v1", "tag", noEdits + audio + Id3v1Image("A title", 0, 12));
  Put("id3v1", "tag_track", edits + audio + Id3v1Image("Tracked", 12, 200));
  Put("id3v1", "tag_only", trackFirst + Id3v1Image("Only", 1, 0));
  // A file that ends in the three marker bytes alone, shorter than a full tag.
  Put("id3v1", "short_file", edits + B("TAG"));
  // Two tag images back to back, so only the last one sits at the end of the file.
  Put("id3v1", "two_tags", Bytes{1, 0} + Id3v1Image("First", 0, 1) + Id3v1Image("Second", 2, 2));
  Bytes nuls = Id3v1Image("", 0, 255);
  // Zeroes the 124 bytes after the first three, leaving the marker and the last byte as Id3v1Image
  // wrote them.
  std::memset(nuls.data() + 3, 0, 124);
  Put("id3v1", "nul_fields", Bytes{1, 1, 1, 0} + audio + nuls);
  // Bytes above 0x7F that do not form valid UTF-8, for the Latin-1 path.
  Bytes latin = Id3v1Image("\xE9\xE8\xFF\xA0   ", 0, 3);
  // Forty 0xC3 lead bytes with no continuation bytes make an invalid UTF-8 run ahead of the tag.
  Put("id3v1", "latin1", Bytes{0, 1, 4, 40} + B(std::string(40, '\xC3')) + latin);
}

// Prepends the UTF-16 little-endian byte order mark FF FE and a zero high byte after each
// character, which is right only for ASCII input: "A" becomes FF FE 41 00.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The control bytes are built with the (pointer, length) string constructor because they contain
// NULs; a plain literal would end at the first zero.
void IniSeeds(const std::string& data) {
  // Operation byte, section choice, key choice, case bits, new names and value.
  const std::string ops[] = {
      std::string("\x00\x00\x00\x05", 4) + "New Section\nKey\n\"quoted value\"\n",
      std::string("\x00\xF0\xF0\x00", 4) + "  Spaced ] name \nFader1\n  12  \n",
      std::string("\x01\x10\x20\xFF", 4) + "x\ny\n-7\n",
      std::string("\x03\x01\x01\x00", 4) + "s\nk\n\n",
      std::string("\x04\x00\x00\x00", 4) + "s\nk\n\n",
      std::string("\x02\xC0\x00\x00", 4) + "[Bracket]\nOn\n1\n",
  };
  // The two shipped files come from the data folder and read empty if missing; the rest cover
  // CRLF, BOM, CR-only and UTF-16 text, keys before any section, duplicate sections and an empty
  // file.
  const std::string files[] = {
      ReadText(data + "/Equalizer.dat"),
      ReadText(data + "/Project/Default.prj"),
      "; comment\r\n[A]\r\nk=1\r\nK=2\r\n\r\n[a]\r\nj = ' x '\r\njunk line\r\n[B\r\n=v\r\n",
      "\xEF\xBB\xBF[Sec]\nKey=Val\n; trailing\n[Sec2]\nX=\"\"\n[]\nEmpty=yes",
      "[CR only]\rA=1\rB=2\r\r[Other]\rC=$1F\r",
      Utf16("[Wide]\r\nName=value\r\n; note\r\n"),
      "preamble=1\n; before\n[S] ; c\nv=0x7FFFFFFF\nw=-2147483648\n[S]\nv=2\n",
      "",
  };
  // n runs across both loops, so the names seed0 to seed47 stay unique over 8 files times 6
  // operations.
  int n = 0;
  // The operation comes first and the file text fills the rest of the input.
  for (const auto& f : files)
    for (const auto& op : ops) Put("ini", "seed" + std::to_string(n++), B(op + f));
}

// Six operations, each four control bytes and three newline-ended fields, are written ahead of
// each of five stores, giving seed0 to seed29.
void RegistrySeeds() {
  const std::string ops[] = {
      std::string("\x00\x00\x00\x00", 4) + "\nDeviceID out\nskins\\x.skn\n",
      std::string("\x01\x01\x01\xFF", 4) + "\nnew\n\n",
      std::string("\x02\x00\x00\x00", 4) + "\n\n\n",
      std::string("\x03\x00\x00\x00", 4) + "\n\n\n",
      std::string("\x04\xF0\x00\x00", 4) + "Software\\New Key\\Deep\n\n\n",
      std::string("\x00\xF0\xF0\x00", 4) + "Durnlow\\Kelvara 2010\nName \"with\" quotes\nline\\nbreak\n",
  };
  // Beyond well-formed values the stores hold unclosed quotes, a value before any key, a DWORD
  // wider than 32 bits, names that differ only in case, an empty key path and an empty store.
  const std::string stores[] = {
      "; Kelvara registry: HKEY_CURRENT_USER\n\n[Durnlow\\Kelvara 2010]\n\"DeviceID out\"=dword:ffffffff\n"
      "\"skin\"=\"skins\\\\mxskin56.skn\"\n\"Samplerate\"=dword:0000ac44\n\n[Durnlow\\Mp3 Encoder]\n"
      "\"Mp3 Encode\"=\"/home/u/mp3\"\n",
      "[Software\\Ioscasoft\\Enhancer\\Version 017]\n\"Volume\"=dword:0000003c\n@=\"default\"\n"
      "\"bin\"=hex:01,02,03\n\"esc\"=\"tab\\there\\x01\\\"q\\\"\"\n\"dup\"=dword:1\n\"DUP\"=dword:2\n",
      "[A]\n\"unclosed=\"x\nnot a value\n[A\\B\\C]\n\"x\"  =  \"y\"  \n[a\\b]\n\"z\"=DWORD: 7f\n[]\n\"root\"=\"r\"\n",
      "\"before any key\"=\"lost\"\n[ spaced \\ path ]\n# hash comment\n\"v\"=dword:123456789\n[x]]\n\"w\"=\"\"\n",
      "",
  };
  int n = 0;
  for (const auto& s : stores)
    for (const auto& op : ops) Put("registry", "seed" + std::to_string(n++), B(op + s));
}

// Layout: "EQU", a zero byte, the owns byte, the 32-bit description length and text, the 32-bit
// FFT size, a 16-bit band count, then per band a one-byte class name length, the name, an enabled
// byte and three floats. Each band must hold at least four values; counts and lengths are
// truncated to their field widths.
Bytes BandList(const std::string& description, int32_t fft, const std::vector<std::vector<float>>& bands,
               const std::string& cls = "TMMEQFilter", uint8_t owns = 1) {
  Bytes b = {'E', 'Q', 'U', 0, owns};
  Le32(b, uint32_t(description.size()));
  b = b + B(description);
  Le32(b, uint32_t(fft));
  Le16(b, uint32_t(bands.size()));
  for (const auto& band : bands) {
    b.push_back(uint8_t(cls.size()));
    b = b + B(cls);
    // The first value only decides the enabled byte: any non-zero value writes 1.
    b.push_back(band[0] != 0);
    for (int i = 1; i < 4; ++i) {
      uint32_t bits;
      // memcpy carries the float's bit pattern unchanged, so NaN, infinity and negative zero
      // survive into the bytes.
      std::memcpy(&bits, &band[size_t(i)], 4);
      Le32(b, bits);
    }
  }
  return b;
}

void BandListSeeds() {
  // 31 bands; band i is disabled when i is a multiple of 3, spans 20(i+1) to 20(i+2) and has value
  // i % 7 - 3.25. Band 0: disabled, 20, 40, -3.25.
  std::vector<std::vector<float>> many;
  for (int i = 0; i < 31; ++i) many.push_back({float(i % 3 != 0), 20.0f * (i + 1), 20.0f * (i + 2), float(i % 7) - 3.25f});
  const Bytes good[] = {
      BandList("Untitled", 2048, {{1, 20, 25, 0}}),
      BandList("Rock \xC3\xA9", 1024, many),
      BandList("", 4096, {{0, 100, 50, -12}, {1, NAN, INFINITY, -0.0f}}),
      BandList("None", 0, {}),
      BandList("Odd", 3000, {{1, 1, 2, 3}}, "TMMEQFilter", 7),
  };
  // bad[1] is good[1] less its last five bytes, cut inside its final band; bad[2] stops after five
  // bytes.
  const Bytes bad[] = {
      BandList("Unknown", 256, {{1, 1, 2, 3}}, "TOtherFilter"),
      Bytes(good[1].begin(), good[1].end() - 5),
      B("EQU") + Bytes{1, 1},
      [] {
        // With no bands the last byte is the high byte of the band count, so setting it gives
        // 0xFF00, negative when read as a signed 16-bit value.
        Bytes b = BandList("Neg", 256, {});
        b[b.size() - 1] = 0xFF;
        return b;
      }(),
      [] {
        // Bytes 5 to 8 are the description length; this makes it 0x7FFFFFFF, far beyond the data.
        Bytes b = BandList("Huge", 256, {});
        b[5] = b[6] = b[7] = 0xFF;
        b[8] = 0x7F;
        return b;
      }(),
  };
  int n = 0;
  for (const auto& blob : good) {
    Put("bandlist", "good" + std::to_string(n), Bytes{0, 0} + blob);
    // n advances only here, so each good list keeps one index under both names.
    Put("bandlist", "good_bare_lead" + std::to_string(n++), Bytes{1, 3, 'x', 'y', 'z'} + blob);
  }
  n = 0;
  for (const auto& blob : bad) {
    // The first prefix byte alternates 0 and 1 with n's parity.
    Put("bandlist", "bad" + std::to_string(n), Bytes{uint8_t(n & 1), 0} + blob);
    ++n;
  }
}

// Shipped files that are missing read as empty, which still gives valid seeds with zero sizes.
void SettingsSeeds(const std::string& data) {
  const Bytes dat = ReadFile(data + "/Equalizer.dat"), cob = ReadFile(data + "/Equalizer.cob"),
              prj = ReadFile(data + "/Project/Default.prj");
  const Bytes reg = B(
      "[Durnlow\\Kelvara 2010]\n\"DeviceID out\"=dword:ffffffff\n\"CBMode out\"=dword:00000002\n"
      "\"Presets\"=dword:00000003\n\"skin\"=\"skins\\\\mxskin56.skn\"\n\"Samplerate\"=\"44100\"\n"
      "[Durnlow\\Mp3 Encoder]\n\"Mp3 Encode BitRate\"=dword:00000063\n");
  const Bytes smallDat = B("[Rock]\r\nFader1=13\r\nFader2=-99\r\nFader3=x\r\n[OpenDlg]\r\nInitialDir=\"/music\"\r\n");
  const Bytes smallCob = B("Rock\r\n\r\n  \r\nrock\r\nJazz ]\r\n");
  const Bytes badPrj = B("[AnaSetup]\r\nSliderDM=9\r\nSpinLS=0\r\n[Setup]\r\nQ=-5\r\nfAn=0\r\nfEnd=0\r\n");
  // Layout: operation, choice, the name ending in a newline, three 16-bit sizes of d, c and p,
  // then their bytes and the registry text; r has no size, so it runs to the end of the input.
  auto seed = [](uint8_t op, uint8_t choice, const std::string& name, const Bytes& d, const Bytes& c, const Bytes& p,
                 const Bytes& r) {
    Bytes b = {op, choice};
    b = b + B(name) + Bytes{'\n'};
    Le16(b, uint32_t(d.size()));
    Le16(b, uint32_t(c.size()));
    Le16(b, uint32_t(p.size()));
    return b + d + c + p + r;
  };
  int n = 0;
  // Five operations, each with the shipped files and with the small damaged set, give seed0 to
  // seed9.
  for (uint8_t op = 0; op < 5; ++op) {
    Put("settings", "seed" + std::to_string(n++), seed(op, 0x01, "Rock", dat, cob, prj, reg));
    // The second seed carries no registry text at all.
    Put("settings", "seed" + std::to_string(n++), seed(op, 0xF3, "My [live] preset ", smallDat, smallCob, badPrj, {}));
  }
}

// The conversion target's option bytes (declared format, target, path, pull length)
// and a stream that decodes.
void ConversionSeeds() {
  struct Kind {
    const char* name;
    uint8_t tagIndex, bitsIndex;
  };
  // Indexes into the target's tables: tags {PCM, MS ADPCM, float, A-law, mu-law, IMA,
  // 0x0033, 0x0206, MPEG Layer-3, extensible}, bits {4, 8, 16, 24, 32, ...}.
  const Kind kinds[] = {{"pcm16", 0, 2},  {"pcm24", 0, 3},   {"msadpcm", 1, 0}, {"float32", 2, 4},
                        {"alaw", 3, 1},   {"mulaw", 4, 1},   {"ima", 5, 0},     {"adpcm0033", 6, 0},
                        {"adpcm0206", 7, 0}, {"mp3", 8, 2}, {"ext24", 9, 3},  {"extfloat", 9, 4}};
  for (const Kind& k : kinds) {
    for (uint8_t channels : {1, 2}) {
      // Only MS ADPCM and IMA ADPCM state a block alignment; for the other kinds the target
      // derives it.
      const bool blocks = k.tagIndex == 1 || k.tagIndex == 5;
      // 256 bytes per channel: 256 in mono, 512 in stereo.
      const uint32_t align = 256u * channels;
      Bytes head = {k.tagIndex, channels, 3 /* 44100 Hz */, k.bitsIndex};
      if (blocks) {
        head.push_back(0x80);  // the block alignment follows
        Le16(head, align);
      } else {
        head.push_back(0);  // channels x bits / 8
      }
      Bytes extra;
      if (k.tagIndex == 1) {
        // Samples per MS ADPCM block: two per payload byte after the 7-byte header per channel,
        // plus two from the header. Mono: (256 - 7) x 2 / 1 + 2 = 500; stereo gives 500 as well.
        // Seven coefficient pairs follow.
        Le16(extra, (align - 7 * channels) * 2 / channels + 2);
        Le16(extra, 7);
        // Negative coefficients are masked to 16-bit two's complement, so -256 becomes 0xFF00.
        for (int c : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}) Le16(extra, uint32_t(c) & 0xFFFF);
      } else if (k.tagIndex == 5) {
        // Samples per IMA block: eight per 4-byte group after the 4-byte header per channel, plus
        // the header's sample. Mono: (256 - 4) x 8 / 4 + 1 = 505; stereo gives 505 too.
        Le16(extra, (align - 4 * channels) * 8 / (4 * channels) + 1);
      } else if (k.tagIndex == 9) {
        extra.resize(22, 0);  // valid bits, mask, subformat: filled in by the target
        // Low bytes of the 16-bit valid bits and of the channel mask; the rest of the 22 bytes
        // stay zero.
        extra[0] = k.bitsIndex == 3 ? 24 : 32;
        extra[2] = channels == 1 ? 0x04 : 0x03;
      }
      // The extension's length is a single byte ahead of it.
      head.push_back(uint8_t(extra.size()));
      head = head + extra;
      if (k.tagIndex == 9) head = head + Bytes{3, uint8_t(k.bitsIndex == 4 ? 1 : 0)};  // a real subformat GUID
      head.push_back(0x15);  // target: 16 bits, stereo, 44100 Hz
      // The stream: four blocks of ADPCM, or a second of a sine in the declared format.
      Bytes stream;
      if (blocks) {
        // Four blocks, each padded to exactly align bytes. The headers match the sizes used above:
        // 7 bytes per channel for MS ADPCM, 4 for IMA.
        for (int b = 0; b < 4; ++b) {
          Bytes block;
          for (uint8_t c = 0; c < channels; ++c) {
            if (k.tagIndex == 1) {
              // Predictor indexes 0 to 3, since b runs from 0 to 3.
              block.push_back(uint8_t(b % 7));  // predictor
            } else {
              Le16(block, 0);                   // first sample
              // Step index 0, 10, 20 or 30 and a zero byte complete the 4-byte channel header.
              block = block + Bytes{uint8_t(b * 10), 0};  // step index
            }
          }
          if (k.tagIndex == 1) {
            for (uint8_t c = 0; c < channels; ++c) Le16(block, 16);  // delta
            for (uint8_t c = 0; c < 2 * channels; ++c) Le16(block, 0);  // history
          }
          while (block.size() < align) block.push_back(uint8_t(0x17 * (block.size() + b)));
          stream = stream + block;
        }
      } else {
        // 4410 frames, a tenth of a second at 44100 Hz, at half of full scale.
        const int frames = 4410;
        for (int i = 0; i < frames; ++i) {
          const double v = 0.5 * std::sin(2 * M_PI * 440 * i / 44100.0);
          for (uint8_t c = 0; c < channels; ++c) {
            switch (k.bitsIndex) {
              // The 8-bit kinds take the value offset by 128 and XORed with 0x55.
              case 1: stream.push_back(uint8_t(0x55 ^ uint8_t(int(v * 127) + 128))); break;
              // Negative values are masked to their 16-bit two's complement form.
              case 2: Le16(stream, uint32_t(int(v * 32767)) & 0xFFFF); break;
              case 3: {
                // The low three bytes of the 32-bit value, low first, give 24-bit two's
                // complement.
                const uint32_t x = uint32_t(int(v * 8388607));
                stream = stream + Bytes{uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16)};
                break;
              }
              case 4: {
                const float f = float(v) * 1.5f;  // beyond full scale at the peaks
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                Le32(stream, bits);
                break;
              }
              // Only the two headerless ADPCM kinds reach here; they get a plain byte pattern.
              default: stream.push_back(uint8_t(i * 7 + c)); break;
            }
          }
        }
      }
      // Each kind and channel count gives two seeds, one per path: 12 kinds x 2 x 2 = 48.
      for (uint8_t which : {0, 1}) {
        Bytes seed = head;
        seed.push_back(which);  // 0: through the chain, 1: the service alone
        // Pull length of 4096, written as 16 bits.
        Le16(seed, 4096);
        Put("conversion", std::string(k.name) + (channels == 1 ? "_mono" : "_stereo") + (which ? "_service" : "_chain"),
            seed + stream);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The data folder is optional; the output folder is required.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [shipped data folder]\n", argv[0]);
    return 2;
  }
  root = argv[1];
  // The result is ignored; if the folder cannot be made, the first Put reports it and exits.
  mkdir(root.c_str(), 0755);
  // Without a second argument the shipped data folder is the one fixed at build time.
  const std::string data = argc > 2 ? argv[2] : KELVARA_DATA_DIR;
  MpegSeeds();
  Id3v1Seeds();
  IniSeeds(data);
  RegistrySeeds();
  BandListSeeds();
  SettingsSeeds(data);
  ConversionSeeds();
  std::printf("%d seeds written to %s\n", written, root.c_str());
  return 0;
}
