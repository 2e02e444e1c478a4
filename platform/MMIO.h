#pragma once
// Buffered multimedia file I/O with the RIFF chunk walk: the small set of mmio*
// services the WAVE layer is written against.
//
// Two effects the WAVE layer relies on:
//   - mmioAscend from a chunk whose record carries MMIO_DIRTY rewrites that chunk's
//     size field with the bytes written since the chunk began, and
//   - an odd-sized chunk gets one pad byte, so every chunk starts at an even offset.
//
// All offset arithmetic is done in 64 bits; the 32-bit fields of MMCKINFO are only
// filled when the value fits, so a hostile size can never wrap a position.
//
// Buffering: one window of the file (the I/O buffer) is cached; reads and writes
// inside it touch no system call. A write failure surfaces when the window is
// written back (at a window change, a flush or the close) and is sticky: the handle
// reports it from then on (mmioGetInfo's wErrorRet holds the errno).
//
// Thread contract: a handle is used by one thread at a time. The hooks may be set
// from any thread.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/MMResult.h"

namespace kelvara::platform {

using FOURCC = uint32_t;

// Four characters as one 32-bit value whose low byte is the first character.
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC FOURCC_MEM = mmioFOURCC('M', 'E', 'M', ' ');

// Chunk record filled by mmioDescend and mmioCreateChunk.
struct MMCKINFO {
  FOURCC ckid = 0;
  uint32_t cksize = 0;
  FOURCC fccType = 0;      // form or list type of "RIFF" and "LIST" chunks
  uint32_t dwDataOffset = 0;  // file offset of the chunk's data (the form type of RIFF/LIST)
  uint32_t dwFlags = 0;
};

// Buffer and error state of an open file (mmioGetInfo).
struct MMIOINFO {
  uint32_t dwFlags = 0;     // the open flags
  int32_t wErrorRet = 0;    // errno of the first failed write-back, 0 when none
  int64_t cchBuffer = 0;    // I/O buffer size
  int64_t lDiskOffset = 0;  // current logical position
};

struct TMMIOFile;
using HMMIO = TMMIOFile*;

// Open flags.
constexpr uint32_t MMIO_READ = 0x00000000;
constexpr uint32_t MMIO_WRITE = 0x00000001;
constexpr uint32_t MMIO_READWRITE = 0x00000002;
constexpr uint32_t MMIO_CREATE = 0x00001000;
constexpr uint32_t MMIO_PARSE = 0x00000100;
constexpr uint32_t MMIO_DELETE = 0x00000200;
constexpr uint32_t MMIO_EXIST = 0x00004000;
constexpr uint32_t MMIO_ALLOCBUF = 0x00010000;
// Chunk flags.
constexpr uint32_t MMIO_FINDCHUNK = 0x0010;
constexpr uint32_t MMIO_FINDRIFF = 0x0020;
constexpr uint32_t MMIO_FINDLIST = 0x0040;
constexpr uint32_t MMIO_CREATERIFF = 0x0020;
constexpr uint32_t MMIO_CREATELIST = 0x0040;
constexpr uint32_t MMIO_DIRTY = 0x10000000;
constexpr uint32_t MMIO_TOUPPER = 0x0010;

// Result codes.
constexpr uint32_t MMIOERR_FILENOTFOUND = 257;
constexpr uint32_t MMIOERR_OUTOFMEMORY = 258;
constexpr uint32_t MMIOERR_CANNOTOPEN = 259;
constexpr uint32_t MMIOERR_CANNOTCLOSE = 260;
constexpr uint32_t MMIOERR_CANNOTREAD = 261;
constexpr uint32_t MMIOERR_CANNOTWRITE = 262;
constexpr uint32_t MMIOERR_CANNOTSEEK = 263;
constexpr uint32_t MMIOERR_CANNOTEXPAND = 264;
constexpr uint32_t MMIOERR_CHUNKNOTFOUND = 265;

// The default I/O buffer of MMIO_ALLOCBUF.
constexpr int64_t MMIO_DEFAULTBUFFER = 8192;
// The largest I/O buffer mmioSetBuffer accepts.
constexpr int64_t MMIO_MAXBUFFER = 64 * 1024 * 1024;

// Returned by the name modes (MMIO_PARSE, MMIO_EXIST, MMIO_DELETE) on success; it is
// not a file and must not be used or closed.
HMMIO MMIONameOk();

// Opens a file. With MMIO_PARSE the name is made absolute in place; MMIO_EXIST tests
// that it names an existing file; MMIO_DELETE deletes it (a
// file only, never a device or a folder): these three open nothing
// and return MMIONameOk() or null. Otherwise returns the handle or null; *error (when
// given) receives an MMIOERR code.
HMMIO mmioOpen(std::string& fileName, uint32_t flags, uint32_t* error = nullptr);
// Writes back the buffer and closes. Returns MMIOERR_CANNOTWRITE when a write-back
// failed at any time (the file is closed all the same).
uint32_t mmioClose(HMMIO h);
// Bytes read (0 at the end of the file) or -1.
int64_t mmioRead(HMMIO h, void* buffer, int64_t count);
// Bytes accepted or -1 once the handle has a write error.
int64_t mmioWrite(HMMIO h, const void* buffer, int64_t count);
// SEEK_SET / SEEK_CUR / SEEK_END; the new position or -1.
int64_t mmioSeek(HMMIO h, int64_t offset, int origin);
// Sets the I/O buffer size (the buffer argument of the Windows call is always
// allocated here). 0 or an MMIOERR code.
uint32_t mmioSetBuffer(HMMIO h, int64_t size);
uint32_t mmioGetInfo(HMMIO h, MMIOINFO* info);
// Writes the buffer back to the file (not a sync to the medium: a process that dies
// after a flush leaves the bytes in the file).
uint32_t mmioFlush(HMMIO h);
// Reads the chunk header at the current position (with MMIO_FINDCHUNK/FINDRIFF/
// FINDLIST: the first chunk of that id/type within parent, or the file). Leaves the
// position at the chunk's data (behind the form type of RIFF/LIST).
uint32_t mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, uint32_t flags);
// Leaves a chunk: patches a dirty chunk's size (and writes its pad byte), then
// positions behind the chunk and its pad byte.
uint32_t mmioAscend(HMMIO h, MMCKINFO* ck);
// Writes a chunk header at the current position (RIFF/LIST with ck->fccType) and
// marks the record dirty.
uint32_t mmioCreateChunk(HMMIO h, MMCKINFO* ck, uint32_t flags);
uint32_t mmioRename(const std::string& from, const std::string& to);
FOURCC mmioStringToFOURCC(const char* s, uint32_t flags);

// --- Linux additions used by the WAVE layer for crash and disk-full safety ---

// The file's length on disk (what reached the file, without the buffer); -1 on error.
int64_t mmioFileLength(HMMIO h);
// Drops the buffer without writing it back (after a write failure).
void mmioDiscardBuffer(HMMIO h);
// Truncates the file to length bytes, bypassing the buffer (which is dropped).
bool mmioTruncate(HMMIO h, int64_t length);
// Writes bytes straight into the file at an offset below its length, bypassing the
// buffer (the cached window is updated when it overlaps). Used to patch headers in
// place, which needs no new disk space.
bool mmioPatch(HMMIO h, int64_t offset, const void* data, int64_t count);
const std::string& mmioFileName(HMMIO h);

// Free bytes available to the caller on the volume of a folder (or of a file's
// folder). False when the query fails. Any thread.
bool GetDiskFreeSpace(const std::string& path, uint64_t& freeBytes);
// Tests replace the query; null restores statvfs.
using TFreeSpaceHook = std::function<bool(const std::string& path, uint64_t& freeBytes)>;
void SetFreeSpaceHook(TFreeSpaceHook hook);

// Tests make write-backs fail: called before every write to a file with the file's
// name, the offset and the byte count; a non-zero result is taken as the errno of a
// failed write (nothing is written). Null removes the hook.
using TWriteFailureHook = std::function<int(const std::string& fileName, int64_t offset, int64_t count)>;
void SetWriteFailureHook(TWriteFailureHook hook);

}  // namespace kelvara::platform
