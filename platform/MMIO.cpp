/*
 * Implements a buffered RIFF file API over POSIX descriptors. Each handle is a heap TMMIOFile with
 * one cached window of the file. mmioRead and mmioWrite serve small transfers from that window,
 * while transfers of at least the buffer size go straight to the file after the dirty bytes are
 * written back. The first failed write-back is kept as a sticky error that refuses later writes.
 * The chunk calls (create, descend, ascend) work through the position and the read/write calls,
 * and mmioAscend patches the chunk sizes in afterwards. Test hooks can fake free space and write
 * failures. gNameOk is a sentinel returned by name-only operations and refused by every
 * handle-taking call.
 */
#include "platform/MMIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace kelvara::platform {

// One open file and its cached window:
//
//   file:   ...........[winStart ........ winStart+winLen)..........
//   buf:               [0 ............... winLen) ... capacity
//   dirty:                  [dirtyLo, dirtyHi)   bytes not yet in the file
//
// Bytes of the window beyond winLen are not part of the file.
struct TMMIOFile {
  // -1 only in the gNameOk sentinel; every opened handle owns its descriptor until mmioClose.
  int fd = -1;
  std::string name;
  // The open flags as passed, reported back by mmioGetInfo.
  uint32_t flags = 0;
  // False for a write-only handle: the window is then never filled from the file, and mmioRead
  // fails.
  bool canRead = true;
  // The logical position. It may lie outside the window or past the end of the file.
  int64_t pos = 0;
  // Its size is the buffer capacity; when empty, the handle is unbuffered and every transfer goes
  // straight to the file.
  std::vector<uint8_t> buf;
  int64_t winStart = 0;
  int64_t winLen = 0;
  // dirtyLo and dirtyHi are offsets into buf, not file offsets, and they are equal when nothing is
  // dirty.
  int64_t dirtyLo = 0;
  int64_t dirtyHi = 0;
  int err = 0;  // sticky errno of the first failed write-back
};

namespace {

// dwDataOffset is 32-bit, so a chunk header must start no later than this limit minus 8.
constexpr int64_t kMaxChunkOffset = std::numeric_limits<uint32_t>::max();

std::mutex& HookLock() {
  static std::mutex m;
  return m;
}
TFreeSpaceHook& FreeSpaceHook() {
  static TFreeSpaceHook h;
  return h;
}
TWriteFailureHook& WriteHook() {
  static TWriteFailureHook h;
  return h;
}
// Lets the common path skip the hook mutex when no hook is installed; each flag is set under the
// lock together with its hook.
std::atomic<bool> gWriteHookSet{false};
std::atomic<bool> gFreeSpaceHookSet{false};

// A static sentinel with no descriptor, handed out by the name-only modes of mmioOpen.
TMMIOFile gNameOk;

// Writes every byte at off; false with errno set on failure (what was written before
// the failure stays in the file).
bool WriteAt(TMMIOFile* f, int64_t off, const uint8_t* p, int64_t n) {
  // A test hook is asked first; a nonzero errno from it fakes a failure with nothing written.
  if (gWriteHookSet.load(std::memory_order_acquire)) {
    TWriteFailureHook hook;
    {
      std::lock_guard<std::mutex> g(HookLock());
      // Copied under the lock and called outside it, so the hook runs without the lock held.
      hook = WriteHook();
    }
    if (hook) {
      int e = hook(f->name, off, n);
      if (e != 0) {
        errno = e;
        return false;
      }
    }
  }
  while (n > 0) {
    ssize_t w = ::pwrite(f->fd, p, static_cast<size_t>(n), off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero-byte write is treated as a full disk so that the loop cannot spin forever.
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    off += w;
    n -= w;
  }
  return true;
}

// Reads up to n bytes at off; the count (short at the end of the file) or -1.
int64_t ReadAt(TMMIOFile* f, int64_t off, uint8_t* p, int64_t n) {
  int64_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(f->fd, p + got, static_cast<size_t>(n - got), off + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes returns the short count; -1 only when nothing was read.
      return got > 0 ? got : -1;
    }
    // End of the file.
    if (r == 0) break;
    got += r;
  }
  return got;
}

bool IsDirty(const TMMIOFile* f) { return f->dirtyHi > f->dirtyLo; }

// Writes the dirty bytes of the window back. On failure the window is dropped and
// the handle keeps the error.
bool WriteBack(TMMIOFile* f) {
  // A clean window still reports a sticky error, so a later flush or close shows an earlier
  // failure.
  if (!IsDirty(f)) return f->err == 0;
  bool ok = WriteAt(f, f->winStart + f->dirtyLo, f->buf.data() + f->dirtyLo, f->dirtyHi - f->dirtyLo);
  // The dirty range is cleared whether or not the write succeeded; failed bytes are not retried.
  f->dirtyLo = f->dirtyHi = 0;
  if (!ok) {
    // Falls back to EIO in case the failing call left errno at 0.
    if (f->err == 0) f->err = errno ? errno : EIO;
    // The window is emptied so that bytes which never reached the file are not read back as if
    // they had.
    f->winLen = 0;
    return false;
  }
  return f->err == 0;
}

void DropWindow(TMMIOFile* f) {
  f->winLen = 0;
  f->dirtyLo = f->dirtyHi = 0;
}

// Makes the window start at f->pos, loaded with what the file holds there.
bool LoadWindow(TMMIOFile* f) {
  // The old window must reach the file before winStart moves. The new window is loaded even when
  // that fails, and the failure is returned.
  bool ok = WriteBack(f);
  f->winStart = f->pos;
  f->winLen = 0;
  // A write-only handle starts with an empty window that only writes fill.
  if (f->canRead) {
    int64_t got = ReadAt(f, f->pos, f->buf.data(), static_cast<int64_t>(f->buf.size()));
    // A read error leaves the window empty, as at the end of the file.
    f->winLen = got > 0 ? got : 0;
  }
  return ok;
}

bool InWindow(const TMMIOFile* f, int64_t p) { return p >= f->winStart && p < f->winStart + f->winLen; }

int64_t LogicalLength(TMMIOFile* f) {
  struct stat st {};
  int64_t len = 0;
  if (::fstat(f->fd, &st) == 0) len = st.st_size;
  // The window may reach past the file's end before write-back. A 100-byte file with 30 bytes
  // written in a window at 90 gives 120.
  if (f->winLen > 0) len = std::max(len, f->winStart + f->winLen);
  return len;
}

void IgnoreFileSizeSignal() {
  // A process over its file-size limit is killed by SIGXFSZ unless it ignores the
  // signal; ignored, the write fails with EFBIG and the recording is finished
  // cleanly instead. Only a default disposition is changed.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction sa {};
      sa.sa_handler = SIG_IGN;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGXFSZ, &sa, nullptr);
    }
  });
}

bool ReadU32(HMMIO h, uint32_t& v) {
  uint8_t b[4];
  if (mmioRead(h, b, 4) != 4) return false;
  v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
      (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool WriteU32(HMMIO h, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return mmioWrite(h, b, 4) == 4;
}

// Reads one chunk header at the current position. The position is left at the
// chunk's data (behind the form type of RIFF/LIST) on success and unchanged on
// failure.
bool ReadHeader(HMMIO h, MMCKINFO* ck) {
  // Kept so that any failure leaves the position where it was.
  int64_t start = h->pos;
  MMCKINFO c;
  // Keeps start+8 within 32 bits so that dwDataOffset can hold it.
  if (start + 8 > kMaxChunkOffset || !ReadU32(h, c.ckid) || !ReadU32(h, c.cksize)) {
    h->pos = start;
    return false;
  }
  c.dwDataOffset = static_cast<uint32_t>(start + 8);
  // dwDataOffset stays at start+8, so for RIFF and LIST the form type counts as chunk data, while
  // the position moves past it.
  if (c.ckid == FOURCC_RIFF || c.ckid == FOURCC_LIST) {
    if (!ReadU32(h, c.fccType)) {
      h->pos = start;
      return false;
    }
  }
  *ck = c;
  return true;
}

int64_t ChunkEnd(const MMCKINFO& ck) {
  // Adds the pad byte of an odd size: offset 12 with size 5 ends at 18.
  return static_cast<int64_t>(ck.dwDataOffset) + ck.cksize + (ck.cksize & 1);
}

}  // namespace

HMMIO MMIONameOk() { return &gNameOk; }

HMMIO mmioOpen(std::string& fileName, uint32_t flags, uint32_t* error) {
  auto fail = [&](uint32_t code) -> HMMIO {
    if (error) *error = code;
    return nullptr;
  };
  if (error) *error = MMSYSERR_NOERROR;
  // Only resolves the name to an absolute, normalised path written back into fileName, with no
  // file opened: "a/../b.wav" from /tmp becomes "/tmp/b.wav".
  if (flags & MMIO_PARSE) {
    if (fileName.empty()) return fail(MMIOERR_FILENOTFOUND);
    std::error_code ec;
    auto p = std::filesystem::absolute(fileName, ec);
    if (ec) return fail(MMIOERR_FILENOTFOUND);
    fileName = p.lexically_normal().string();
    return MMIONameOk();
  }
  // A folder counts as not found.
  if (flags & MMIO_EXIST) {
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fail(MMIOERR_FILENOTFOUND);
    return MMIONameOk();
  }
  if (flags & MMIO_DELETE) {
    // Only files are deleted: a device or folder given as a target (/dev/full) stays.
    struct stat st {};
    // lstat so that a symbolic link is itself removed rather than the file it points to.
    if (fileName.empty() || ::lstat(fileName.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      return fail(MMIOERR_FILENOTFOUND);
    if (::unlink(fileName.c_str()) != 0) return fail(MMIOERR_FILENOTFOUND);
    return MMIONameOk();
  }
  if (fileName.empty()) return fail(MMIOERR_FILENOTFOUND);

  // O_CLOEXEC keeps the descriptor out of child processes.
  int oflags = O_CLOEXEC;
  bool writing = true;
  bool canRead = true;
  if (flags & MMIO_READWRITE) {
    oflags |= O_RDWR;
  } else if (flags & MMIO_WRITE) {
    oflags |= O_WRONLY;
    canRead = false;
  } else {
    oflags |= O_RDONLY;
    writing = false;
  }
  if (flags & MMIO_CREATE) {
    oflags |= O_CREAT | O_TRUNC;
    writing = true;
    // MMIO_CREATE without an access flag opens read-write; with any create the file is truncated.
    if (!(flags & (MMIO_READWRITE | MMIO_WRITE))) oflags = (oflags & ~O_RDONLY) | O_RDWR;
  }
  if (writing) IgnoreFileSizeSignal();
  // Non-blocking open: a pipe named as a file must not hang the caller. Pipes, sockets
  // and folders are refused; a character device (/dev/full, /dev/null) stays
  // non-blocking, so a read that would wait fails instead.
  int fd;
  do {
    fd = ::open(fileName.c_str(), oflags | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  // Only a missing file maps to MMIOERR_FILENOTFOUND; permission and other errors give
  // MMIOERR_CANNOTOPEN.
  if (fd < 0) return fail(errno == ENOENT ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    ::close(fd);
    return fail(MMIOERR_CANNOTOPEN);
  }
  // Regular files go back to blocking mode so that reads and writes run to completion.
  if (S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The nothrow new turns an allocation failure into an error code instead of an exception.
  auto* f = new (std::nothrow) TMMIOFile;
  if (!f) {
    ::close(fd);
    return fail(MMIOERR_OUTOFMEMORY);
  }
  f->fd = fd;
  f->name = fileName;
  f->flags = flags;
  f->canRead = canRead;
  // Without MMIO_ALLOCBUF the handle stays unbuffered until mmioSetBuffer gives it a buffer.
  if (flags & MMIO_ALLOCBUF) {
    try {
      f->buf.resize(MMIO_DEFAULTBUFFER);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      delete f;
      return fail(MMIOERR_OUTOFMEMORY);
    }
  }
  return f;
}

uint32_t mmioClose(HMMIO h) {
  // The sentinel owns nothing and cannot be closed.
  if (!h || h == &gNameOk) return MMIOERR_CANNOTCLOSE;
  // The descriptor is closed and the handle freed even when write-back fails; the return value
  // then tells the caller data was lost.
  bool ok = WriteBack(h);
  ::close(h->fd);
  delete h;
  return ok ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

int64_t mmioRead(HMMIO h, void* buffer, int64_t count) {
  if (!h || h == &gNameOk || count < 0 || (count > 0 && !buffer)) return -1;
  if (!h->canRead) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t cap = static_cast<int64_t>(h->buf.size());
  // A read of at least the buffer size bypasses the window, which stays loaded and correct once
  // its dirty bytes are in the file.
  if (cap == 0 || count >= cap) {
    // Large reads go straight to the file; the window is written back first so the
    // file holds the latest bytes.
    WriteBack(h);
    int64_t got = ReadAt(h, h->pos, out, count);
    if (got < 0) return -1;
    h->pos += got;
    return got;
  }
  int64_t done = 0;
  while (done < count) {
    if (!InWindow(h, h->pos)) {
      LoadWindow(h);
      // After a reload, a position still outside the window means the end of the file or a read
      // error, so the count comes back short.
      if (!InWindow(h, h->pos)) break;  // end of the file
    }
    int64_t off = h->pos - h->winStart;
    // With a 4096-byte window at 0, pos 4000 and count 200, this copies 96 bytes and the next
    // round reloads at 4096.
    int64_t n = std::min(count - done, h->winLen - off);
    std::memcpy(out + done, h->buf.data() + off, static_cast<size_t>(n));
    done += n;
    h->pos += n;
  }
  return done;
}

int64_t mmioWrite(HMMIO h, const void* buffer, int64_t count) {
  if (!h || h == &gNameOk || count < 0 || (count > 0 && !buffer)) return -1;
  // After a failed write-back, every write is refused until the handle is closed.
  if (h->err != 0) return -1;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const int64_t cap = static_cast<int64_t>(h->buf.size());
  if (cap == 0 || count >= cap) {
    if (!WriteBack(h)) return -1;
    // Emptied so that the window cannot keep old copies of the range written directly.
    DropWindow(h);
    if (!WriteAt(h, h->pos, in, count)) {
      h->err = errno ? errno : EIO;
      return -1;
    }
    h->pos += count;
    return count;
  }
  int64_t done = 0;
  while (done < count) {
    // Writable: from the window start up to the end of its valid bytes (no gaps),
    // within the buffer's capacity.
    bool fits = h->pos >= h->winStart && h->pos <= h->winStart + h->winLen && h->pos < h->winStart + cap;
    if (!fits) {
      if (!LoadWindow(h)) return -1;
    }
    int64_t off = h->pos - h->winStart;
    // Bounded by capacity rather than winLen, so a write may extend the window.
    int64_t n = std::min(count - done, cap - off);
    std::memcpy(h->buf.data() + off, in + done, static_cast<size_t>(n));
    // Merged into one span; the bytes between two dirty ranges are valid window bytes and are
    // written back unchanged.
    if (IsDirty(h)) {
      h->dirtyLo = std::min(h->dirtyLo, off);
      h->dirtyHi = std::max(h->dirtyHi, off + n);
    } else {
      h->dirtyLo = off;
      h->dirtyHi = off + n;
    }
    h->winLen = std::max(h->winLen, off + n);
    done += n;
    h->pos += n;
  }
  return done;
}

int64_t mmioSeek(HMMIO h, int64_t offset, int origin) {
  if (!h || h == &gNameOk) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = h->pos; break;
    // Counts window bytes not yet written to the file.
    case SEEK_END: base = LogicalLength(h); break;
    default: return -1;
  }
  // Rejects overflow and negative results; a position past the end of the file is allowed.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) return -1;
  h->pos = base + offset;
  return h->pos;
}

uint32_t mmioSetBuffer(HMMIO h, int64_t size) {
  if (!h || h == &gNameOk || size < 0) return MMIOERR_CANNOTWRITE;
  if (size > MMIO_MAXBUFFER) return MMIOERR_OUTOFMEMORY;
  // A size of 0 makes the handle unbuffered.
  bool ok = WriteBack(h);
  DropWindow(h);
  try {
    std::vector<uint8_t> nb(static_cast<size_t>(size));
    h->buf.swap(nb);
  } catch (const std::bad_alloc&) {
    // The old buffer is kept, but its window has already been dropped above.
    return MMIOERR_OUTOFMEMORY;
  }
  return ok ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

uint32_t mmioGetInfo(HMMIO h, MMIOINFO* info) {
  if (!h || h == &gNameOk || !info) return MMIOERR_CANNOTREAD;
  info->dwFlags = h->flags;
  // The sticky errno of the first failed write-back, 0 when none.
  info->wErrorRet = h->err;
  info->cchBuffer = static_cast<int64_t>(h->buf.size());
  info->lDiskOffset = h->pos;
  return MMSYSERR_NOERROR;
}

uint32_t mmioFlush(HMMIO h) {
  if (!h || h == &gNameOk) return MMIOERR_CANNOTWRITE;
  return WriteBack(h) ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

uint32_t mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, uint32_t flags) {
  if (!h || h == &gNameOk || !ck) return MMIOERR_CHUNKNOTFOUND;
  const uint32_t find = flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST);
  // Without a find flag, just reads the header at the current position.
  if (!find) return ReadHeader(h, ck) ? MMSYSERR_NOERROR : MMIOERR_CHUNKNOTFOUND;
  const int64_t start = h->pos;
  // A parent bounds the search by the end of its data; without one the search ends when a header
  // can no longer be read.
  const int64_t limit = parent ? static_cast<int64_t>(parent->dwDataOffset) + parent->cksize
                               : std::numeric_limits<int64_t>::max();
  // Every step moves at least 8 bytes forward, so the search ends.
  while (h->pos + 8 <= limit) {
    MMCKINFO c;
    if (!ReadHeader(h, &c)) break;
    bool hit = false;
    if (flags & MMIO_FINDCHUNK) hit = c.ckid == ck->ckid;
    // When several find flags are given, the last one tested decides the match.
    if (flags & MMIO_FINDRIFF) hit = c.ckid == FOURCC_RIFF && c.fccType == ck->fccType;
    if (flags & MMIO_FINDLIST) hit = c.ckid == FOURCC_LIST && c.fccType == ck->fccType;
    if (hit) {
      *ck = c;
      return MMSYSERR_NOERROR;
    }
    // Skips the chunk's data and its pad byte.
    h->pos = ChunkEnd(c);
  }
  // Not found restores the starting position.
  h->pos = start;
  return MMIOERR_CHUNKNOTFOUND;
}

uint32_t mmioAscend(HMMIO h, MMCKINFO* ck) {
  if (!h || h == &gNameOk || !ck) return MMIOERR_CANNOTSEEK;
  // Set by mmioCreateChunk. The size is taken from the current position, so the caller must stand
  // at the end of the chunk's data. A RIFF chunk created at 0 with 100 data bytes after its form
  // type ends at 112, which gives size 104.
  if (ck->dwFlags & MMIO_DIRTY) {
    const int64_t end = h->pos;
    const int64_t size = end - static_cast<int64_t>(ck->dwDataOffset);
    if (size < 0 || size > std::numeric_limits<uint32_t>::max() || ck->dwDataOffset < 4) return MMIOERR_CANNOTWRITE;
    // The size field sits in the 4 bytes just before the data.
    h->pos = ck->dwDataOffset - 4;
    if (!WriteU32(h, static_cast<uint32_t>(size))) return MMIOERR_CANNOTWRITE;
    ck->cksize = static_cast<uint32_t>(size);
    if (size & 1) {
      h->pos = end;
      const uint8_t pad = 0;
      if (mmioWrite(h, &pad, 1) != 1) return MMIOERR_CANNOTWRITE;
    }
    ck->dwFlags &= ~MMIO_DIRTY;
  }
  // A chunk that is not dirty keeps its size, and the position jumps to its end past any pad byte.
  h->pos = ChunkEnd(*ck);
  return MMSYSERR_NOERROR;
}

uint32_t mmioCreateChunk(HMMIO h, MMCKINFO* ck, uint32_t flags) {
  if (!h || h == &gNameOk || !ck) return MMIOERR_CANNOTWRITE;
  if (flags & MMIO_CREATERIFF) ck->ckid = FOURCC_RIFF;
  if (flags & MMIO_CREATELIST) ck->ckid = FOURCC_LIST;
  const int64_t start = h->pos;
  if (start + 8 > kMaxChunkOffset) return MMIOERR_CANNOTEXPAND;
  // The caller's cksize is written as given; mmioAscend replaces it once the data is written.
  if (!WriteU32(h, ck->ckid) || !WriteU32(h, ck->cksize)) return MMIOERR_CANNOTWRITE;
  if (ck->ckid == FOURCC_RIFF || ck->ckid == FOURCC_LIST) {
    if (!WriteU32(h, ck->fccType)) return MMIOERR_CANNOTWRITE;
  }
  ck->dwDataOffset = static_cast<uint32_t>(start + 8);
  ck->dwFlags = MMIO_DIRTY;
  return MMSYSERR_NOERROR;
}

uint32_t mmioRename(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return MMIOERR_FILENOTFOUND;
  return std::rename(from.c_str(), to.c_str()) == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

FOURCC mmioStringToFOURCC(const char* s, uint32_t flags) {
  char c[4] = {' ', ' ', ' ', ' '};
  // A short or null string is padded with spaces; characters beyond the fourth are ignored.
  for (int i = 0; i < 4 && s && s[i]; ++i) {
    c[i] = s[i];
    if ((flags & MMIO_TOUPPER) && c[i] >= 'a' && c[i] <= 'z') c[i] = static_cast<char>(c[i] - 'a' + 'A');
  }
  return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

int64_t mmioFileLength(HMMIO h) {
  if (!h || h == &gNameOk) return -1;
  struct stat st {};
  // The size on disk only, without the unwritten window bytes that SEEK_END counts.
  if (::fstat(h->fd, &st) != 0) return -1;
  return st.st_size;
}

void mmioDiscardBuffer(HMMIO h) {
  if (!h || h == &gNameOk) return;
  // Dirty bytes are thrown away, not written.
  DropWindow(h);
}

bool mmioTruncate(HMMIO h, int64_t length) {
  if (!h || h == &gNameOk || length < 0) return false;
  // Writes back only when there is no sticky error. The window is dropped in every case, so it
  // cannot hold bytes beyond the new length.
  if (h->err == 0) WriteBack(h);
  DropWindow(h);
  int r;
  do {
    r = ::ftruncate(h->fd, length);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool mmioPatch(HMMIO h, int64_t offset, const void* data, int64_t count) {
  if (!h || h == &gNameOk || offset < 0 || count < 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  // Goes straight to the file, whatever the window holds and even with a sticky error set.
  if (!WriteAt(h, offset, p, count)) return false;
  // Keep the cached window in step so a later write-back does not undo the patch.
  int64_t lo = std::max(offset, h->winStart);
  int64_t hi = std::min(offset + count, h->winStart + h->winLen);
  if (lo < hi) std::memcpy(h->buf.data() + (lo - h->winStart), p + (lo - offset), static_cast<size_t>(hi - lo));
  return true;
}

const std::string& mmioFileName(HMMIO h) {
  static const std::string empty;
  return (!h || h == &gNameOk) ? empty : h->name;
}

bool GetDiskFreeSpace(const std::string& path, uint64_t& freeBytes) {
  // A sink asks before every buffer: without a test hook no lock and no copy.
  if (gFreeSpaceHookSet.load(std::memory_order_acquire)) {
    TFreeSpaceHook hook;
    {
      std::lock_guard<std::mutex> g(HookLock());
      hook = FreeSpaceHook();
    }
    if (hook) return hook(path, freeBytes);
  }
  // The path may name a file that does not exist yet, so its parent folder is asked instead.
  std::filesystem::path dir(path.empty() ? std::string(".") : path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    dir = dir.parent_path();
    if (dir.empty()) dir = std::filesystem::path(".");
  }
  struct statvfs vs {};
  if (::statvfs(dir.c_str(), &vs) != 0) return false;
  // Blocks available to unprivileged users, times the fragment size.
  freeBytes = static_cast<uint64_t>(vs.f_bavail) * static_cast<uint64_t>(vs.f_frsize);
  return true;
}

void SetFreeSpaceHook(TFreeSpaceHook hook) {
  std::lock_guard<std::mutex> g(HookLock());
  // The flag and the hook change under the same lock that readers take after seeing the flag, so a
  // reader never gets a half-stored hook.
  gFreeSpaceHookSet.store(static_cast<bool>(hook), std::memory_order_release);
  FreeSpaceHook() = std::move(hook);
}

void SetWriteFailureHook(TWriteFailureHook hook) {
  std::lock_guard<std::mutex> g(HookLock());
  gWriteHookSet.store(static_cast<bool>(hook), std::memory_order_release);
  WriteHook() = std::move(hook);
}

}  // namespace kelvara::platform
