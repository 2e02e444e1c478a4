/*
 * Implements the MP3 encoder elements' shared life cycle. NotifyOpened loads the library, checks
 * the format, creates the output and opens the encoder stream. BufferReady feeds pushed PCM to
 * Encode, either directly or through a queue that the encoder thread drains. NotifyStopped flushes
 * the held bytes and deinitialises the stream, and NotifyClosed closes the output and the stream.
 * Encode cuts PCM into fixed chunks, EncodeChunk calls the library, and WriteOutput checks free
 * space and writes, closing the element on failure, after which CutMp3ToWholeFrames trims the
 * file. The queue state is shared under queueLock_ between the pushing thread and the encoder
 * thread.
 */
#include "files/TMMCustomMP3Encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/MMUtils.h"
#include "files/MpegFrame.h"
#include "files/TMMWave.h"

namespace kelvara {

namespace {

// I/O buffer of a bare MPEG output file (the WAVE container uses TMMWave's).
constexpr int64_t kRawIOBuffer = 32768;

// Little-endian 32-bit read; the top byte is cast to uint32_t so that shifting it by 24 stays
// unsigned.
uint32_t LE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Writes v little-endian at offset, e.g. 0x00012345 becomes the bytes 45 23 01 00.
bool PatchLE32(platform::HMMIO h, int64_t offset, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return platform::mmioPatch(h, offset, b, 4);
}

// True only when the seek lands exactly at offset and all n bytes arrive; a short read counts as
// failure.
bool ReadAt(platform::HMMIO h, int64_t offset, void* p, int64_t n) {
  return platform::mmioSeek(h, offset, SEEK_SET) == offset && platform::mmioRead(h, p, n) == n;
}

// Bytes of whole frames in [start, start + length) of the file.
int64_t WholeFrames(platform::HMMIO h, int64_t start, int64_t length) {
  std::vector<uint8_t> block(65536);
  int64_t pos = start;
  const int64_t end = start + length;
  // Reads up to 64 KiB at a time and advances pos by the bytes of whole frames found there. It
  // stops when fewer than 4 bytes remain, a read falls short or no whole frame is found, so a
  // partial last frame is left outside the returned span.
  while (end - pos >= 4) {
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(block.size()), end - pos);
    if (platform::mmioSeek(h, pos, SEEK_SET) != pos) break;
    const int64_t got = platform::mmioRead(h, block.data(), want);
    if (got < 4) break;
    const size_t used = mpegframe::WholeFramesLength(block.data(), static_cast<size_t>(got));
    if (used == 0) break;
    pos += static_cast<int64_t>(used);
  }
  return pos - start;
}

}  // namespace

bool CutMp3ToWholeFrames(const std::string& fileName, TMMFileType type) {
  std::string name = fileName;
  platform::HMMIO h = platform::mmioOpen(name, platform::MMIO_READWRITE);
  if (!h) return false;
  const int64_t size = platform::mmioFileLength(h);
  // For a bare stream the span is the whole file; sizeField stays -1, so no sizes are patched.
  int64_t start = 0, length = size, sizeField = -1;
  bool ok = size >= 0;
  if (ok && type == ftWAV) {
    uint8_t head[12];
    // Without the RIFF header and the WAVE form type the cut is refused.
    ok = ReadAt(h, 0, head, 12) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    int64_t pos = 12;
    while (ok) {
      uint8_t ck[8];
      // Running past the file end without finding "data" fails the whole cut.
      if (pos + 8 > size || !ReadAt(h, pos, ck, 8)) {
        ok = false;
        break;
      }
      const int64_t ckSize = LE32(ck + 4);
      if (std::memcmp(ck, "data", 4) == 0) {
        start = pos + 8;
        // A size field beyond the file end is clamped to the bytes present, e.g. a field of
        // 0xFFFFFFFF with 5000 bytes after start gives 5000.
        length = std::min(ckSize, size - start);
        sizeField = pos + 4;
        break;
      }
      // Chunks are word aligned: an odd size is followed by a pad byte, e.g. size 17 advances 8 +
      // 17 + 1 = 26.
      pos += 8 + ckSize + (ckSize & 1);
    }
    // Chunks behind the data mean the file was finished normally: nothing to cut.
    if (ok && start + length + (length & 1) < size) {
      platform::mmioClose(h);
      return true;
    }
  }
  if (ok) {
    const int64_t whole = WholeFrames(h, start, length);
    // A WAVE chunk must end on an even offset, so an odd frame total gets one zero pad byte after
    // it.
    const int64_t pad = type == ftWAV ? (whole & 1) : 0;
    // When the file already ends at the last whole frame, nothing is truncated or patched.
    if (start + whole + pad != size) {
      ok = platform::mmioTruncate(h, start + whole + pad);
      if (ok && pad) {
        const uint8_t zero = 0;
        ok = platform::mmioPatch(h, start + whole, &zero, 1);
      }
      // The data size is the frame bytes; the RIFF size counts everything after its own 8-byte
      // header, e.g. start 58, whole 1001 and pad 1 give 1060 - 8 = 1052.
      if (ok && sizeField >= 0)
        ok = PatchLE32(h, sizeField, static_cast<uint32_t>(whole)) &&
             PatchLE32(h, 4, static_cast<uint32_t>(start + whole + pad - 8));
    }
  }
  // A failed close makes the result false even when every earlier step succeeded.
  if (platform::mmioClose(h) != platform::MMSYSERR_NOERROR) ok = false;
  return ok;
}

TMMCustomMP3Encoder::TMMCustomMP3Encoder() = default;

TMMCustomMP3Encoder::~TMMCustomMP3Encoder() { CloseOnDestroy(); }

// Any exception from the close is swallowed so the destructor never throws; Destroy runs in every
// case.
void TMMCustomMP3Encoder::CloseOnDestroy() {
  try {
    NotifyClosed();
  } catch (...) {
  }
  Destroy();
}

// Setting the same name is a no-op even while open; only a real change is refused then.
void TMMCustomMP3Encoder::SetFileName(const std::string& v) {
  if (v == fileName_) return;
  if (encOpened_) throw std::runtime_error(msg::ChangeWhileOpen);
  fileName_ = v;
}

void TMMCustomMP3Encoder::SetFileType(TMMFileType v) {
  if (v == fileType_) return;
  if (encOpened_) throw std::runtime_error(msg::ChangeWhileOpen);
  fileType_ = v;
}

void TMMCustomMP3Encoder::CheckInputFormat(const WAVEFORMATEX& in) const {
  // The stream's channel count follows from its mode (mono or not), so a format of
  // more than two channels would be read as stereo: refused.
  if (in.wFormatTag != WAVE_FORMAT_PCM || in.wBitsPerSample != 16 || in.nChannels < 1 || in.nChannels > 2)
    throw std::runtime_error(msg::UnsupportedInputFormat);
}

void TMMCustomMP3Encoder::NotifyOpened() {
  TMMDSPComponent::NotifyOpened();
  // Opens at most once per open cycle, and only with a format and an input; a variant that needs a
  // file name waits until one is set.
  if (!encOpened_ && WaveFormat() && Input() && (!NeedsFileName() || !fileName_.empty())) OpenEncoder();
}

void TMMCustomMP3Encoder::OpenEncoder() {
  // The format is checked before the output file is created, so a refused format leaves no file; a
  // failed stream init deletes the file just created.
  lib_ = BeEncoderLibrary(libraryName_);
  if (!lib_) throw std::runtime_error(LoadErrorText());
  const WAVEFORMATEX in = *WaveFormat();
  CheckInputFormat(in);
  BE_CONFIG config;
  std::memset(&config, 0, sizeof config);
  FillConfig(in, config);
  if (!fileName_.empty()) CreateOutput(in);
  uint32_t samples = 0, size = 0;
  HBE_STREAM h = 0;
  // Zero samples or zero output size also count as failure, since a zero chunk size would keep
  // Encode's chunk loop from advancing.
  if (lib_->beInitStream(&config, &samples, &size, &h) != BE_ERR_SUCCESSFUL || samples == 0 || size == 0) {
    if (h) lib_->beCloseStream(h);
    CloseOutput();
    // The half-made file holds nothing.
    std::string name = fileName_;
    if (!name.empty()) platform::mmioOpen(name, platform::MMIO_DELETE);
    throw std::runtime_error(msg::UnableToInitStream);
  }
  stream_ = h;
  streamOpen_ = true;
  chunkSamples_ = samples;
  // Samples are 16-bit, so 1152 samples give a 2304-byte chunk.
  chunkBytes_ = samples * 2;
  chunk_.assign(chunkBytes_, 0);
  out_.assign(size, 0);
  // Clearing held_ keeps a partial chunk from an earlier open out of this one.
  held_ = 0;
  writeFailed_ = false;
  lastError_.clear();
  encOpened_ = true;
}

void TMMCustomMP3Encoder::CreateOutput(const WAVEFORMATEX& in) {
  std::string name = fileName_;
  platform::mmioOpen(name, platform::MMIO_DELETE);  // any file of that name goes first
  name = fileName_;
  if (fileType_ == ftRAW) {
    // errno is cleared so that a failed open without a system error reports "not a file" rather
    // than a stale reason.
    errno = 0;
    raw_ = platform::mmioOpen(name, platform::MMIO_CREATE | platform::MMIO_WRITE | platform::MMIO_ALLOCBUF);
    // The system's reason and the file go into the detail; the text stays the same.
    if (!raw_)
      throw EMMError(msg::UnableToCreateFile,
                     std::string("create: ") + (errno ? std::strerror(errno) : "not a file") + ": " + fileName_);
    platform::mmioSetBuffer(raw_, kRawIOBuffer);
    return;
  }
  MPEGLAYER3WAVEFORMAT f;
  std::memset(&f, 0, sizeof f);
  FillContainer(in, f);
  wave_ = std::make_unique<TMMWave>();
  try {
    wave_->CreateWaveFile(fileName_, &f.wfx);
  } catch (const std::exception& e) {
    wave_.reset();
    // An element error keeps its own detail; any other exception gets the file name as its detail.
    const auto* element = dynamic_cast<const EMMError*>(&e);
    throw EMMError(msg::UnableToCreateFile, element ? element->Detail() : fileName_);
  }
}

// Whichever output exists is closed; the wave container reports its result through
// LastFinishResult, not through a return value.
bool TMMCustomMP3Encoder::CloseOutput() {
  bool ok = true;
  if (raw_) {
    ok = platform::mmioClose(raw_) == platform::MMSYSERR_NOERROR;
    raw_ = nullptr;
  }
  if (wave_) {
    wave_->CloseFile();
    ok = wave_->LastFinishResult() == WAVEIO_ERR_NOERROR;
    wave_.reset();
  }
  return ok;
}

void TMMCustomMP3Encoder::NotifyStarted() {
  TMMDSPComponent::NotifyStarted();
  // Starts once per open; held_ is cleared so a new run does not encode bytes left over from
  // before.
  if (encOpened_ && !encStarted_) {
    held_ = 0;
    if (EncodesBehind()) StartEncoderThread();
    encStarted_ = true;
  }
}

void TMMCustomMP3Encoder::BufferReady(PWaveHdr h) {
  std::string failure;
  const bool encode = encStarted_ && Input() && (!NeedsFileName() || !fileName_.empty()) && h->dwBytesRecorded > 0;
  const auto* pcm = reinterpret_cast<const uint8_t*>(h->lpData);
  // When encoding behind, a buffer that is not encoded still collects a failure the thread
  // recorded, so that failure surfaces from the next push.
  if (EncodesBehind())
    failure = encode ? QueueBuffer(pcm, h->dwBytesRecorded) : TakeBehindFailure();  // the thread may have closed us
  else if (encode && !Encode(pcm, h->dwBytesRecorded))
    failure = lastError_;
  // The buffer is passed on before any failure is raised, so downstream still receives it.
  PassOn(h);
  if (!failure.empty()) throw std::runtime_error(failure);
}

void TMMCustomMP3Encoder::StartEncoderThread() {
  {
    // The flags are reset before the thread exists, so a run never sees the previous run's
    // failure.
    std::lock_guard<std::mutex> g(queueLock_);
    exitThread_ = behindFailed_ = behindReported_ = encoding_ = false;
    behindFailure_.clear();
  }
  encoderThread_ = std::thread([this] { EncoderThreadLoop(); });
}

std::string TMMCustomMP3Encoder::QueueBuffer(const uint8_t* pcm, uint32_t bytes) {
  std::unique_lock<std::mutex> l(queueLock_);
  // Back-pressure: a push waits while 256 KiB or more are queued. Only the total already queued is
  // checked, so one push can take the queue past the limit.
  queueChanged_.wait(l, [&] { return queuedBytes_ < kEncodeBehindBytes || behindFailed_; });
  if (!behindFailed_) {
    // Blocks come back to spare_ once encoded, so a run allocates only its first few.
    std::vector<uint8_t> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block.assign(pcm, pcm + bytes);
    queued_.push_back(std::move(block));
    queuedBytes_ += bytes;
    l.unlock();
    queueChanged_.notify_all();
    return {};
  }
  // Each failure is returned once; later pushes after it are dropped without an error.
  if (behindReported_) return {};
  behindReported_ = true;
  return behindFailure_;
}

std::string TMMCustomMP3Encoder::TakeBehindFailure() {
  std::lock_guard<std::mutex> g(queueLock_);
  if (!behindFailed_ || behindReported_) return {};
  behindReported_ = true;
  return behindFailure_;
}

void TMMCustomMP3Encoder::EncoderThreadLoop() {
  for (;;) {
    std::vector<uint8_t> block;
    bool drop = false;
    {
      std::unique_lock<std::mutex> l(queueLock_);
      // Exit is honoured only once the queue is empty, so every queued block is handled first.
      queueChanged_.wait(l, [&] { return exitThread_ || !queued_.empty(); });
      if (queued_.empty()) return;
      block = std::move(queued_.front());
      queued_.pop_front();
      queuedBytes_ -= block.size();
      // encoding_ lets StopEncoderThread wait for the block already taken off the queue, not just
      // for an empty queue.
      encoding_ = true;
      drop = behindFailed_;
    }
    std::string failure;
    // A failed run or an element closed by a write failure leaves blocks unencoded.
    if (!drop && encOpened_) {
      try {
        if (!Encode(block.data(), static_cast<uint32_t>(block.size()))) failure = lastError_;
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    {
      std::lock_guard<std::mutex> g(queueLock_);
      encoding_ = false;
      // Only the first failure is kept.
      if (!failure.empty() && !behindFailed_) {
        behindFailed_ = true;
        behindFailure_ = failure;
      }
      // After a failure the rest of the queue is dropped and its byte count reset, which also
      // releases a push waiting on a full queue.
      if (behindFailed_) {
        for (auto& b : queued_) spare_.push_back(std::move(b));
        queued_.clear();
        queuedBytes_ = 0;
      }
      spare_.push_back(std::move(block));
    }
    // Wakes pushes waiting for room and StopEncoderThread waiting for the queue to drain.
    queueChanged_.notify_all();
  }
}

std::string TMMCustomMP3Encoder::StopEncoderThread() {
  // No thread was started when encoding directly, so there is nothing to wait for.
  if (!encoderThread_.joinable()) return {};
  {
    std::unique_lock<std::mutex> l(queueLock_);
    queueChanged_.wait(l, [&] { return queued_.empty() && !encoding_; });
    exitThread_ = true;
  }
  queueChanged_.notify_all();
  encoderThread_.join();
  {
    std::lock_guard<std::mutex> g(queueLock_);
    // Spare blocks are freed; the next run allocates anew.
    spare_.clear();
  }
  return TakeBehindFailure();
}

bool TMMCustomMP3Encoder::Encode(const uint8_t* pcm, uint32_t bytes) {
  uint32_t pos = 0;
  // A partial chunk from earlier pushes is completed first. E.g. with a 2304-byte chunk, 1000
  // bytes held and a 3000-byte push, 1304 bytes fill the chunk; the remaining 1696 are less than a
  // chunk and are held.
  if (held_ > 0) {
    pos = std::min(chunkBytes_ - held_, bytes);
    std::memcpy(chunk_.data() + held_, pcm, pos);
    held_ += pos;
    if (held_ < chunkBytes_) return true;
    // held_ is cleared before encoding, so the chunk buffer is free for the loop below.
    held_ = 0;
    if (!EncodeChunk(chunk_.data(), chunkSamples_)) return false;
  }
  for (; bytes - pos >= chunkBytes_; pos += chunkBytes_) {
    const uint8_t* p = pcm + pos;
    // The samples are read as 16-bit values: an odd address goes through the chunk
    // buffer (empty at this point).
    if (reinterpret_cast<uintptr_t>(p) % alignof(int16_t) != 0) {
      std::memcpy(chunk_.data(), p, chunkBytes_);
      p = chunk_.data();
    }
    if (!EncodeChunk(p, chunkSamples_)) return false;
  }
  // A tail shorter than a chunk is copied to the start of the chunk buffer for the next push.
  if (pos < bytes) {
    std::memcpy(chunk_.data(), pcm + pos, bytes - pos);
    held_ = bytes - pos;
  }
  return true;
}

bool TMMCustomMP3Encoder::EncodeChunk(const uint8_t* pcm, uint32_t samples) {
  uint32_t n = 0;
  // An encoder error throws instead of returning false; only write problems close the element.
  if (lib_->beEncodeChunk(stream_, samples, reinterpret_cast<const int16_t*>(pcm), out_.data(), &n) !=
      BE_ERR_SUCCESSFUL)
    throw std::runtime_error(msg::UnableToEncode);
  return WriteOutput(n);
}

bool TMMCustomMP3Encoder::WriteOutput(uint32_t bytes) {
  // Nothing to write means no disk check and no hand-on.
  if (bytes == 0) return true;
  bool spaceOk = true, written = true;
  if (!fileName_.empty()) {
    uint64_t freeBytes = 0;
    // The bytes plus the 10240-byte reserve must be free, e.g. 417 bytes need 10657.
    const uint64_t need = bytes + kMp3FreeSpaceReserve;
    if (!platform::GetDiskFreeSpace(fileName_, freeBytes) || freeBytes < need) {
      spaceOk = false;
      lastError_ = msg::Mp3DiskFull;
    } else {
      const int64_t w = raw_ ? platform::mmioWrite(raw_, out_.data(), bytes) : wave_->WriteData(out_.data(), bytes);
      if (w < static_cast<int64_t>(bytes)) {
        written = false;
        int err = 0;
        if (raw_) {
          platform::MMIOINFO mi;
          if (platform::mmioGetInfo(raw_, &mi) == platform::MMSYSERR_NOERROR) err = mi.wErrorRet;
        } else if (wave_->Descriptor()) {
          err = wave_->Descriptor()->lastErrno;
        }
        // A full disk or exceeded quota reports Mp3DiskFull; any other error reports
        // Mp3WriteFailed.
        lastError_ = err == ENOSPC || err == EDQUOT ? msg::Mp3DiskFull : msg::Mp3WriteFailed;
      }
    }
  }
  // Encoded bytes are handed on whenever space sufficed, even if the write then fell short.
  if (spaceOk) HandOn(out_.data(), static_cast<uint32_t>(out_.size()), bytes);
  if (spaceOk && written) return true;
  // The element closes itself here; because writeFailed_ is set, CloseEncoder trims the file to
  // whole frames.
  writeFailed_ = true;
  CloseEncoder();
  return false;
}

void TMMCustomMP3Encoder::FlushEncoder() {
  // Only a started encoder flushes; encStarted_ is cleared first, so a second call does nothing.
  if (!encOpened_ || !encStarted_) return;
  encStarted_ = false;
  if (held_ > 0) {
    // The held bytes form a short final chunk, e.g. 1696 bytes give 848 samples.
    const uint32_t samples = held_ / 2;
    held_ = 0;
    if (!EncodeChunk(chunk_.data(), samples)) throw std::runtime_error(lastError_);
  }
  uint32_t n = 0;
  if (lib_->beDeinitStream(stream_, out_.data(), &n) != BE_ERR_SUCCESSFUL)
    throw std::runtime_error(msg::UnableToDeinitStream);
  if (!WriteOutput(n)) throw std::runtime_error(lastError_);
}

void TMMCustomMP3Encoder::NotifyStopped() {
  try {
    // The thread is joined before the flush, so no other thread touches the encoder while the last
    // chunk is encoded.
    const std::string failure = StopEncoderThread();
    if (!failure.empty()) {
      encStarted_ = false;
      throw std::runtime_error(failure);
    }
    FlushEncoder();
  } catch (...) {
    // The base notification runs whether or not the flush throws.
    TMMDSPComponent::NotifyStopped();
    throw;
  }
  TMMDSPComponent::NotifyStopped();
}

void TMMCustomMP3Encoder::CloseEncoder() {
  // encOpened_ is cleared first, so the close runs once and the encoder thread encodes no further
  // blocks.
  if (!encOpened_) return;
  encOpened_ = false;
  encStarted_ = false;
  if (!CloseOutput()) {
    writeFailed_ = true;
    if (lastError_.empty()) lastError_ = msg::Mp3WriteFailed;
  }
  if (streamOpen_) {
    lib_->beCloseStream(stream_);
    streamOpen_ = false;
  }
  // The file is cut to whole frames only after a failed write or a failed finish.
  if (writeFailed_ && !fileName_.empty()) CutMp3ToWholeFrames(fileName_, fileType_);
  AfterClose(*lib_, stream_);
  stream_ = 0;
  held_ = 0;
  // Buffers are released; the next open sizes them again.
  chunk_ = {};
  out_ = {};
}

void TMMCustomMP3Encoder::NotifyClosed() {
  const std::string failure = StopEncoderThread();
  // A thread failure not yet raised becomes LastError unless an earlier reason is already stored.
  if (!failure.empty() && lastError_.empty()) lastError_ = failure;
  if (encOpened_) {
    // A close never raises: the close walk must reach every element. A failure of the
    // flush stays in LastError.
    try {
      FlushEncoder();
    } catch (const std::exception& e) {
      if (lastError_.empty()) lastError_ = e.what();
    }
    CloseEncoder();
  }
  TMMDSPComponent::NotifyClosed();
}

}  // namespace kelvara
