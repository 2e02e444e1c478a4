/*
 * Reads and writes RIFF/WAVE files through the buffered mmio calls. WaveIOOpen parses an existing
 * file into a TWaveIOInfo descriptor (format bytes, data offset and sizes, INFO and DISP items)
 * and closes it again; WaveIOFromFormat with WaveIOCreate builds a new file, and WaveIOOpenData
 * reopens a parsed one for streaming. WaveIOSeek, WaveIORead and WaveIOWrite move through the data
 * chunk, keeping dwCurrentSample and dwBytesLeft in step, and a created file has its header sizes
 * patched at intervals so it stays a valid WAVE file while it grows. WaveIOFinish writes the final
 * sizes and trailer chunks, falling back to Salvage when that fails, and WaveIOFree releases the
 * descriptor and any open handle. Format description texts and temporary-name and file helpers
 * follow.
 */
#include "files/WaveIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <random>

#include "core/MMUtils.h"
#include "platform/AudioConverterFormat.h"

namespace kelvara {

using namespace platform;

namespace {

constexpr FOURCC kWAVE = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');
constexpr FOURCC kDisp = mmioFOURCC('D', 'I', 'S', 'P');
constexpr FOURCC kInfo = mmioFOURCC('I', 'N', 'F', 'O');
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

// Negative values become 0 and values above the 32-bit maximum saturate; every 64-bit byte or
// sample count stored into a 32-bit descriptor field passes through here.
uint32_t ClampU32(int64_t v) {
  if (v < 0) return 0;
  return v > kU32Max ? kU32Max : static_cast<uint32_t>(v);
}

// Little-endian, as RIFF stores all its integers.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

bool ReadU32(HMMIO h, uint32_t& v) {
  uint8_t b[4];
  if (mmioRead(h, b, 4) != 4) return false;
  v = GetU32(b);
  return true;
}
bool WriteU32(HMMIO h, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  return mmioWrite(h, b, 4) == 4;
}
// Writes the four little-endian bytes at an absolute file offset through mmioPatch, used to
// rewrite size fields already in the file.
bool PatchU32(HMMIO h, int64_t offset, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  return mmioPatch(h, offset, b, 4);
}

// Four printable characters: what a chunk identifier looks like.
bool PlausibleChunkId(FOURCC id) {
  for (int i = 0; i < 4; ++i) {
    // Byte i of the FOURCC must be printable ASCII (0x20 to 0x7E): "data" passes, sample bytes
    // holding a control character fail.
    auto c = static_cast<uint8_t>(id >> (8 * i));
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

size_t FormatChunkSize(const WAVEFORMATEX* f) {
  // A PCM format chunk holds the 16 bytes up to wBitsPerSample; any other tag holds the 18-byte
  // header plus cbSize extra bytes.
  return f->wFormatTag == WAVE_FORMAT_PCM ? 16 : 18u + f->cbSize;
}

void InitInfoList(TWaveInfoList& list) {
  list.raw.clear();
  list.items.clear();
  // Every known id gets an empty item up front, so lookups by id always find a slot and items
  // without text are skipped when written.
  for (const auto& id : WaveInfoIds()) {
    TWaveInfoItem it;
    it.fcc = id.fcc;
    it.name = id.name;
    list.items.push_back(it);
  }
}

TWaveInfoItem* FindInfoItem(TWaveInfoList& list, FOURCC fcc) {
  for (auto& it : list.items)
    if (it.fcc == fcc) return &it;
  return nullptr;
}

std::string ItemText(const TWaveInfoList& list, const TWaveInfoItem& it) {
  // Text set by a caller or copied from another descriptor is kept in ownText; otherwise it is a
  // slice of the raw INFO body, clamped to what raw holds, and an out-of-range offset yields an
  // empty text.
  if (it.hasOwnText) return it.ownText;
  if (it.offset < 0 || it.offset > static_cast<int64_t>(list.raw.size())) return {};
  int64_t len = std::min<int64_t>(it.length, static_cast<int64_t>(list.raw.size()) - it.offset);
  return std::string(reinterpret_cast<const char*>(list.raw.data() + it.offset), static_cast<size_t>(len));
}

// Length of ItemText without making the text.
int64_t ItemTextLength(const TWaveInfoList& list, const TWaveInfoItem& it) {
  if (it.hasOwnText) return static_cast<int64_t>(it.ownText.size());
  if (it.offset < 0 || it.offset > static_cast<int64_t>(list.raw.size())) return 0;
  return std::min<int64_t>(it.length, static_cast<int64_t>(list.raw.size()) - it.offset);
}

// Scans the body of a "LIST"/"INFO" chunk. Every sub-chunk is bounded by the body;
// a text without its NUL ends at its sub-chunk (or the body).
void ScanInfoBody(TWaveInfoList& list) {
  const int64_t len = static_cast<int64_t>(list.raw.size());
  int64_t off = 0;
  // Each sub-chunk needs its 8-byte header inside the body; a shorter tail ends the scan.
  while (off + 8 <= len) {
    FOURCC id = GetU32(list.raw.data() + off);
    uint32_t size = GetU32(list.raw.data() + off + 4);
    int64_t textOff = off + 8;
    if (TWaveInfoItem* it = FindInfoItem(list, id)) {
      // A size field claiming more than the body holds is cut to the rest of the body.
      int64_t avail = std::min<int64_t>(size, len - textOff);
      const void* nul = std::memchr(list.raw.data() + textOff, 0, static_cast<size_t>(avail));
      it->offset = textOff;
      it->length = nul ? static_cast<const uint8_t*>(nul) - (list.raw.data() + textOff) : avail;
      it->hasOwnText = false;
    }
    // Sub-chunks are padded to even sizes: a size of 5 moves on 6 bytes past the header. Unknown
    // ids are stepped over the same way, and a size beyond the body ends the loop.
    off = textOff + size + (size & 1);
  }
}

// Opens a named file as the layer does: read-only files for reading, others for
// reading and writing (falling back to reading), then checks "RIFF" and the form.
int OpenRiff(const std::string& name, FOURCC formType, HMMIO* out, MMCKINFO* ckRIFF) {
  // A WAVE file is a regular file: devices and pipes are not read.
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return WAVEIO_ERR_FILEERROR;
  std::string n = name;
  HMMIO h = nullptr;
  // Write access is tested first; when the read-write open fails the file is still opened for
  // reading.
  if (::access(n.c_str(), W_OK) == 0) h = mmioOpen(n, MMIO_READWRITE | MMIO_ALLOCBUF);
  if (!h) h = mmioOpen(n, MMIO_READ | MMIO_ALLOCBUF);
  if (!h) return WAVEIO_ERR_FILEERROR;
  MMCKINFO ck;
  // The first chunk must be "RIFF" with the requested form type; on any mismatch the handle is
  // closed before returning.
  if (mmioDescend(h, &ck, nullptr, 0) != MMSYSERR_NOERROR || ck.ckid != FOURCC_RIFF || ck.fccType != formType) {
    mmioClose(h);
    return WAVEIO_ERR_FILEERROR;
  }
  *out = h;
  *ckRIFF = ck;
  return WAVEIO_ERR_NOERROR;
}

// Sample count of a byte count, computed without overflow and clamped to 32 bits.
int64_t SafeBytesToSamples(const WAVEFORMATEX* f, int64_t bytes) {
  // A zero byte rate would divide by zero; it gives 0 samples.
  if (f->nAvgBytesPerSec == 0) return 0;
  // The 128-bit product cannot overflow. Example: 44100 Hz 16-bit stereo has 176400 bytes per
  // second, so 176400 bytes give 176400 × 44100 / 176400 = 44100 samples.
  unsigned __int128 p = static_cast<unsigned __int128>(static_cast<uint64_t>(bytes)) * f->nSamplesPerSec;
  unsigned __int128 q = p / f->nAvgBytesPerSec;
  // Rounds half up: a remainder of at least half the divisor adds one sample.
  if ((p % f->nAvgBytesPerSec) * 2 >= f->nAvgBytesPerSec) ++q;
  return q > kU32Max ? static_cast<int64_t>(kU32Max) : static_cast<int64_t>(q);
}

// Bytes the trailer chunks will take at the finish (with the data pad byte).
int64_t TrailerSize(const TWaveIOInfo* info) {
  // Starts at 1 for the pad byte an odd data chunk may need.
  int64_t n = 1;
  // A non-PCM file gets a "fact" chunk: 8 header bytes plus the 4-byte sample count.
  if (info->wfx()->wFormatTag != WAVE_FORMAT_PCM) n += 12;
  for (const auto& d : info->disp) {
    if ((d.dwType == CF_TEXT || d.dwType == CF_DIB) && !d.data.empty()) {
      // A DISP chunk holds a 4-byte type before its data, plus the 8-byte header and a pad byte
      // when odd.
      int64_t s = 4 + static_cast<int64_t>(d.data.size());
      n += 8 + s + (s & 1);
    }
  }
  int64_t list = 0;
  for (const auto& it : info->info.items) {
    if (int64_t len = ItemTextLength(info->info, it)) {
      // Each INFO text is stored with its NUL. Example: one item "abc" gives s = 4 and list = 12,
      // so a PCM file without DISP items needs 1 + 12 + 12 = 25 bytes.
      int64_t s = len + 1;
      list += 8 + s + (s & 1);
    }
  }
  // The LIST header: 8 bytes of id and size plus the "INFO" form type.
  if (list > 0) n += 12 + list;
  return n;
}

// After a failed finish or write: cuts the file back to the whole blocks of sample
// data that actually reached it and patches both sizes in place. Patching overwrites
// bytes that are already on disk, so it needs no free space.
void Salvage(PWaveIOInfo info) {
  HMMIO h = info->hmmio;
  // Buffered bytes that never reached the file are dropped, so the file length read next is what
  // the disk holds.
  mmioDiscardBuffer(h);
  int64_t disk = mmioFileLength(h);
  if (disk < static_cast<int64_t>(info->dwDataOffset)) return;  // not even the header is there
  int64_t end = std::min<int64_t>(disk, static_cast<int64_t>(info->dwDataOffset) + info->dwDataBytes);
  const int64_t align = std::max<int64_t>(info->wfx()->nBlockAlign, 1);
  // Example: data offset 44, 1047 bytes on disk, 1200 bytes claimed, block align 4: end becomes
  // 1047, data (1047 − 44) / 4 × 4 = 1000, and the file is cut at 1044.
  int64_t data = (end - info->dwDataOffset) / align * align;
  end = info->dwDataOffset + data;
  mmioTruncate(h, end);
  // The data size lies 4 bytes before the data; the RIFF size at offset 4 counts everything after
  // the first 8 bytes.
  PatchU32(h, static_cast<int64_t>(info->dwDataOffset) - 4, static_cast<uint32_t>(data));
  PatchU32(h, 4, static_cast<uint32_t>(end - 8));
  info->dwDataBytes = static_cast<uint32_t>(data);
  info->dwDataSamples = ClampU32(SafeBytesToSamples(info->wfx(), data));
  info->dwLastSample = info->dwDataSamples;
  info->dwFileSize = static_cast<uint32_t>(end);
}

int FinishWritten(PWaveIOInfo info) {
  HMMIO h = info->hmmio;
  MMIOINFO mi;
  // The flush puts all buffered samples in the file before any chunk size is rewritten.
  if (mmioGetInfo(h, &mi) != MMSYSERR_NOERROR || mmioFlush(h) != MMSYSERR_NOERROR) return WAVEIO_ERR_FILEERROR;
  if (!info->created) {
    // Written in place: both sizes are recomputed from the end of the data.
    info->ckData.cksize = 0;
    info->ckData.dwFlags |= MMIO_DIRTY;
    if (mmioSeek(h, static_cast<int64_t>(info->dwDataOffset) + info->dwDataBytes, SEEK_SET) < 0)
      return WAVEIO_ERR_FILEERROR;
    info->ckRIFF.cksize = 0;
    info->ckRIFF.dwFlags |= MMIO_DIRTY;
  }
  if (mmioAscend(h, &info->ckData) != MMSYSERR_NOERROR) return WAVEIO_ERR_FILEERROR;
  // After the ascend the position lies past the data and its pad byte; the trailer must fit
  // between here and kMaxWaveFileSize.
  const int64_t dataEnd = mmioSeek(h, 0, SEEK_CUR);
  const bool trailerFits = dataEnd + TrailerSize(info) <= kMaxWaveFileSize;
  if (info->wfx()->wFormatTag != WAVE_FORMAT_PCM) {
    MMCKINFO ck;
    ck.ckid = kFact;
    // Written whether or not trailerFits; WaveIOWrite already kept room for the whole trailer
    // below the limit.
    if (mmioCreateChunk(h, &ck, 0) != MMSYSERR_NOERROR || !WriteU32(h, info->dwDataSamples) ||
        mmioAscend(h, &ck) != MMSYSERR_NOERROR)
      return WAVEIO_ERR_FILEERROR;
  }
  // Without room below the size limit the optional chunks are left out rather than
  // letting the sizes wrap.
  if (trailerFits) {
    for (const auto& d : info->disp) {
      if ((d.dwType != CF_TEXT && d.dwType != CF_DIB) || d.data.empty()) continue;
      MMCKINFO ck;
      ck.ckid = kDisp;
      if (mmioCreateChunk(h, &ck, 0) != MMSYSERR_NOERROR || !WriteU32(h, d.dwType) ||
          mmioWrite(h, d.data.data(), static_cast<int64_t>(d.data.size())) != static_cast<int64_t>(d.data.size()) ||
          mmioAscend(h, &ck) != MMSYSERR_NOERROR)
        return WAVEIO_ERR_FILEERROR;
    }
    bool anyText = false;
    // The LIST chunk is written only when at least one item has text; empty items are skipped
    // inside it.
    for (const auto& it : info->info.items) anyText = anyText || ItemTextLength(info->info, it) > 0;
    if (anyText) {
      MMCKINFO list;
      list.fccType = kInfo;
      if (mmioCreateChunk(h, &list, MMIO_CREATELIST) != MMSYSERR_NOERROR) return WAVEIO_ERR_FILEERROR;
      for (const auto& it : info->info.items) {
        std::string t = ItemText(info->info, it);
        if (t.empty()) continue;
        MMCKINFO ck;
        ck.ckid = it.fcc;
        if (mmioCreateChunk(h, &ck, 0) != MMSYSERR_NOERROR ||
            mmioWrite(h, t.c_str(), static_cast<int64_t>(t.size()) + 1) != static_cast<int64_t>(t.size()) + 1 ||
            mmioAscend(h, &ck) != MMSYSERR_NOERROR)
          return WAVEIO_ERR_FILEERROR;
      }
      if (mmioAscend(h, &list) != MMSYSERR_NOERROR) return WAVEIO_ERR_FILEERROR;
    }
  }
  // Ascending out of RIFF sets its size from everything written, trailer included.
  if (mmioAscend(h, &info->ckRIFF) != MMSYSERR_NOERROR) return WAVEIO_ERR_FILEERROR;
  const int64_t riffEnd = mmioSeek(h, 0, SEEK_CUR);
  if (mmioFlush(h) != MMSYSERR_NOERROR) return WAVEIO_ERR_FILEERROR;
  // An existing file written in place may hold stale bytes behind the new end.
  if (!info->created && mmioFileLength(h) > riffEnd && !mmioTruncate(h, riffEnd)) return WAVEIO_ERR_FILEERROR;
  // The stored file size is taken from the real end of the file after any truncation.
  info->dwFileSize = ClampU32(mmioSeek(h, 0, SEEK_END));
  info->dwLastSample = info->dwDataSamples;
  return WAVEIO_ERR_NOERROR;
}

// The parse answers in its own codes only: a code of the INFO/DISP routines becomes
// the WAVEIO_ERR_* code of the same meaning.
int OpenResultOf(int infoCode) {
  // Codes the table does not know become the generic WAVEIO_ERR_ERROR.
  switch (infoCode) {
    case WIOERR_NOERROR: return WAVEIO_ERR_NOERROR;
    case WIOERR_BADPARAM: return WAVEIO_ERR_BADPARAM;
    case WIOERR_FILEERROR: return WAVEIO_ERR_FILEERROR;
    case WIOERR_NOMEM: return WAVEIO_ERR_NOMEM;
    default: return WAVEIO_ERR_ERROR;
  }
}

// The INFO and DISP reads of the parse. They answer in the INFO/DISP routines' own
// codes (WIOERR_*); the parse hands them on through OpenResultOf.
int ReadInfoList(HMMIO h, const MMCKINFO& ck, TWaveInfoList& list) {
  try {
    // The body without the 4-byte "INFO" form type; the caller has checked cksize >= 4 and the
    // kMaxListChunk bound, and a failed allocation is reported as NOMEM.
    list.raw.resize(ck.cksize - 4);
  } catch (const std::bad_alloc&) {
    return WIOERR_NOMEM;
  }
  const int64_t n = static_cast<int64_t>(list.raw.size());
  if (mmioRead(h, list.raw.data(), n) != n) return WIOERR_FILEERROR;
  ScanInfoBody(list);
  return WIOERR_NOERROR;
}

int ReadDispItem(HMMIO h, const MMCKINFO& ck, std::vector<TWaveDispItem>& disp) {
  try {
    TWaveDispItem d;
    if (!ReadU32(h, d.dwType)) return WIOERR_FILEERROR;
    // The DISP body without its 4-byte type; the caller has checked cksize >= 4 and kMaxDispChunk.
    d.data.resize(ck.cksize - 4);
    const int64_t n = static_cast<int64_t>(d.data.size());
    if (mmioRead(h, d.data.data(), n) != n) return WIOERR_FILEERROR;
    disp.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    return WIOERR_NOMEM;
  }
  return WIOERR_NOERROR;
}

}  // namespace

// Lets TWaveIOInfoPtr free through WaveIOFree, which also closes an open handle.
void WaveIOInfoDeleter::operator()(TWaveIOInfo* p) const { WaveIOFree(p); }

const std::vector<TWaveInfoId>& WaveInfoIds() {
  // Built once; its order is the order of the items in every INFO list, and so the order in which
  // texts are written at the finish.
  static const std::vector<TWaveInfoId> ids = {
      {mmioFOURCC('I', 'A', 'R', 'L'), "Archival Location"}, {mmioFOURCC('I', 'A', 'R', 'T'), "Artist"},
      {mmioFOURCC('I', 'C', 'M', 'S'), "Commissioned"},      {mmioFOURCC('I', 'C', 'M', 'T'), "Comments"},
      {mmioFOURCC('I', 'C', 'O', 'P'), "Copyright"},         {mmioFOURCC('I', 'C', 'R', 'D'), "Creation date"},
      {mmioFOURCC('I', 'C', 'R', 'P'), "Cropped"},           {mmioFOURCC('I', 'D', 'I', 'M'), "Dimensions"},
      {mmioFOURCC('I', 'D', 'P', 'I'), "Dots Per Inch"},     {mmioFOURCC('I', 'E', 'N', 'G'), "Engineer"},
      {mmioFOURCC('I', 'G', 'N', 'R'), "Genre"},             {mmioFOURCC('I', 'K', 'E', 'Y'), "Keywords"},
      {mmioFOURCC('I', 'L', 'G', 'T'), "Lightness"},         {mmioFOURCC('I', 'M', 'E', 'D'), "Medium"},
      {mmioFOURCC('I', 'N', 'A', 'M'), "Name"},              {mmioFOURCC('I', 'P', 'L', 'T'), "Palette Setting"},
      {mmioFOURCC('I', 'P', 'R', 'D'), "Product"},           {mmioFOURCC('I', 'S', 'B', 'J'), "Subject"},
      {mmioFOURCC('I', 'S', 'F', 'T'), "Software"},          {mmioFOURCC('I', 'S', 'H', 'P'), "Sharpness"},
      {mmioFOURCC('I', 'S', 'R', 'C'), "Source"},            {mmioFOURCC('I', 'S', 'R', 'F'), "Source Form"},
      {mmioFOURCC('I', 'T', 'C', 'H'), "Technician"},
  };
  return ids;
}

int WaveIOOpen(const std::string& fileName, FOURCC formType, uint32_t flags, PWaveIOInfo* out) {
  if (!out) return WAVEIO_ERR_BADPARAM;
  *out = nullptr;
  if (fileName.empty()) return WAVEIO_ERR_BADPARAM;
  // Resources and memory blocks are not used by this system.
  if (flags != 0 && !(flags & WIOF_OPEN_FILE)) return WAVEIO_ERR_BADPARAM;

  std::string name = fileName;
  // Qualifies the name in place; its result is not checked, and OpenRiff reports a name that
  // cannot be opened.
  WaveIOQualifyName(name);
  HMMIO h = nullptr;
  MMCKINFO ckRIFF;
  if (int rc = OpenRiff(name, formType, &h, &ckRIFF)) return rc;

  TWaveIOInfoPtr info;
  try {
    info.reset(new TWaveIOInfo);
    InitInfoList(info->info);
    info->fileName = name;
  } catch (const std::bad_alloc&) {
    mmioClose(h);
    return WAVEIO_ERR_NOMEM;
  }
  info->dwFlags = WIOF_OPEN_FILE;
  info->hmmio = h;  // closed by WaveIOFree on every failure below

  const int64_t fileSize = mmioSeek(h, 0, SEEK_END);
  if (fileSize < 0) return WAVEIO_ERR_FILEERROR;
  // A RIFF size larger than the file is cut to the file: data offset 8, size 1000 and a 500-byte
  // file give 492.
  if (static_cast<int64_t>(ckRIFF.dwDataOffset) + ckRIFF.cksize > fileSize)
    ckRIFF.cksize = ClampU32(fileSize - ckRIFF.dwDataOffset);
  const int64_t riffEnd = static_cast<int64_t>(ckRIFF.dwDataOffset) + ckRIFF.cksize;
  // Skips the 4-byte form type to reach the first sub-chunk.
  if (mmioSeek(h, static_cast<int64_t>(ckRIFF.dwDataOffset) + 4, SEEK_SET) < 0) return WAVEIO_ERR_FILEERROR;

  bool fmtSeen = false, dataSeen = false, factSeen = false, listSeen = false, prevWasData = false;
  uint32_t dataSizeField = 0, fmtChunkSize = 0, factValue = 0;
  int64_t endOfData = fileSize;
  int64_t dataOffset = 0;

  try {
    // Each round moves at least 8 bytes forward (a header), so the walk is linear.
    for (;;) {
      MMCKINFO ck;
      if (mmioDescend(h, &ck, nullptr, 0) != MMSYSERR_NOERROR) break;
      const uint32_t sizeField = ck.cksize;
      const int64_t ckEnd = static_cast<int64_t>(ck.dwDataOffset) + ck.cksize;
      if (prevWasData) {
        // The chunk after "data" marks the end of the samples: its header starts 8 bytes before
        // its own data offset.
        endOfData = static_cast<int64_t>(ck.dwDataOffset) - 8;
        prevWasData = false;
      }
      if (ckEnd > riffEnd) {
        // A chunk running past the RIFF end ends the walk once both fmt and data were found;
        // before that it is only clamped to the file.
        if (fmtSeen && dataSeen) break;
        if (ckEnd > fileSize) ck.cksize = ClampU32(fileSize - ck.dwDataOffset);
      }
      bool endWalk = false;
      if (ck.ckid == FOURCC_LIST && ck.fccType == kInfo) {
        // Only the first INFO list is read, and only when its body fits kMaxListChunk.
        if (!listSeen && ck.cksize >= 4 && ck.cksize - 4 <= kMaxListChunk) {
          listSeen = true;
          if (int rc = ReadInfoList(h, ck, info->info)) return OpenResultOf(rc);
        }
      } else if (ck.ckid == kDisp) {
        if (ck.cksize >= 4 && ck.cksize - 4 <= kMaxDispChunk) {
          if (int rc = ReadDispItem(h, ck, info->disp)) return OpenResultOf(rc);
        }
      } else if (ck.ckid == kFmt) {
        if (fmtSeen) break;
        if (ck.cksize < 16) return WAVEIO_ERR_ERROR;  // not even the PCM fields
        fmtSeen = true;
        fmtChunkSize = std::min(ck.cksize, kMaxFormatChunk);
        // At least 18 bytes, zero-filled, so cbSize reads as 0 for a 16-byte PCM chunk; the read
        // is bounded by kMaxFormatChunk.
        info->formatBytes.assign(std::max<uint32_t>(fmtChunkSize, 18), 0);
        if (mmioRead(h, info->formatBytes.data(), fmtChunkSize) != fmtChunkSize) return WAVEIO_ERR_FILEERROR;
      } else if (ck.ckid == kData) {
        // A second data chunk after one with a real size ends the walk; after a zero-sized one it
        // replaces it.
        if (dataSeen && dataSizeField != 0) break;
        dataSeen = true;
        dataSizeField = sizeField;
        dataOffset = ck.dwDataOffset;
        info->ckData = ck;
        endOfData = fileSize;
        prevWasData = true;
        if (sizeField == 0 && fileSize - dataOffset >= 8) {
          // A writer that died before it patched the size leaves 0 here with the
          // samples behind it: unless a real chunk header follows, the data runs to
          // the end of the file.
          uint8_t hdr[8];
          // Example: a zero-sized data chunk followed by sample bytes whose first four are not
          // printable ends the walk, leaving endOfData at the end of the file.
          if (mmioRead(h, hdr, 8) == 8 && !PlausibleChunkId(GetU32(hdr))) {
            prevWasData = false;
            endWalk = true;
          }
        }
      } else if (ck.ckid == kFact) {
        if (factSeen) break;
        factSeen = true;
        if (ck.cksize >= 4 && !ReadU32(h, factValue)) return WAVEIO_ERR_FILEERROR;
      }
      if (endWalk) break;
      // A broken chunk after a sized data chunk keeps what was found; before that it fails the
      // parse.
      if (mmioAscend(h, &ck) != MMSYSERR_NOERROR) {
        if (dataSeen && dataSizeField != 0) break;
        return WAVEIO_ERR_FILEERROR;
      }
    }
  } catch (const std::bad_alloc&) {
    return WAVEIO_ERR_NOMEM;
  }
  if (!fmtSeen || !dataSeen) return WAVEIO_ERR_ERROR;
  // The data runs to the next chunk header or the end of the file; the pad byte of an
  // odd "data" chunk is not a sample, though.
  if ((dataSizeField & 1) && endOfData == dataOffset + dataSizeField + 1) --endOfData;

  WAVEFORMATEX* f = info->wfx();
  // cbSize may only claim the bytes the chunk really holds.
  if (f->wFormatTag == WAVE_FORMAT_PCM || fmtChunkSize < 18) f->cbSize = 0;
  else f->cbSize = static_cast<uint16_t>(std::min<uint32_t>(f->cbSize, fmtChunkSize - 18));
  info->formatBytes.resize(18u + f->cbSize);
  f = info->wfx();
  // Every unit conversion divides by these.
  if (f->nChannels == 0 || f->nBlockAlign == 0 || f->nAvgBytesPerSec == 0 || f->nSamplesPerSec == 0)
    return WAVEIO_ERR_ERROR;

  // The data runs to the next chunk header or the end of the file, in whole blocks
  // of the stored alignment; the size field is not trusted.
  int64_t dataBytes = std::max<int64_t>(endOfData - dataOffset, 0);
  // Example: 1001 bytes with a block align of 4 become 1000.
  dataBytes = dataBytes / f->nBlockAlign * f->nBlockAlign;
  if (f->wFormatTag == WAVE_FORMAT_PCM) {
    // For PCM the alignment and byte rate are recomputed from channels and bits, replacing the
    // stored values: 2 channels of 16 bits at 44100 Hz give 4 and 176400.
    const uint32_t align = static_cast<uint32_t>(f->nChannels) * f->wBitsPerSample / 8;
    const uint64_t avg = static_cast<uint64_t>(align) * f->nSamplesPerSec;
    if (align == 0 || align > 0xFFFF || avg > kU32Max) return WAVEIO_ERR_ERROR;
    f->nBlockAlign = static_cast<uint16_t>(align);
    f->nAvgBytesPerSec = static_cast<uint32_t>(avg);
    // Reads must end on whole frames of the corrected alignment too.
    dataBytes = dataBytes / align * align;
  }
  // Caps the data at the largest whole number of blocks a 32-bit size can hold.
  if (dataBytes > kU32Max) dataBytes = kU32Max / f->nBlockAlign * f->nBlockAlign;
  const int64_t samples = SafeBytesToSamples(f, dataBytes);
  // A format whose rates disagree so much that the sample count cannot be turned back
  // into bytes within 32 bits is not usable.
  {
    unsigned __int128 back = static_cast<unsigned __int128>(static_cast<uint64_t>(samples)) * f->nAvgBytesPerSec /
                             f->nSamplesPerSec;
    if (back > static_cast<unsigned __int128>(kU32Max)) return WAVEIO_ERR_ERROR;
  }
  (void)factValue;  // the computed count always wins over a "fact" value

  info->ckRIFF = ckRIFF;
  info->dwFileSize = ClampU32(fileSize);
  info->dwDataOffset = static_cast<uint32_t>(dataOffset);
  info->dwDataBytes = static_cast<uint32_t>(dataBytes);
  info->dwDataSamples = static_cast<uint32_t>(samples);
  info->dwFirstSample = 0;
  info->dwLastSample = info->dwDataSamples;
  info->dwBytesLeft = 0;
  info->dwCurrentSample = 0;
  info->dwSize = static_cast<uint32_t>(sizeof(TWaveIOInfo) + info->formatBytes.size());
  // The parse leaves the file closed; WaveIOOpenData reopens it by name.
  mmioClose(h);
  info->hmmio = nullptr;
  *out = info.release();
  return WAVEIO_ERR_NOERROR;
}

int WaveIOFromFormat(const WAVEFORMATEX* format, PWaveIOInfo* out) {
  if (!out) return WAVEIO_ERR_BADPARAM;
  *out = nullptr;
  // Every later unit conversion divides by these fields.
  if (!format || format->nBlockAlign == 0 || format->nSamplesPerSec == 0 || format->nAvgBytesPerSec == 0)
    return WAVEIO_ERR_BADPARAM;
  try {
    TWaveIOInfoPtr info(new TWaveIOInfo);
    InitInfoList(info->info);
    // format must point at a full 18-byte header (plus cbSize bytes for other tags); a PCM copy
    // then has its cbSize zeroed.
    const size_t size = format->wFormatTag == WAVE_FORMAT_PCM ? 18 : 18u + format->cbSize;
    info->formatBytes.assign(reinterpret_cast<const uint8_t*>(format), reinterpret_cast<const uint8_t*>(format) + size);
    if (format->wFormatTag == WAVE_FORMAT_PCM) info->wfx()->cbSize = 0;
    info->dwFlags = WIOF_OPEN_FILE;
    info->dwSize = static_cast<uint32_t>(sizeof(TWaveIOInfo) + size);
    *out = info.release();
  } catch (const std::bad_alloc&) {
    return WAVEIO_ERR_NOMEM;
  }
  return WAVEIO_ERR_NOERROR;
}

int WaveIOCreate(PWaveIOInfo info, const std::string& fileName) {
  // A descriptor that already holds a handle is refused.
  if (!info || fileName.empty() || info->formatBytes.size() < 18 || info->hmmio) return WAVEIO_ERR_BADPARAM;
  std::string name = fileName;
  WaveIOQualifyName(name);
  HMMIO h = mmioOpen(name, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
  if (!h) return WAVEIO_ERR_FILEERROR;
  // On any failure the handle is closed and the partial file deleted, and the descriptor is left
  // without a handle.
  auto fail = [&] {
    mmioClose(h);
    WaveIODeleteFile(name);
    info->hmmio = nullptr;
    return WAVEIO_ERR_FILEERROR;
  };
  MMCKINFO riff;
  riff.fccType = kWAVE;
  // The RIFF and data sizes start as placeholders; WaveIOPatchHeader and the finish write the real
  // ones.
  if (mmioCreateChunk(h, &riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR) return fail();
  MMCKINFO fmt;
  fmt.ckid = kFmt;
  const size_t fmtSize = FormatChunkSize(info->wfx());
  fmt.cksize = static_cast<uint32_t>(fmtSize);
  if (fmtSize > info->formatBytes.size() || mmioCreateChunk(h, &fmt, 0) != MMSYSERR_NOERROR ||
      mmioWrite(h, info->formatBytes.data(), static_cast<int64_t>(fmtSize)) != static_cast<int64_t>(fmtSize) ||
      mmioAscend(h, &fmt) != MMSYSERR_NOERROR)
    return fail();
  MMCKINFO data;
  data.ckid = kData;
  if (mmioCreateChunk(h, &data, 0) != MMSYSERR_NOERROR) return fail();
  info->hmmio = h;
  info->fileName = name;
  info->ckRIFF = riff;
  info->ckData = data;
  info->dwDataOffset = data.dwDataOffset;
  info->dwDataSamples = ClampU32(SafeBytesToSamples(info->wfx(), info->dwDataBytes));
  info->dwFirstSample = 0;
  info->dwLastSample = info->dwDataSamples;
  info->created = true;
  info->sizeLimitReached = false;
  info->lastErrno = 0;
  info->bytesSincePatch = 0;
  // The header goes to the file at once, so even a writer that dies before its
  // first patch leaves a WAVE file.
  if (WaveIOPatchHeader(info) != WAVEIO_ERR_NOERROR) return fail();
  return WAVEIO_ERR_NOERROR;
}

int WaveIOOpenData(PWaveIOInfo info) {
  if (!info) return WAVEIO_ERR_BADPARAM;
  if (!info->hmmio) {
    MMCKINFO riff;
    // Reopened by name through OpenRiff, which checks again that the file is a WAVE file.
    if (OpenRiff(info->fileName, kWAVE, &info->hmmio, &riff) != WAVEIO_ERR_NOERROR) return WAVEIO_ERR_FILEERROR;
    // From here on it is an existing file: writes go in place.
    info->created = false;
  }
  // Positions the file at the stored current sample, which also sets dwBytesLeft.
  if (WaveIOSeek(info, info->dwCurrentSample) != WAVEIO_ERR_NOERROR) return WAVEIO_ERR_FILEERROR;
  return WAVEIO_ERR_NOERROR;
}

int WaveIOSetBuffer(PWaveIOInfo info, int64_t bytes) {
  if (!info || !info->hmmio || bytes < 0) return WAVEIO_ERR_BADPARAM;
  return mmioSetBuffer(info->hmmio, bytes) == MMSYSERR_NOERROR ? WAVEIO_ERR_NOERROR : WAVEIO_ERR_FILEERROR;
}

int WaveIOSeek(PWaveIOInfo info, int64_t sample) {
  if (!info || info->formatBytes.size() < 18) return WAVEIO_ERR_BADPARAM;
  if (sample < 0) return WAVEIO_ERR_FILEERROR;
  const int64_t range = static_cast<int64_t>(info->dwLastSample) - info->dwFirstSample;
  // Clamped into the range: with 1000 samples a request for 5000 becomes 999; an empty range gives
  // 0.
  sample = range <= 0 ? 0 : std::min(sample, range - 1);
  const int64_t offset = SamplesToBytes(info->wfx(), sample);
  if (info->hmmio) {
    if (mmioSeek(info->hmmio, static_cast<int64_t>(info->dwDataOffset) + offset, SEEK_SET) < 0)
      return WAVEIO_ERR_FILEERROR;
    // Never beyond the data: a rounded-up byte count must not reach the next chunk.
    const int64_t end = std::min<int64_t>(SamplesToBytes(info->wfx(), info->dwLastSample), info->dwDataBytes);
    // The bytes left are counted up to the end of the range, never beyond dwDataBytes.
    info->dwBytesLeft = ClampU32(end - offset);
  }
  // The current sample is recomputed from the byte offset, so it matches where the file pointer
  // really is.
  info->dwCurrentSample = ClampU32(BytesToSamples(info->wfx(), offset) - info->dwFirstSample);
  return WAVEIO_ERR_NOERROR;
}

int64_t WaveIORead(PWaveIOInfo info, void* buffer, int64_t bytes) {
  if (!info || !info->hmmio || bytes < 0 || (bytes > 0 && !buffer)) return -1;
  // -1 means nothing is left, which differs from the 0 returned for a zero-byte request.
  if (info->dwBytesLeft == 0) return -1;
  if (bytes == 0) return 0;
  const int64_t want = std::min<int64_t>(bytes, info->dwBytesLeft);
  const int64_t got = mmioRead(info->hmmio, buffer, want);
  if (got < 0) return -1;
  // A short read means the data ended early: nothing more is left.
  if (got < want) info->dwBytesLeft = 0;
  else info->dwBytesLeft = static_cast<uint32_t>(info->dwBytesLeft - got);
  // The current sample is derived from the bytes still left, counted back from the end of the
  // range.
  info->dwCurrentSample = ClampU32(static_cast<int64_t>(info->dwLastSample) - info->dwFirstSample -
                                   BytesToSamples(info->wfx(), info->dwBytesLeft));
  return got;
}

int64_t WaveIOWrite(PWaveIOInfo info, const void* buffer, int64_t bytes) {
  if (!info || !info->hmmio || bytes < 0 || (bytes > 0 && !buffer)) return -1;
  if (bytes == 0) return 0;
  HMMIO h = info->hmmio;
  const int64_t pos = mmioSeek(h, 0, SEEK_CUR);
  // A position before the data chunk writes nothing.
  if (pos < info->dwDataOffset) return 0;
  // The 32-bit sizes: the data may grow only while the whole file, trailer chunks
  // included, stays below 4 GiB; the write that would cross is cut to whole blocks.
  const int64_t align = std::max<int64_t>(info->wfx()->nBlockAlign, 1);
  const int64_t maxDataEnd =
      info->dwDataOffset + (kMaxWaveFileSize - TrailerSize(info) - info->dwDataOffset) / align * align;
  if (pos + bytes > maxDataEnd) {
    info->sizeLimitReached = true;
    bytes = maxDataEnd - pos;
    // Past the limit already: nothing is written, and sizeLimitReached tells the caller why.
    if (bytes <= 0) return 0;
  }
  const int64_t w = mmioWrite(h, buffer, bytes);
  if (w < bytes) {
    MMIOINFO mi;
    mmioGetInfo(h, &mi);
    // The mmio error code, or EIO without one, is kept for the caller; returning 0 reports that
    // nothing was written.
    info->lastErrno = mi.wErrorRet ? mi.wErrorRet : EIO;
    return 0;
  }
  info->ckData.dwFlags |= MMIO_DIRTY;
  const int64_t offset = pos + w - info->dwDataOffset;
  info->dwCurrentSample = ClampU32(SafeBytesToSamples(info->wfx(), offset));
  // dwDataBytes only grows: a write after a backward seek overwrites without shrinking the data.
  info->dwDataBytes = std::max(info->dwDataBytes, static_cast<uint32_t>(offset));
  if (info->dwCurrentSample > info->dwDataSamples) {
    info->dwDataSamples = info->dwCurrentSample;
    info->dwLastSample = info->dwCurrentSample;
  }
  info->dwBytesLeft = ClampU32(SamplesToBytes(info->wfx(), info->dwLastSample - info->dwCurrentSample));
  info->bytesSincePatch += static_cast<uint64_t>(w);
  const uint64_t interval =
      info->patchIntervalBytes ? info->patchIntervalBytes : 2ull * std::max<uint32_t>(info->wfx()->nAvgBytesPerSec, 1);
  // Only created files are patched while they grow; a failed patch makes the write report 0.
  if (info->created && info->bytesSincePatch >= interval && WaveIOPatchHeader(info) != WAVEIO_ERR_NOERROR) return 0;
  return w;
}

int WaveIOPatchHeader(PWaveIOInfo info) {
  if (!info || !info->hmmio) return WAVEIO_ERR_BADPARAM;
  // A file written in place gets its sizes only at the finish.
  if (!info->created) return WAVEIO_ERR_NOERROR;
  HMMIO h = info->hmmio;
  // The samples first, then the sizes that claim them: the header never runs ahead of
  // the data in the file.
  if (mmioFlush(h) != MMSYSERR_NOERROR) {
    MMIOINFO mi;
    mmioGetInfo(h, &mi);
    info->lastErrno = mi.wErrorRet ? mi.wErrorRet : EIO;
    return WAVEIO_ERR_FILEERROR;
  }
  const int64_t dataEnd = static_cast<int64_t>(info->dwDataOffset) + info->dwDataBytes;
  if (!PatchU32(h, static_cast<int64_t>(info->dwDataOffset) - 4, info->dwDataBytes) ||
      !PatchU32(h, 4, ClampU32(dataEnd - 8))) {
    // errno, or EIO when it is 0, becomes the stored error.
    info->lastErrno = errno ? errno : EIO;
    return WAVEIO_ERR_FILEERROR;
  }
  info->bytesSincePatch = 0;
  return WAVEIO_ERR_NOERROR;
}

int WaveIOFinish(PWaveIOInfo info) {
  if (!info) return WAVEIO_ERR_BADPARAM;
  int rc = WAVEIO_ERR_NOERROR;
  if (info->hmmio) {
    // Only a file something was written to is finished; one that was only read is just closed.
    if (info->ckData.dwFlags & MMIO_DIRTY) {
      rc = FinishWritten(info);
      if (rc != WAVEIO_ERR_NOERROR) {
        MMIOINFO mi;
        if (mmioGetInfo(info->hmmio, &mi) == MMSYSERR_NOERROR && mi.wErrorRet) info->lastErrno = mi.wErrorRet;
        // A failed finish leaves the file cut back to the whole blocks that reached the disk, with
        // matching sizes.
        Salvage(info);
      }
      // The flag is cleared so a later finish does not repeat the work.
      info->ckData.dwFlags &= ~MMIO_DIRTY;
    }
    // A close error is reported only when no earlier error was.
    if (mmioClose(info->hmmio) != MMSYSERR_NOERROR && rc == WAVEIO_ERR_NOERROR) rc = WAVEIO_ERR_FILEERROR;
    info->hmmio = nullptr;
  }
  // The descriptor stays usable for a later WaveIOOpenData; only the stream state is reset.
  info->dwBytesLeft = 0;
  info->dwCurrentSample = 0;
  return rc;
}

int WaveIOFree(PWaveIOInfo info) {
  if (!info) return WAVEIO_ERR_BADPARAM;
  if (info->hmmio) mmioClose(info->hmmio);
  delete info;
  return WAVEIO_ERR_NOERROR;
}

int WaveIOCopyLists(PWaveIOInfo dst, const TWaveIOInfo* src) {
  if (!dst || !src) return WIOERR_BADPARAM;
  try {
    // The DISP items are copied whole; INFO texts become own texts, so dst no longer depends on
    // src's raw body.
    dst->disp = src->disp;
    if (dst->info.items.empty()) InitInfoList(dst->info);
    for (auto& it : dst->info.items) {
      // Every destination item is reset first, so an id without text in src ends up empty.
      it.ownText.clear();
      it.hasOwnText = false;
      for (const auto& s : src->info.items) {
        if (s.fcc != it.fcc) continue;
        std::string t = ItemText(src->info, s);
        if (!t.empty()) {
          it.ownText = t;
          it.hasOwnText = true;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return WIOERR_NOMEM;
  }
  return WIOERR_NOERROR;
}

bool IsWaveFile(const std::string& fileName, uint32_t flags) {
  PWaveIOInfo info = nullptr;
  // A full parse; the descriptor is freed at once.
  if (WaveIOOpen(fileName, kWAVE, flags, &info) != WAVEIO_ERR_NOERROR) return false;
  WaveIOFree(info);
  return true;
}

std::string WaveIOGetInfoText(const TWaveIOInfo* info, FOURCC fcc) {
  if (!info) return {};
  // An id that is not in the list gives an empty text.
  for (const auto& it : info->info.items)
    if (it.fcc == fcc) return ItemText(info->info, it);
  return {};
}

int WaveIOSetInfoText(PWaveIOInfo info, FOURCC fcc, const std::string& text) {
  if (!info) return WIOERR_BADPARAM;
  if (info->info.items.empty()) InitInfoList(info->info);
  TWaveInfoItem* it = FindInfoItem(info->info, fcc);
  // Only ids of the WaveInfoIds table are accepted.
  if (!it) return WIOERR_BADPARAM;
  // The text ends at its first NUL, as it will be stored.
  it->ownText = text.substr(0, text.find('\0'));
  it->hasOwnText = true;
  return WIOERR_NOERROR;
}

int WaveIOAddDisp(PWaveIOInfo info, uint32_t type, const void* data, size_t size) {
  if (!info || (size > 0 && !data)) return WIOERR_BADPARAM;
  try {
    TWaveDispItem d;
    d.dwType = type;
    // The bytes are copied; the caller keeps its own buffer.
    d.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    info->disp.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    return WIOERR_NOMEM;
  }
  return WIOERR_NOERROR;
}

std::string WaveFormatTagName(const WAVEFORMATEX* f) {
  static const struct {
    uint16_t tag;
    const char* name;
  } kTags[] = {
      {0x0000, "Unknown"},
      {0x0001, "PCM"},
      {0x020C, "PCM 32"},
      {0x0002, "Microsoft ADPCM"},
      {0x0003, "Mediavision's ADPCM"},
      {0x0005, "IBM CVSD"},
      {0x0006, "CCITT A-Law"},
      {0x0007, "CCITT mu-Law"},
      {0x0010, "OKI ADPCM"},
      {0x0011, "IMA ADPCM"},
      {0x0011, "DVI ADPCM"},
      {0x0012, "Mediaspace's ADPCM"},
      {0x0013, "Sierra's ADPCM"},
      {0x0014, "CCITT G.723 ADPCM"},
      {0x0015, "Digisound DIGISTD"},
      {0x0016, "Digisound DIGIFIX"},
      {0x0017, "Dialogic OKI ADPCM"},
      {0x0020, "Yamaha ADPCM"},
      {0x0021, "Sonarc"},
      {0x0022, "DSP Group's Truespeech"},
      {0x0023, "Echo SC1"},
      {0x0024, "Audiofile AF36"},
      {0x0025, "Audio Processing Technology"},
      {0x0026, "Audiofile AF10"},
      {0x0030, "Dolby AC2"},
      {0x0209, "Dolby AC2"},
      {0x0031, "GSM 6.10"},
      {0x0033, "Antex ADPCME"},
      {0x0039, "CS IMA ADPCM"},
      {0x0040, "CCITT G.721 ADPCM"},
      {0x0050, "MPEG 1"},
      {0x0055, "MPEG Layer-3"},
      {0x0200, "Creative's ADPCM"},
      {0x1001, "Olivetti's ADPCM"},
      {0x0204, "CDI-C"},
      {0x0205, "CDI-B"},
      {0x0206, "Antex-DVI-OKI ADPCME"},
      {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
  };
  if (!f) return "Unknown";
  for (const auto& t : kTags)
    if (t.tag == f->wFormatTag) return t.name;
  return "Unknown";
}

std::string WaveFormatText(const WAVEFORMATEX* f) {
  if (!f || f->nSamplesPerSec == 0 || f->nChannels == 0) return "Unknown";
  // The Windows profile's "Intl" separators; this system has no such profile, so the
  // documented defaults apply.
  const char* dec = ".";
  const char* list = ",";
  // Bits per sample are derived from the byte rate: 176400 × 8 / 44100 / 2 = 16.
  const int bits = static_cast<int>((static_cast<uint64_t>(f->nAvgBytesPerSec) * 8 / f->nSamplesPerSec) / f->nChannels);
  char buf[128];
  // %.03d pads the remainder to three digits: 44100 Hz reads "44.100 kHz, 16 Bit, Stereo", 8000 Hz
  // "8.000 kHz".
  const int khz = static_cast<int>(f->nSamplesPerSec / 1000), rest = static_cast<int>(f->nSamplesPerSec % 1000);
  if (f->nChannels <= 2)
    std::snprintf(buf, sizeof buf, "%d%s%.03d kHz%s %d Bit%s %s", khz, dec, rest, list, bits, list,
                  f->nChannels == 1 ? "Mono" : "Stereo");
  else
    std::snprintf(buf, sizeof buf, "%d%s%.03d kHz%s %d Bit%s %d Channels", khz, dec, rest, list, bits, list,
                  static_cast<int>(f->nChannels));
  return buf;
}

std::string WaveFormatEncodingText(const WAVEFORMATEX* f) {
  if (!f) return "Unknown";
  platform::TSampleFormat s;
  const platform::TSampleFormatCheck check = platform::ReadSampleFormat(f, s);
  // Formats that are not linear samples fall back to their tag name.
  if (check == platform::sfcNotLinear) return WaveFormatTagName(f);
  if (s.extensible && check != platform::sfcOk) return std::string("extensible, ") + platform::SampleFormatCheckText(check);
  std::string text = s.isFloat ? "IEEE float " : "PCM ";
  // A container wider than its valid bits reads, for example, "PCM 24-bit in 32-bit".
  if (!s.isFloat && s.validBits < s.containerBits)
    text += std::to_string(s.validBits) + "-bit in " + std::to_string(s.containerBits) + "-bit";
  else
    text += std::to_string(s.containerBits) + "-bit";
  if (check != platform::sfcOk) return text + ", " + platform::SampleFormatCheckText(check);
  return s.extensible ? text + ", extensible" : text;
}

std::string WaveFormatLayoutText(const WAVEFORMATEX* f) {
  if (!f || f->nChannels == 0) return "Unknown";
  const int n = f->nChannels;
  platform::TSampleFormat s;
  const platform::TSampleFormatCheck check = platform::ReadSampleFormat(f, s);
  if (check == platform::sfcMaskBelowChannels)
    return std::to_string(n) + " channels, " + platform::SampleFormatCheckText(check);
  if (check == platform::sfcOk && s.channelMask != 0) {
    static const struct {
      uint32_t mask;
      const char* name;
    } kLayouts[] = {{0x4, "mono"},       {0x3, "stereo"},     {0xB, "2.1"},        {0x7, "3.0"},
                    {0x33, "quad"},      {0x603, "quad side"}, {0x107, "4.0"},      {0x37, "5.0"},
                    {0x607, "5.0 side"}, {0x3F, "5.1"},       {0x60F, "5.1 side"}, {0x13F, "6.1"},
                    {0x70F, "6.1 side"}, {0x63F, "7.1"},      {0xFF, "7.1 wide"}};
    uint32_t used = 0;
    std::string names;
    // Collects the speaker positions into one mask and lists their names in order.
    for (uint32_t p : platform::ChannelPositions(s)) {
      used |= p;
      names += (names.empty() ? "" : " ") + std::string(platform::SpeakerName(p));
    }
    std::string name = std::to_string(n) + " channels";
    // A layout name replaces "N channels" only when the positions match a table mask exactly.
    for (const auto& l : kLayouts)
      if (l.mask == used) name = l.name;
    return name + " (" + names + ")";
  }
  if (n == 1) return "mono";
  if (n == 2) return "stereo";
  return std::to_string(n) + " channels, no speaker positions";
}

bool WaveTempFileName(std::string& name) {
  std::string dir = name;
  // An empty name means TMPDIR, or /tmp when it is unset or empty.
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    dir = (t && *t) ? t : "/tmp";
  }
  if (!WaveIOQualifyName(dir)) return false;
  std::error_code ec;
  // A file path yields its parent directory.
  if (!std::filesystem::is_directory(dir, ec)) dir = std::filesystem::path(dir).parent_path().string();
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return false;
  // A free name among w0001.tmp … w0100.tmp, starting at a random one. Unlike the
  // original service an existing file of that name is never deleted: it may be
  // someone else's.
  static thread_local std::mt19937 rng{std::random_device{}()};
  // A random first name spreads callers over the 256 names instead of having each one test from
  // the first.
  const int first = static_cast<int>(rng() % 256);
  for (int i = 0; i < 256; ++i) {
    char leaf[32];
    // The number is printed in hex: a start of 255 at i = 0 gives 256, so "w0100.tmp".
    std::snprintf(leaf, sizeof leaf, "w%04X.tmp", (first + i) % 256 + 1);
    std::string candidate = (std::filesystem::path(dir) / leaf).string();
    if (!WaveIOFileExists(candidate)) {
      name = candidate;
      return true;
    }
  }
  // All 256 names taken: no name is returned.
  return false;
}

// MMIO_PARSE rewrites the name in place into its full form; true when that succeeded.
bool WaveIOQualifyName(std::string& name) { return mmioOpen(name, MMIO_PARSE) != nullptr; }

bool WaveIOFileExists(const std::string& name) {
  std::string n = name;
  // Asks through MMIO_EXIST; a non-null answer means the file exists.
  return mmioOpen(n, MMIO_EXIST) != nullptr;
}

bool WaveIODeleteFile(const std::string& name) {
  std::string n = name;
  // Deletes through MMIO_DELETE; a non-null answer means it succeeded.
  return mmioOpen(n, MMIO_DELETE) != nullptr;
}

}  // namespace kelvara
