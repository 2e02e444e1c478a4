// Fuzz target: the MPEG decoder library through its entry points, on the file path
// (parse, file information, ID3v1 image, open, read in pieces, position, reset, scan,
// a second parse with a file offset and a trailing header, and the decrypting reader
// against the plain one) and on the memory-stream path (fed in pieces, drained,
// reset midway).
//
// An input is five option bytes, then the file:
//   0  bits 0-1 channel mode, bit 2 skip the file path, bit 3 skip the stream path,
//      bit 4 seek, bit 5 reset, bit 6 scan again, bit 7 abort a read
//   1  read size / piece size
//   2  stream rate (bits 0-3) and channels (bit 4), reset the stream midway (bit 5)
//   3  frame to seek to
//   4  bit 0 decrypted reading, bit 1 file offset and trailing header
// Findings: crashes, sanitizer reports, hangs, reads that give more than asked or
// not whole sample frames, reads that never end, a file reported with an ID3v1 tag
// that has none, positions past the end, more PCM than the stream's playing time, and
// a decrypted read that differs from the plain one.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "extlibs/mmmpeg32/mmmpeg32.h"

namespace {

using namespace kelvara::fuzz;

constexpr int kMaxReads = 200000;

struct Decoded {
  int32_t rc = 0;            // parse result
  MPEG_FILEINFO info{};
  std::vector<uint8_t> pcm;  // what the reads gave
  int32_t readError = 0;     // the first negative read result
};

int OutFrameBytes(const MPEG_FILEINFO& info, int32_t channelMode) {
  const bool mono = info.Mode == 3 || channelMode != MPEG_CM_BOTH;
  return mono ? 2 : 4;
}

// Reads until the end in pieces of the given sizes; checks every answer.
void ReadToEnd(MPEG_HANDLE h, const MPEG_FILEINFO& info, int32_t channelMode, uint8_t sizeSel, Decoded& d,
               int maxReads = kMaxReads) {
  const int frameBytes = OutFrameBytes(info, channelMode);
  // One buffer for all reads, each request placed at its end (at any address: the
  // library stores its samples byte by byte): a read that writes a sample past what
  // was asked runs into the allocation's redzone.
  static std::vector<uint8_t> buf(65536 + 8);
  for (int i = 0;; ++i) {
    if (i >= maxReads) {
      if (maxReads == kMaxReads) Fail("reading never ends");
      return;
    }
    // At least one sample frame: a smaller request is answered with nothing.
    const int32_t want = frameBytes + int32_t((uint32_t(sizeSel) * 2654435761u + uint32_t(i) * 40503u) % 65536u);
    uint8_t* const to = buf.data() + buf.size() - want;
    int32_t frame = -1;
    const int32_t n = (i & 1) ? mpeg_ReadDataBytesEx(h, to, want, &frame) : mpeg_ReadDataBytes(h, to, want);
    if (n < 0) {
      if (-n < 1 || -n > MPEG_ERR_LAST) Fail("read error code out of range");
      if (!d.readError) d.readError = -n;
      return;
    }
    if (n > want) Fail("read gave more than asked");
    if (n % frameBytes != 0) Fail("read gave a part of a sample frame");
    if ((i & 1) && frame < 0) Fail("no position after a read");
    if (n == 0) return;
    d.pcm.insert(d.pcm.end(), to, to + n);
  }
}

void CheckInfo(MPEG_HANDLE h, const MPEG_FILEINFO& info) {
  const int32_t layer = info.Layer, rate = info.SampleRate, frames = info.Frames, flags = info.Flags;
  const double duration = info.FrameDuration;
  if (layer < 1 || layer > 3) Fail("layer out of range");
  static const int32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  if (std::find(std::begin(rates), std::end(rates), rate) == std::end(rates)) Fail("sampling rate not an MPEG rate");
  if (frames <= 0) Fail("a parsed file without frames");
  if (!(duration > 0) || !std::isfinite(duration)) Fail("frame duration");
  uint8_t tag[128];
  const int32_t has = mpeg_ReadID3Tag(h, tag);
  if (bool(has) != bool(flags & MPEG_FLAG_ID3V1)) Fail("ID3v1 flag and image disagree");
  if (has && std::memcmp(tag, "TAG", 3) != 0) Fail("ID3v1 image without TAG");
  if (has && std::memcmp(tag, info.ID3Tag, 128) != 0) Fail("ID3v1 image differs from the file information");
  if (mpeg_GetEmpty(h)) Fail("a parsed file reads as empty");
}

// The whole file path on one handle.
Decoded DecodeFile(const std::string& file, uint8_t flags, uint8_t sizeSel, uint8_t seekSel, bool offsets) {
  Decoded d;
  int32_t code = 0;
  MPEG_HANDLE h = mpeg_Init(&code, nullptr, nullptr);
  if (!h) Fail("init");
  const int32_t channelMode = flags & 3;
  if (mpeg_SetChannelMode(h, channelMode) != MPEG_OK) Fail("channel mode");
  d.rc = mpeg_SetFileName(h, file.c_str());
  if (d.rc < 0 || d.rc > MPEG_ERR_LAST) Fail("parse result out of range");
  if (d.rc != MPEG_OK) {
    if (!mpeg_GetEmpty(h)) Fail("a file that failed to parse left the handle in use");
    mpeg_Done(&h);
    return d;
  }
  if (mpeg_GetFileInfo(h, &d.info) != MPEG_OK) Fail("file information");
  CheckInfo(h, d.info);
  const MPEG_FILEINFO info = d.info;
  const int32_t frames = info.Frames;
  if (mpeg_OpenFile(h) != MPEG_OK) Fail("open of a parsed file");
  ReadToEnd(h, info, channelMode, sizeSel, d);
  if (!d.readError) {
    if (!mpeg_GetDone(h)) Fail("the end was reached but not reported");
    const int32_t pos = mpeg_GetPosition(h);
    if (pos < 0 || pos > frames) Fail("position after the end outside the stream");
    // The playing time is what the reads deliver, to within a rounding of a ms and the
    // frame the end may cut.
    const double pcmFrames = double(d.pcm.size()) / OutFrameBytes(info, channelMode);
    const double limit = (double(info.PlayingTime) + 1.0) * info.SampleRate / 1000.0 + 1152.0;
    if (pcmFrames > limit) Fail("more PCM than the playing time");
  }
  if (flags & 0x10) {
    // Anywhere, also past the end, then a little reading.
    const int32_t target = int32_t(uint32_t(seekSel) * uint32_t(frames) / 200u);
    const int32_t rc = mpeg_SetPosition(h, target);
    if (rc != MPEG_OK && rc != MPEG_ERR_SEEK) Fail("positioning result");
    if (rc == MPEG_OK) {
      const int32_t pos = mpeg_GetPosition(h);
      if (pos < 0 || pos > frames) Fail("position outside the stream after positioning");
      Decoded part;
      ReadToEnd(h, info, channelMode, uint8_t(sizeSel + 1), part, 8);
    }
  }
  if (flags & 0x20) {
    if (mpeg_ResetFile(h) != MPEG_OK) Fail("reset");
    if (mpeg_GetPosition(h) != 0) Fail("position after a reset");
    Decoded part;
    ReadToEnd(h, info, channelMode, uint8_t(sizeSel + 2), part, 4);
  }
  if (flags & 0x80) {
    mpeg_AbortReadData(h);
    uint8_t b[64];
    if (mpeg_ReadDataBytes(h, b, sizeof b) != 0) Fail("a read after an abort gave data");
  }
  if (mpeg_CloseFile(h) != MPEG_OK) Fail("close");
  if (flags & 0x40) {
    const int32_t rc = mpeg_ScanFile(h);
    if (rc != MPEG_OK && rc != MPEG_ERR_NOTMPEG && rc != MPEG_ERR_SEEK) Fail("scan result");
    if (rc == MPEG_OK) {
      if (mpeg_OpenFile(h) != MPEG_OK) Fail("open after a scan");
      Decoded part;
      ReadToEnd(h, info, channelMode, sizeSel, part, 4);
      mpeg_CloseFile(h);
    }
  }
  if (offsets) {
    // A parse again with a few bytes skipped at both ends: any result, no crash.
    mpeg_SetFileOffset(h, seekSel % 7);
    mpeg_SetTrailingHeader(h, (seekSel >> 3) % 5);
    if (!mpeg_GetEmpty(h) && mpeg_OpenFile(h) == MPEG_OK) {
      MPEG_FILEINFO again{};
      mpeg_GetFileInfo(h, &again);
      CheckInfo(h, again);
      Decoded part;
      ReadToEnd(h, again, channelMode, sizeSel, part, 16);
    }
  }
  if (mpeg_Done(&h) != MPEG_OK || h) Fail("done");
  return d;
}

void Xor(void*, uint8_t* data, int32_t size, int64_t offset) {
  for (int32_t i = 0; i < size; ++i) data[i] ^= uint8_t(0x5A + 13 * (offset + i));
}

// The same file, stored encrypted and read through the decrypt callback, decodes to
// the same PCM with the same information.
void CheckDecrypted(const std::string& plain, const Decoded& expected, uint8_t flags, uint8_t sizeSel) {
  const std::string secret = ScratchDir() + "/in.enc";
  int32_t code = 0;
  MPEG_HANDLE h = mpeg_Init(&code, nullptr, nullptr);
  if (!h) Fail("init");
  mpeg_SetDecryptCallback(h, Xor, nullptr);
  if (mpeg_EncryptFile(h, plain.c_str(), secret.c_str()) != MPEG_OK) Fail("encrypt");
  mpeg_SetDecryptMode(h, 1);
  const int32_t channelMode = flags & 3;
  mpeg_SetChannelMode(h, channelMode);
  Decoded d;
  d.rc = mpeg_SetFileName(h, secret.c_str());
  if (d.rc != expected.rc) Fail("the decrypted file parses differently");
  if (d.rc == MPEG_OK) {
    mpeg_GetFileInfo(h, &d.info);
    if (std::memcmp(&d.info, &expected.info, sizeof d.info) != 0) Fail("the decrypted file's information differs");
    if (mpeg_OpenFile(h) != MPEG_OK) Fail("open of the decrypted file");
    ReadToEnd(h, d.info, channelMode, sizeSel, d);
    if (d.readError != expected.readError || d.pcm != expected.pcm) Fail("the decrypted file decodes differently");
  }
  mpeg_Done(&h);
}

void DecodeStream(const uint8_t* data, size_t size, uint8_t sizeSel, uint8_t streamSel) {
  static const int32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 44100,
                                  48000, 32000, 22050, 16000, 44100, 44100};
  const int32_t rate = rates[streamSel & 15];
  const int32_t channels = (streamSel & 0x10) ? 1 : 2;
  int32_t code = -1;
  MPEG_STREAM s = mpeg_StreamOpen(&code, rate, channels);
  if (!s || code != MPEG_OK) Fail("stream open");
  const size_t piece = 1 + size_t(sizeSel) * 37 % 4096;
  const int32_t frameBytes = 2 * channels;
  const int32_t outSize = frameBytes * (1 + sizeSel * 61 % 4608);
  std::vector<uint8_t> out(static_cast<size_t>(outSize));  // exactly: a longer write hits the redzone
  const size_t resetAt = (streamSel & 0x20) ? size / 2 : size + 1;
  bool failed = false;
  for (size_t at = 0; at < size && !failed;) {
    if (at >= resetAt) {
      if (mpeg_StreamReset(s) != MPEG_OK) Fail("stream reset");
    }
    const size_t n = std::min(piece, size - at);
    const uint8_t* in = data + at;
    at += n;
    int32_t inBytes = int32_t(n);
    for (int i = 0;; ++i) {
      if (i > 100000) Fail("draining never ends");
      int32_t got = -1;
      const int32_t rc = mpeg_StreamDecode(s, in, inBytes, out.data(), outSize, &got);
      if (got < 0 || got > outSize) Fail("stream output size");
      if (got % frameBytes != 0) Fail("stream output is not whole sample frames");
      if (rc == MPEG_ERR_DECODE) {
        failed = true;
        break;
      }
      if (rc != MPEG_OK) Fail("stream decode result");
      in = nullptr;
      inBytes = 0;
      if (got == 0) break;
    }
  }
  if (mpeg_StreamClose(&s) != MPEG_OK || s) Fail("stream close");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  const uint8_t flags = r.U8(), sizeSel = r.U8(), streamSel = r.U8(), seekSel = r.U8(), more = r.U8();
  const uint8_t* file = r.Rest();
  const size_t fileSize = r.RestSize();

  if (!(flags & 0x04)) {
    const std::string path = ScratchDir() + "/in.mp3";
    if (!WriteNewFile(path, file, fileSize)) return 0;
    const Decoded plain = DecodeFile(path, flags, sizeSel, seekSel, more & 2);
    if (more & 1) CheckDecrypted(path, plain, flags, sizeSel);
  }
  if (!(flags & 0x08)) DecodeStream(file, fileSize, sizeSel, streamSel);
  return 0;
}
