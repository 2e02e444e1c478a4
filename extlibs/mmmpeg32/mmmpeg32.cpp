// mmmpeg32 over libmpg123. See mmmpeg32.h for the contract.
//
// A named file is parsed once: the MPEG data range is found (RIFF data chunk, or
// the bytes between a leading ID3v2 tag and the trailing ID3v1/APE tags), then a
// libmpg123 handle reads that range through our own reader, and a full frame scan
// gives the exact frame count and sample length (VBR and free-format files
// included) plus an index for exact seeking. The handle stays with the file until
// it is cleared, renamed or freed; opening only positions it.

#include "extlibs/mmmpeg32/mmmpeg32.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#define MPEG_EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(MPEG_FILEINFO) == 166, "the file information record is 166 bytes");
static_assert(offsetof(MPEG_FILEINFO, Mode) == 17 && offsetof(MPEG_FILEINFO, FrameDuration) == 26 &&
              offsetof(MPEG_FILEINFO, ID3Tag) == 38);

namespace {

const char* const kErrorTexts[] = {
    "No error",
    "Invalid decoder handle",
    "Invalid parameter",
    "Out of memory",
    "No file name given",
    "Unable to open the file",
    "Error reading the file",
    "The file contains no MPEG audio data",
    "Error decoding the MPEG audio data",
    "The file is not open",
    "Not allowed while the file is open",
    "Unable to seek in the file",
    "Unable to initialise the decoder",
    "Error writing the file",
    "No decryption callback set",
    "The decoder library is older than required",
};
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == MPEG_ERR_LAST + 1);

// Source bytes decoded per mpg123_read call; large enough that a read of a chain
// buffer needs only a few calls.
constexpr size_t kScratchBytes = 32768;
// Reads that make no progress before the stream is taken as ended (a decoder that
// keeps answering "OK, nothing" would otherwise spin).
constexpr int kMaxIdleReads = 64;

struct Decoder {
  MPEG_CHANGE_CALLBACK callback = nullptr;
  void* user = nullptr;
  MPEG_DECRYPT_CALLBACK decrypt = nullptr;
  void* decryptUser = nullptr;
  int32_t decryptMode = 0;
  int32_t channelMode = MPEG_CM_BOTH;
  int32_t trailing = 0;
  int32_t fileOffset = 0;
  int32_t exact = 0;

  std::string fileName;
  int fd = -1;
  int64_t dataStart = 0, dataEnd = 0;  // the MPEG byte range in the file
  int64_t readPos = 0;                 // reader position, relative to dataStart
  std::vector<uint8_t> cache;          // read-ahead bytes of the file (decrypted)
  int64_t cacheStart = 0;
  size_t cacheLen = 0;
  mpg123_handle* mh = nullptr;
  bool empty = true;
  MPEG_FILEINFO info{};
  bool hasTag = false;
  uint8_t tag[128]{};
  int srcChannels = 0;
  long rate = 0;
  int spf = 0;
  int64_t totalSamples = 0;

  bool open = false;
  bool done = false;
  bool decodedAny = false;
  std::atomic<bool> abort{false};
  int32_t startFrame = 0;  // where a closed file starts when opened
  std::vector<uint8_t> scratch;
};

std::mutex gHandlesLock;
std::unordered_set<Decoder*> gHandles;

Decoder* Find(MPEG_HANDLE h) {
  std::lock_guard<std::mutex> lock(gHandlesLock);
  auto it = gHandles.find(static_cast<Decoder*>(h));
  return it == gHandles.end() ? nullptr : *it;
}

// Bytes of the file read ahead at once: libmpg123 asks for a header, then a frame,
// and one system call per request would cost more than the scan itself.
constexpr size_t kReadAheadBytes = 65536;

// Fills the read-ahead cache at an absolute offset; false on a read error.
bool FillCache(Decoder& d, int64_t offset) {
  d.cache.resize(kReadAheadBytes);
  size_t got = 0;
  while (got < d.cache.size()) {
    ssize_t r = ::pread(d.fd, d.cache.data() + got, d.cache.size() - got, offset + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      d.cacheLen = 0;
      return false;
    }
    if (r == 0) break;
    got += r;
  }
  if (got > 0 && d.decryptMode != 0 && d.decrypt)
    d.decrypt(d.decryptUser, d.cache.data(), static_cast<int32_t>(got), offset);
  d.cacheStart = offset;
  d.cacheLen = got;
  return true;
}

// Raw bytes of the file at an absolute offset, through the decrypt callback when
// it is switched on. Returns the count read (short at the end) or -1.
ssize_t ReadRaw(Decoder& d, int64_t offset, void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const int64_t at = offset + done;
    if (at < d.cacheStart || at >= d.cacheStart + int64_t(d.cacheLen)) {
      if (!FillCache(d, at)) return -1;
      if (d.cacheLen == 0) break;  // end of file
    }
    const size_t from = size_t(at - d.cacheStart);
    const size_t take = std::min(n - done, d.cacheLen - from);
    std::memcpy(static_cast<uint8_t*>(buf) + done, d.cache.data() + from, take);
    done += take;
  }
  return static_cast<ssize_t>(done);
}

// The libmpg123 reader: the data range as a file of its own.
ssize_t RangeRead(void* handle, void* buf, size_t n) {
  auto& d = *static_cast<Decoder*>(handle);
  int64_t left = d.dataEnd - d.dataStart - d.readPos;
  if (left <= 0) return 0;
  ssize_t r = ReadRaw(d, d.dataStart + d.readPos, buf, std::min<int64_t>(n, left));
  if (r > 0) d.readPos += r;
  return r;
}

off_t RangeSeek(void* handle, off_t offset, int whence) {
  auto& d = *static_cast<Decoder*>(handle);
  int64_t size = d.dataEnd - d.dataStart;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? d.readPos : size;
  int64_t pos = base + offset;
  if (pos < 0 || pos > size) return -1;
  d.readPos = pos;
  return pos;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Finds the data chunk of a RIFF/WAVE file. Returns 1 for a WAVE file with MPEG data
// (range set), -1 for any other WAVE file, 0 for a file that is not RIFF/WAVE.
int FindRiffData(Decoder& d, int64_t fileSize) {
  uint8_t hdr[12];
  if (ReadRaw(d, 0, hdr, 12) != 12 || std::memcmp(hdr, "RIFF", 4) != 0 || std::memcmp(hdr + 8, "WAVE", 4) != 0)
    return 0;
  int64_t riffEnd = std::min<int64_t>(fileSize, 8 + int64_t(Le32(hdr + 4)));
  int tag = -1;
  for (int64_t pos = 12; pos + 8 <= riffEnd;) {
    uint8_t ck[8];
    if (ReadRaw(d, pos, ck, 8) != 8) break;
    int64_t size = Le32(ck + 4);
    if (std::memcmp(ck, "fmt ", 4) == 0 && size >= 2) {
      uint8_t t[2];
      if (ReadRaw(d, pos + 8, t, 2) != 2) break;
      tag = Le16(t);
    } else if (std::memcmp(ck, "data", 4) == 0) {
      if (tag != 0x0050 && tag != 0x0055) return -1;
      d.dataStart = pos + 8;
      d.dataEnd = std::min(fileSize, d.dataStart + size);
      return 1;
    }
    pos += 8 + size + (size & 1);
  }
  return -1;
}

// The MPEG range of a plain stream: after a leading ID3v2 tag, before trailing
// ID3v1 and APE tags. An ID3v2 size reaching past the end of the file is bogus; the
// stream is then searched from just after the tag header.
void FindStreamRange(Decoder& d, int64_t fileSize) {
  d.dataStart = 0;
  d.dataEnd = fileSize;
  uint8_t h[10];
  if (ReadRaw(d, 0, h, 10) == 10 && std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF && h[4] != 0xFF &&
      ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
    int64_t size = int64_t(h[6]) << 21 | h[7] << 14 | h[8] << 7 | h[9];
    size += 10 + ((h[5] & 0x10) ? 10 : 0);
    d.dataStart = size < fileSize ? size : 10;
    d.info.Flags |= MPEG_FLAG_ID3V2;
  }
  if (d.dataEnd - d.dataStart >= 128) {
    uint8_t t[128];
    if (ReadRaw(d, d.dataEnd - 128, t, 128) == 128 && std::memcmp(t, "TAG", 3) == 0) {
      std::memcpy(d.tag, t, 128);
      d.hasTag = true;
      d.dataEnd -= 128;
      d.info.Flags |= MPEG_FLAG_ID3V1;
    }
  }
  if (d.dataEnd - d.dataStart >= 32) {
    uint8_t f[32];
    if (ReadRaw(d, d.dataEnd - 32, f, 32) == 32 && std::memcmp(f, "APETAGEX", 8) == 0) {
      int64_t size = Le32(f + 12) + ((Le32(f + 20) & 0x80000000u) ? 32 : 0);
      if (size <= d.dataEnd - d.dataStart) d.dataEnd -= size;
    }
  }
}

void ReleaseFile(Decoder& d) {
  if (d.mh) mpg123_delete(d.mh);
  d.mh = nullptr;
  if (d.fd >= 0) ::close(d.fd);
  d.fd = -1;
  d.cacheLen = 0;
  d.cacheStart = 0;
  d.open = false;
  d.done = false;
  d.empty = true;
  d.hasTag = false;
  std::memset(d.tag, 0, sizeof d.tag);
  d.info = MPEG_FILEINFO{};
  d.srcChannels = 0;
  d.rate = 0;
  d.spf = 0;
  d.totalSamples = 0;
  d.startFrame = 0;
}

void Notify(Decoder& d) {
  if (d.callback) d.callback(MPEG_CHANGE_FILE, d.empty ? 0 : 1, d.user);
}

// Frame count, length and average bit rate from a full scan of the stream.
int32_t ScanStream(Decoder& d) {
  if (mpg123_scan(d.mh) != MPG123_OK) return MPEG_ERR_NOTMPEG;
  off_t frames = mpg123_framelength(d.mh);
  off_t samples = mpg123_length(d.mh);
  if (frames <= 0 || samples <= 0) return MPEG_ERR_NOTMPEG;
  d.totalSamples = samples;
  d.info.Frames = static_cast<int32_t>(std::min<off_t>(frames, INT32_MAX));
  d.info.PlayingTime = static_cast<int32_t>(std::llround(double(samples) * 1000.0 / double(d.rate)));
  // A VBR stream without an info frame looks like CBR at its first frame's rate;
  // an average far from that rate gives it away.
  double seconds = double(frames) * d.spf / double(d.rate);
  auto average = static_cast<int32_t>(std::lround(double(d.dataEnd - d.dataStart) * 8.0 / seconds / 1000.0));
  if (d.info.BitRate > 0 && std::abs(average - d.info.BitRate) > std::max(8, d.info.BitRate / 10))
    d.info.Flags |= MPEG_FLAG_VBR;
  if ((d.info.Flags & (MPEG_FLAG_VBR | MPEG_FLAG_FREEFORMAT)) || d.info.BitRate <= 0) d.info.BitRate = average;
  return MPEG_OK;
}

int32_t ParseFile(Decoder& d, const char* name) {
  d.fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (d.fd < 0) return MPEG_ERR_OPEN;
  struct stat st {};
  if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) return MPEG_ERR_OPEN;
  int riff = FindRiffData(d, st.st_size);
  if (riff < 0) return MPEG_ERR_NOTMPEG;
  if (riff > 0)
    d.info.Flags |= MPEG_FLAG_RIFF;
  else
    FindStreamRange(d, st.st_size);
  d.dataStart += d.fileOffset;
  d.dataEnd -= d.trailing;
  if (d.dataEnd - d.dataStart < 4) return MPEG_ERR_NOTMPEG;

  int err = MPG123_OK;
  d.mh = mpg123_new(nullptr, &err);
  if (!d.mh) return MPEG_ERR_INIT;
  // ID3v2 tags inside the data are skipped, not parsed: the library never uses them,
  // and a parse first allocates and clears the size the tag claims (up to 256 MB),
  // over again for every tag header a damaged file holds.
  mpg123_param(d.mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN | MPG123_SKIP_ID3V2, 0);
  if (mpg123_replace_reader_handle(d.mh, RangeRead, RangeSeek, nullptr) != MPG123_OK) return MPEG_ERR_INIT;
  d.readPos = 0;
  if (mpg123_open_handle(d.mh, &d) != MPG123_OK) return MPEG_ERR_NOTMPEG;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(d.mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1)
    return MPEG_ERR_NOTMPEG;
  // The output keeps the first frame's rate and channels for the whole stream;
  // libmpg123 converts frames that differ.
  mpg123_format_none(d.mh);
  if (mpg123_format(d.mh, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK) return MPEG_ERR_DECODE;

  mpg123_frameinfo fi{};
  if (mpg123_info(d.mh, &fi) != MPG123_OK) return MPEG_ERR_NOTMPEG;
  d.rate = rate;
  d.srcChannels = channels;
  d.spf = mpg123_spf(d.mh);
  if (d.spf <= 0) return MPEG_ERR_NOTMPEG;
  d.info.Version = fi.version == MPG123_1_0 ? 1 : 0;
  d.info.Release = fi.version == MPG123_1_0 ? 10 : fi.version == MPG123_2_0 ? 20 : 25;
  d.info.Layer = fi.layer;
  d.info.SampleRate = static_cast<int32_t>(rate);
  d.info.BitRate = fi.vbr == MPG123_CBR ? fi.bitrate : fi.abr_rate;
  d.info.Mode = static_cast<uint8_t>(fi.mode);  // MPG123_M_STEREO .. MPG123_M_MONO match 0..3
  if (fi.vbr != MPG123_CBR) d.info.Flags |= MPEG_FLAG_VBR;
  if (fi.bitrate == 0) d.info.Flags |= MPEG_FLAG_FREEFORMAT;
  d.info.FrameDuration = double(d.spf) * 1000.0 / double(rate);
  long delay = -1, padding = -1;
  double unused = 0;
  if (mpg123_getstate(d.mh, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0 &&
      mpg123_getstate(d.mh, MPG123_ENC_PADDING, &padding, &unused) == MPG123_OK && padding >= 0)
    d.info.Flags |= MPEG_FLAG_GAPLESS;
  int32_t rc = ScanStream(d);
  if (rc != MPEG_OK) return rc;
  if (d.hasTag) std::memcpy(d.info.ID3Tag, d.tag, 128);
  if (mpg123_seek(d.mh, 0, SEEK_SET) < 0) return MPEG_ERR_SEEK;
  d.empty = false;
  return MPEG_OK;
}

int OutChannels(const Decoder& d) { return d.srcChannels == 1 || d.channelMode != MPEG_CM_BOTH ? 1 : 2; }

// Decoded 16-bit frames of the source layout into the output layout. The output is
// the caller's byte buffer, at any address: samples are stored byte-wise.
void ConvertChannels(const Decoder& d, const int16_t* src, size_t frames, uint8_t* dst) {
  if (d.srcChannels == OutChannels(d)) {
    std::memcpy(dst, src, frames * d.srcChannels * sizeof(int16_t));
    return;
  }
  for (size_t i = 0; i < frames; ++i) {
    const int16_t l = src[2 * i], r = src[2 * i + 1];
    int16_t v;
    switch (d.channelMode) {
      case MPEG_CM_LEFT: v = l; break;
      case MPEG_CM_RIGHT: v = r; break;
      default: v = static_cast<int16_t>((int32_t(l) + int32_t(r)) >> 1); break;
    }
    std::memcpy(dst + i * sizeof v, &v, sizeof v);
  }
}

int32_t Seek(Decoder& d, int64_t frame) {
  int64_t sample = std::min<int64_t>(frame * d.spf, d.totalSamples);
  d.abort = false;
  d.done = false;
  if (mpg123_seek(d.mh, static_cast<off_t>(sample), SEEK_SET) < 0) {
    if (sample < d.totalSamples) return MPEG_ERR_SEEK;
    d.done = true;  // positioned at the end
  }
  return MPEG_OK;
}

int32_t CurrentFrame(Decoder& d) {
  if (!d.open) return d.startFrame;
  off_t s = mpg123_tell(d.mh);
  if (s < 0) return -MPEG_ERR_SEEK;
  return static_cast<int32_t>(std::min<int64_t>(s / d.spf, INT32_MAX));
}

int32_t Read(Decoder& d, void* buffer, int32_t bytes) {
  if (!d.open) return -MPEG_ERR_NOTOPEN;
  if (bytes < 0 || (bytes > 0 && buffer == nullptr)) return -MPEG_ERR_PARAM;
  const int out = OutChannels(d);
  const size_t outFrame = size_t(out) * 2, srcFrame = size_t(d.srcChannels) * 2;
  size_t want = size_t(bytes) / outFrame;  // sample frames
  size_t produced = 0;
  int idle = 0;
  auto* dst = static_cast<uint8_t*>(buffer);
  while (produced < want && !d.done && !d.abort) {
    size_t frames = std::min(want - produced, d.scratch.size() / srcFrame);
    size_t got = 0;
    int err = mpg123_read(d.mh, d.scratch.data(), frames * srcFrame, &got);
    size_t gotFrames = got / srcFrame;
    if (gotFrames > 0) {
      ConvertChannels(d, reinterpret_cast<const int16_t*>(d.scratch.data()), gotFrames, dst + produced * outFrame);
      produced += gotFrames;
      d.decodedAny = true;
      idle = 0;
    }
    if (err == MPG123_DONE || err == MPG123_NEED_MORE) {
      d.done = true;
    } else if (err == MPG123_NEW_FORMAT || err == MPG123_OK) {
      if (gotFrames == 0 && ++idle >= kMaxIdleReads) d.done = true;
    } else {
      // A stream that decoded well and then breaks (cut short, garbage behind it)
      // ends there; one that never gave a sample is an error.
      if (!d.decodedAny && produced == 0) return -MPEG_ERR_DECODE;
      d.done = true;
    }
  }
  return static_cast<int32_t>(produced * outFrame);
}

// Names (or, with an empty name, forgets) the file and announces the change.
int32_t NameFile(Decoder& d, std::string name) {
  bool was = !d.empty;
  ReleaseFile(d);
  d.fileName = std::move(name);
  int32_t rc = MPEG_OK;
  if (!d.fileName.empty()) {
    rc = ParseFile(d, d.fileName.c_str());
    if (rc != MPEG_OK) {
      ReleaseFile(d);
      d.fileName.clear();
    }
  }
  if (was || !d.empty) Notify(d);
  return rc;
}

// The data range changed: a named, closed file is parsed again.
int32_t Reparse(Decoder& d) {
  if (d.empty || d.open) return MPEG_OK;
  return NameFile(d, d.fileName);
}

// libmpg123 initialised once per process.
bool Mpg123Ready() {
  static std::once_flag once;
  static int initErr = MPG123_OK;
  std::call_once(once, [] { initErr = mpg123_init(); });
  return initErr == MPG123_OK;
}

}  // namespace

MPEG_EXPORT int32_t mpeg_Version(void) { return MPEG_LIBRARY_VERSION; }

MPEG_EXPORT MPEG_HANDLE mpeg_Init(int32_t* code, MPEG_CHANGE_CALLBACK callback, void* user) {
  if (code == nullptr) return nullptr;
  if (*code > MPEG_LIBRARY_VERSION) {
    *code = MPEG_ERR_VERSION;
    return nullptr;
  }
  if (!Mpg123Ready()) {
    *code = MPEG_ERR_INIT;
    return nullptr;
  }
  auto* d = new (std::nothrow) Decoder;
  if (!d) {
    *code = MPEG_ERR_MEMORY;
    return nullptr;
  }
  d->callback = callback;
  d->user = user;
  {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    gHandles.insert(d);
  }
  *code = MPEG_OK;
  return d;
}

MPEG_EXPORT int32_t mpeg_Done(MPEG_HANDLE* handle) {
  if (handle == nullptr) return MPEG_ERR_PARAM;
  Decoder* d = Find(*handle);
  if (!d) return MPEG_ERR_HANDLE;
  {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    gHandles.erase(d);
  }
  ReleaseFile(*d);
  delete d;
  *handle = nullptr;
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_SetDecryptCallback(MPEG_HANDLE h, MPEG_DECRYPT_CALLBACK callback, void* user) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  d->decrypt = callback;
  d->decryptUser = user;
  d->cacheLen = 0;
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_SetDecryptMode(MPEG_HANDLE h, int32_t mode) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (d->open) return MPEG_ERR_ISOPEN;
  d->decryptMode = mode;
  d->cacheLen = 0;  // cached bytes were transformed under the old mode
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_Clear(MPEG_HANDLE h) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  bool was = !d->empty;
  ReleaseFile(*d);
  d->fileName.clear();
  if (was) Notify(*d);
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_SetTrailingHeader(MPEG_HANDLE h, int32_t bytes) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (bytes < 0) return MPEG_ERR_PARAM;
  if (bytes == d->trailing) return MPEG_OK;
  d->trailing = bytes;
  return Reparse(*d);
}

MPEG_EXPORT int32_t mpeg_SetFileOffset(MPEG_HANDLE h, int32_t bytes) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (bytes < 0) return MPEG_ERR_PARAM;
  if (bytes == d->fileOffset) return MPEG_OK;
  d->fileOffset = bytes;
  return Reparse(*d);
}

MPEG_EXPORT int32_t mpeg_SetExactPosition(MPEG_HANDLE h, int32_t exact) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  d->exact = exact;
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_SetFileName(MPEG_HANDLE h, const char* name) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  return NameFile(*d, name ? name : "");
}

MPEG_EXPORT int32_t mpeg_GetFileName(MPEG_HANDLE h, char* buffer, int32_t size) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (buffer == nullptr || size < 1) return MPEG_ERR_PARAM;
  size_t n = std::min<size_t>(d->fileName.size(), size_t(size) - 1);
  std::memcpy(buffer, d->fileName.data(), n);
  buffer[n] = '\0';
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_GetEmpty(MPEG_HANDLE h) {
  Decoder* d = Find(h);
  return !d || d->empty ? 1 : 0;
}

MPEG_EXPORT int32_t mpeg_GetFileInfo(MPEG_HANDLE h, MPEG_FILEINFO* info) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (info == nullptr) return MPEG_ERR_PARAM;
  std::memcpy(info, &d->info, sizeof *info);
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_SetChannelMode(MPEG_HANDLE h, int32_t mode) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (mode < MPEG_CM_LEFT || mode > MPEG_CM_DOWNMIX) return MPEG_ERR_PARAM;
  if (d->open) return MPEG_ERR_ISOPEN;
  d->channelMode = mode;
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_GetChannelMode(MPEG_HANDLE h, int32_t* mode) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (mode == nullptr) return MPEG_ERR_PARAM;
  *mode = d->channelMode;
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_SetPosition(MPEG_HANDLE h, int32_t frame) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (d->empty) return MPEG_ERR_NOFILE;
  if (frame < 0) return MPEG_ERR_PARAM;
  if (!d->open) {
    const int32_t frames = d->info.Frames;  // a copy: the record is packed
    d->startFrame = std::min(frame, frames);
    return MPEG_OK;
  }
  return Seek(*d, frame);
}

MPEG_EXPORT int32_t mpeg_GetPosition(MPEG_HANDLE h) {
  Decoder* d = Find(h);
  if (!d) return -MPEG_ERR_HANDLE;
  if (d->empty) return 0;
  return CurrentFrame(*d);
}

MPEG_EXPORT int32_t mpeg_OpenFile(MPEG_HANDLE h) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (d->empty) return MPEG_ERR_NOFILE;
  if (d->open) return MPEG_OK;
  try {
    d->scratch.resize(kScratchBytes);
  } catch (const std::bad_alloc&) {
    return MPEG_ERR_MEMORY;
  }
  d->decodedAny = false;
  int32_t rc = Seek(*d, d->startFrame);
  if (rc != MPEG_OK) return rc;
  d->open = true;
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_CloseFile(MPEG_HANDLE h) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (!d->open) return MPEG_OK;
  int32_t frame = CurrentFrame(*d);
  d->startFrame = frame >= 0 ? frame : 0;
  d->open = false;
  d->done = false;
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_ResetFile(MPEG_HANDLE h) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (!d->open) return MPEG_ERR_NOTOPEN;
  return Seek(*d, 0);
}

MPEG_EXPORT int32_t mpeg_ReadDataBytes(MPEG_HANDLE h, void* buffer, int32_t bytes) {
  Decoder* d = Find(h);
  if (!d) return -MPEG_ERR_HANDLE;
  return Read(*d, buffer, bytes);
}

MPEG_EXPORT int32_t mpeg_ReadDataBytesEx(MPEG_HANDLE h, void* buffer, int32_t bytes, int32_t* frame) {
  Decoder* d = Find(h);
  if (!d) return -MPEG_ERR_HANDLE;
  int32_t n = Read(*d, buffer, bytes);
  if (frame && n >= 0) *frame = CurrentFrame(*d);
  return n;
}

MPEG_EXPORT int32_t mpeg_AbortReadData(MPEG_HANDLE h) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  d->abort = true;
  return MPEG_OK;
}

MPEG_EXPORT int32_t mpeg_GetDone(MPEG_HANDLE h) {
  Decoder* d = Find(h);
  return d && d->done ? 1 : 0;
}

MPEG_EXPORT int32_t mpeg_ScanFileEx(MPEG_HANDLE h, MPEG_PROGRESS_CALLBACK progress, void* user) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (d->empty) return MPEG_ERR_NOFILE;
  if (d->open) return MPEG_ERR_ISOPEN;
  if (progress && progress(0, user) != 0) return MPEG_OK;
  int32_t rc = ScanStream(*d);
  if (rc == MPEG_OK && mpg123_seek(d->mh, 0, SEEK_SET) < 0) rc = MPEG_ERR_SEEK;
  if (progress) progress(100, user);
  return rc;
}

MPEG_EXPORT int32_t mpeg_ScanFile(MPEG_HANDLE h) { return mpeg_ScanFileEx(h, nullptr, nullptr); }

MPEG_EXPORT int32_t mpeg_EncryptFile(MPEG_HANDLE h, const char* source, const char* dest) {
  Decoder* d = Find(h);
  if (!d) return MPEG_ERR_HANDLE;
  if (!source || !dest || !*source || !*dest) return MPEG_ERR_PARAM;
  if (!d->decrypt) return MPEG_ERR_NODECRYPT;
  int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return MPEG_ERR_OPEN;
  int out = ::open(dest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return MPEG_ERR_OPEN;
  }
  std::vector<uint8_t> buf(65536);
  int64_t offset = 0;
  int32_t rc = MPEG_OK;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = MPEG_ERR_READ;
      break;
    }
    if (n == 0) break;
    d->decrypt(d->decryptUser, buf.data(), static_cast<int32_t>(n), offset);
    offset += n;
    for (ssize_t w = 0; w < n;) {
      ssize_t r = ::write(out, buf.data() + w, n - w);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        rc = MPEG_ERR_WRITE;
        break;
      }
      w += r;
    }
    if (rc != MPEG_OK) break;
  }
  ::close(in);
  if (::close(out) != 0 && rc == MPEG_OK) rc = MPEG_ERR_WRITE;
  return rc;
}

MPEG_EXPORT int32_t mpeg_ReadID3Tag(MPEG_HANDLE h, uint8_t* tag) {
  Decoder* d = Find(h);
  if (!d || tag == nullptr) return 0;
  std::memcpy(tag, d->tag, 128);
  return d->hasTag ? 1 : 0;
}

MPEG_EXPORT int32_t mpeg_GetErrorText(int32_t code, char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return MPEG_ERR_PARAM;
  bool known = code >= 0 && code <= MPEG_ERR_LAST;
  const char* text = known ? kErrorTexts[code] : "Unknown error";
  size_t n = std::min<size_t>(std::strlen(text), size_t(size) - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return known ? MPEG_OK : MPEG_ERR_PARAM;
}

// ---------------------------------------------------------------------------
// Decoding from memory

namespace {

struct Stream {
  uint32_t magic = 0x4D505354u;
  mpg123_handle* mh = nullptr;
  long rate = 0;       // the rate the stream was opened with
  bool foreign = false;  // samples of another rate came: nothing more decodes until a reset
};

// Every MPEG rate is allowed as output, each at its own rate, so that the decoder never
// resamples: a stream of another rate is an error here, and the resampler's set-up
// for a damaged info frame (hundreds of millions of frames) would take minutes.
bool AllowNativeRates(mpg123_handle* mh, int channels) {
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  if (mpg123_format_none(mh) != MPG123_OK) return false;
  for (size_t i = 0; i < count; ++i)
    if (mpg123_format(mh, rates[i], channels, MPG123_ENC_SIGNED_16) != MPG123_OK) return false;
  return true;
}

Stream* FindStream(MPEG_STREAM s) {
  auto* p = static_cast<Stream*>(s);
  return p && p->magic == 0x4D505354u ? p : nullptr;
}

}  // namespace

MPEG_EXPORT MPEG_STREAM mpeg_StreamOpen(int32_t* code, int32_t rate, int32_t channels) {
  if (code == nullptr) return nullptr;
  if (rate <= 0 || (channels != 1 && channels != 2)) {
    *code = MPEG_ERR_PARAM;
    return nullptr;
  }
  if (!Mpg123Ready()) {
    *code = MPEG_ERR_INIT;
    return nullptr;
  }
  auto* s = new (std::nothrow) Stream;
  if (!s) {
    *code = MPEG_ERR_MEMORY;
    return nullptr;
  }
  int err = MPG123_OK;
  s->mh = mpg123_new(nullptr, &err);
  const long force = channels == 1 ? MPG123_FORCE_MONO : MPG123_FORCE_STEREO;
  // ID3v2 tags are skipped, not parsed: fed in pieces, a parse would allocate and clear
  // the size the tag claims (up to 256 MB) anew on every call until the whole tag came.
  if (!s->mh ||
      mpg123_param(s->mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2 | force, 0) != MPG123_OK ||
      !AllowNativeRates(s->mh, channels == 1 ? MPG123_MONO : MPG123_STEREO) || mpg123_open_feed(s->mh) != MPG123_OK) {
    if (s->mh) mpg123_delete(s->mh);
    delete s;
    *code = MPEG_ERR_INIT;
    return nullptr;
  }
  s->rate = rate;
  *code = MPEG_OK;
  return s;
}

MPEG_EXPORT int32_t mpeg_StreamDecode(MPEG_STREAM h, const void* in, int32_t inBytes, void* out, int32_t outSize,
                                      int32_t* outBytes) {
  Stream* s = FindStream(h);
  if (!s) return MPEG_ERR_HANDLE;
  if (s->foreign) {
    if (outBytes) *outBytes = 0;
    return MPEG_ERR_DECODE;
  }
  if (outBytes == nullptr || inBytes < 0 || outSize < 0 || (inBytes > 0 && in == nullptr) || (outSize > 0 && out == nullptr))
    return MPEG_ERR_PARAM;
  *outBytes = 0;
  size_t done = 0;
  int r = mpg123_decode(s->mh, static_cast<const unsigned char*>(in), static_cast<size_t>(inBytes),
                        static_cast<unsigned char*>(out), static_cast<size_t>(outSize), &done);
  // Samples of another rate than the stream's are an error. A new format is announced
  // once, before its first samples (but not again after a reset when it is the one of
  // before), so the rate is looked at whenever samples come.
  auto foreign = [s] {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(s->mh, &rate, &channels, &encoding) == MPG123_OK && rate != s->rate) s->foreign = true;
    return s->foreign;
  };
  while (r == MPG123_NEW_FORMAT && done == 0) {
    if (foreign()) return MPEG_ERR_DECODE;
    r = mpg123_decode(s->mh, nullptr, 0, static_cast<unsigned char*>(out), static_cast<size_t>(outSize), &done);
  }
  if (r == MPG123_NEW_FORMAT)
    foreign();  // a change behind samples of the format before: those are still good
  else if (done > 0 && foreign())
    return MPEG_ERR_DECODE;
  *outBytes = static_cast<int32_t>(done);
  if (r == MPG123_OK || r == MPG123_NEED_MORE || r == MPG123_NEW_FORMAT || r == MPG123_DONE) return MPEG_OK;
  return MPEG_ERR_DECODE;
}

MPEG_EXPORT int32_t mpeg_StreamReset(MPEG_STREAM h) {
  Stream* s = FindStream(h);
  if (!s) return MPEG_ERR_HANDLE;
  s->foreign = false;
  mpg123_close(s->mh);
  return mpg123_open_feed(s->mh) == MPG123_OK ? MPEG_OK : MPEG_ERR_INIT;
}

MPEG_EXPORT int32_t mpeg_StreamClose(MPEG_STREAM* h) {
  if (h == nullptr) return MPEG_ERR_PARAM;
  Stream* s = FindStream(*h);
  if (!s) return MPEG_ERR_HANDLE;
  mpg123_delete(s->mh);
  s->magic = 0;
  delete s;
  *h = nullptr;
  return MPEG_OK;
}
