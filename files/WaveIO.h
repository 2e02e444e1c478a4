#pragma once
// The RIFF/WAVE file layer: the wave file descriptor (TWaveIOInfo) and its free
// operations. Parses a file's chunks into a descriptor, creates new files, streams
// sample bytes in and out, positions by sample and finishes a written file.
//
// This layer never throws: every operation returns a code (WAVEIO_ERR_*), the INFO
// and DISP routines their own small codes (WIOERR_*).
//
// File layout written here:
//   "RIFF" size "WAVE"
//     "fmt "  16 bytes for PCM, 18 + cbSize otherwise
//     "data"  the samples (+ pad byte when odd)
//     "fact"  sample count, non-PCM only             -+
//     "DISP"  one per text/bitmap item                 | appended by WaveIOFinish
//     "LIST" "INFO"  one sub-chunk per non-empty item -+
//
// Robustness promises of the parse: sizes are checked against the file before they
// are used (nothing is read past the end of the file or of a buffer, no allocation
// is larger than the file or a fixed cap), all offset arithmetic is 64-bit, and every
// step of the chunk walk moves forward, so the walk is linear in the chunk count.
//
// Crash safety of a written file: WaveIOWrite patches the "RIFF" and "data" sizes in
// place every PatchIntervalBytes of new data (2 s of audio by default), so a file
// whose writer died is a valid WAVE holding everything up to the last patch.
//
// The 32-bit size limit: a file is never let grow past 4 GiB − 1 including its
// trailer chunks; the write that would cross it is cut to whole blocks and later
// writes return 0 with SizeLimitReached set.
//
// Thread contract: a descriptor is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/MMSystem.h"
#include "platform/MMIO.h"

namespace kelvara {

using platform::FOURCC;
using platform::HMMIO;
using platform::MMCKINFO;

constexpr int WAVEIO_ERR_NOERROR = 0;
constexpr int WAVEIO_ERR_ERROR = 101;
constexpr int WAVEIO_ERR_BADPARAM = 104;
constexpr int WAVEIO_ERR_FILEERROR = 106;
constexpr int WAVEIO_ERR_NOMEM = 107;

// Codes of the INFO and DISP routines.
constexpr int WIOERR_NOERROR = 0;
constexpr int WIOERR_BADPARAM = 2;
constexpr int WIOERR_FILEERROR = 3;
constexpr int WIOERR_NOMEM = 4;

// How a descriptor was opened (only named files are used by this system).
constexpr uint32_t WIOF_OPEN_FILE = 1;
constexpr uint32_t WIOF_OPEN_RESOURCE = 2;
constexpr uint32_t WIOF_OPEN_MEMORY = 4;

// DISP clipboard types that are written back.
constexpr uint32_t CF_TEXT = 1;
constexpr uint32_t CF_DIB = 8;

// Caps on what one chunk may make the parse allocate; larger "LIST"/"DISP" chunks are
// skipped and a longer "fmt " is read up to the largest format a WAVEFORMATEX can
// describe (18 + 65535 bytes).
constexpr uint32_t kMaxListChunk = 16u * 1024 * 1024;
constexpr uint32_t kMaxDispChunk = 16u * 1024 * 1024;
constexpr uint32_t kMaxFormatChunk = 18u + 65535u;
// The largest file this layer writes: every size field must fit 32 bits.
constexpr int64_t kMaxWaveFileSize = 0xFFFFFFFFLL;

struct TWaveDispItem {
  uint32_t dwType = 0;
  std::vector<uint8_t> data;
};

// One known INFO identifier. Its text is either a part of the raw "INFO" body read
// from the file (offset and length) or a text of its own that replaces it.
struct TWaveInfoItem {
  FOURCC fcc = 0;
  const char* name = "";
  int64_t offset = -1;  // into TWaveInfoList::raw, -1 when not in the file
  int64_t length = 0;   // bytes before the NUL (or the end of the sub-chunk)
  bool hasOwnText = false;
  std::string ownText;
};

struct TWaveInfoList {
  std::vector<uint8_t> raw;           // body of the "LIST"/"INFO" chunk, as read
  std::vector<TWaveInfoItem> items;   // one per known identifier, in table order
};

struct TWaveIOInfo {
  uint32_t dwSize = 0;    // bytes of the record including the format
  uint32_t dwFlags = 0;   // WIOF_OPEN_*
  HMMIO hmmio = nullptr;  // the open file, or null
  MMCKINFO ckRIFF{};
  MMCKINFO ckData{};      // dwFlags carries MMIO_DIRTY once bytes were written
  uint32_t dwFileSize = 0;
  uint32_t dwDataBytes = 0;
  uint32_t dwDataOffset = 0;
  uint32_t dwDataSamples = 0;
  uint32_t dwFirstSample = 0;
  uint32_t dwLastSample = 0;
  uint32_t dwBytesLeft = 0;
  uint32_t dwCurrentSample = 0;
  std::string fileName;
  std::vector<TWaveDispItem> disp;
  TWaveInfoList info;
  // Copy of the "fmt " data; at least 18 bytes even when the chunk was shorter.
  std::vector<uint8_t> formatBytes;

  // --- state of this implementation (after the documented fields) ---
  bool created = false;            // opened by WaveIOCreate (not an existing file)
  bool sizeLimitReached = false;   // a write was refused at the 4 GiB limit
  int lastErrno = 0;               // errno of the last failed write, 0 when none
  uint32_t patchIntervalBytes = 0; // 0: 2 s of audio; set before writing
  uint64_t bytesSincePatch = 0;

  WAVEFORMATEX* wfx() { return reinterpret_cast<WAVEFORMATEX*>(formatBytes.data()); }
  const WAVEFORMATEX* wfx() const { return reinterpret_cast<const WAVEFORMATEX*>(formatBytes.data()); }
};
using PWaveIOInfo = TWaveIOInfo*;

// Frees through WaveIOFree.
struct WaveIOInfoDeleter {
  void operator()(TWaveIOInfo* p) const;
};
using TWaveIOInfoPtr = std::unique_ptr<TWaveIOInfo, WaveIOInfoDeleter>;

// Parses a file; on success *out is a new descriptor (closed). On failure *out is
// null and nothing stays allocated or open. Answers WAVEIO_ERR_* codes only: a
// failing read of the INFO or DISP items is 106 (not the INFO/DISP routines' 3), no
// memory for them 107 (not 4).
int WaveIOOpen(const std::string& fileName, FOURCC formType, uint32_t flags, PWaveIOInfo* out);
// A descriptor for a file still to be created.
int WaveIOFromFormat(const WAVEFORMATEX* format, PWaveIOInfo* out);
// Creates the file and leaves it open for writing inside "data". On failure the
// half-made file is deleted.
int WaveIOCreate(PWaveIOInfo info, const std::string& fileName);
// Reopens a parsed file and positions at the current sample.
int WaveIOOpenData(PWaveIOInfo info);
int WaveIOSetBuffer(PWaveIOInfo info, int64_t bytes);
int WaveIOSeek(PWaveIOInfo info, int64_t sample);
// Bytes read, 0 for a read of 0 bytes, -1 when nothing is left or on error.
int64_t WaveIORead(PWaveIOInfo info, void* buffer, int64_t bytes);
// Bytes written; 0 when nothing was written (write failure or the size limit).
int64_t WaveIOWrite(PWaveIOInfo info, const void* buffer, int64_t bytes);
// Patches the sizes of a file being written so that what was written so far is a
// valid file (WaveIOWrite calls it at its interval).
int WaveIOPatchHeader(PWaveIOInfo info);
// Finishes a written file (sizes, trailer chunks) and closes it; also closes a file
// that was only read. When the file cannot be finished normally (disk full, write
// error) it is cut back to the samples that reached it, with valid sizes, and 106 is
// returned.
int WaveIOFinish(PWaveIOInfo info);
// Closes without finishing and frees everything.
int WaveIOFree(PWaveIOInfo info);
int WaveIOCopyLists(PWaveIOInfo dst, const TWaveIOInfo* src);
bool IsWaveFile(const std::string& fileName, uint32_t flags = WIOF_OPEN_FILE);

// INFO and DISP items.
// The text of an INFO item (own text, or the file's), empty when none.
std::string WaveIOGetInfoText(const TWaveIOInfo* info, FOURCC fcc);
int WaveIOSetInfoText(PWaveIOInfo info, FOURCC fcc, const std::string& text);
int WaveIOAddDisp(PWaveIOInfo info, uint32_t type, const void* data, size_t size);
// The INFO identifiers with their display names, in table order.
struct TWaveInfoId {
  FOURCC fcc;
  const char* name;
};
const std::vector<TWaveInfoId>& WaveInfoIds();

std::string WaveFormatTagName(const WAVEFORMATEX* f);
std::string WaveFormatText(const WAVEFORMATEX* f);
// The sample encoding, for the user: "PCM 16-bit", "PCM 24-bit", "IEEE float 32-bit".
// WAVE_FORMAT_EXTENSIBLE (whose 22 extra bytes the parse keeps as they are) adds
// ", extensible", with the valid bits when fewer than the container ("PCM 20-bit in
// 24-bit, extensible"), or says what is wrong with it ("extensible, unknown
// subformat"). Other formats give their tag name (WaveFormatTagName).
std::string WaveFormatEncodingText(const WAVEFORMATEX* f);
// The channel layout: "mono", "stereo", the speaker positions of a channel mask in
// channel order with the layout's common name ("5.1 (FL FR FC LFE BL BR)"), or the
// count when no positions are given ("6 channels, no speaker positions").
std::string WaveFormatLayoutText(const WAVEFORMATEX* f);
// In: a directory or a file name (empty: the system's temporary directory). Out: a
// fresh name "w<n>.tmp" (n in 1 … 256) in that directory.
bool WaveTempFileName(std::string& name);

// Name helpers: qualify in place, test existence, delete.
bool WaveIOQualifyName(std::string& name);
bool WaveIOFileExists(const std::string& name);
bool WaveIODeleteFile(const std::string& name);

}  // namespace kelvara
