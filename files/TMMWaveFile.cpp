/*
 * Drives one TMMWave from the chain's notifications, as a source that fills pulled buffers from
 * the file or, with an Input, as a sink that appends every buffer passing through. NotifyOpened
 * picks OpenSource or OpenSink once per open, NotifyStarted sets fileStarted_, which gates every
 * read and write, and NotifyClosed finishes the file through CloseFileElement. A sink's writes go
 * through WriteBuffer, which only returns a reason; StopSink then closes the file, stores the
 * reason in lastError_ and throws EMMWaveError back to the driver. The user events are routed
 * through SynchronizeInChain, and the class record at the end lets a file registry query files and
 * create the element.
 */
#include "files/TMMWaveFile.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/MMUtils.h"
#include "platform/MMIO.h"

namespace kelvara {

namespace {

// 8-bit PCM samples are unsigned with their midpoint at 128; any other format, or a null one, gets
// 0.
uint8_t SilenceOf(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8 ? 128 : 0;
}

}  // namespace

TMMCustomWaveFile::TMMCustomWaveFile() {
  // The wave reports adoption, creation and discard through this hook; the destructor clears it
  // after Destroy, before the member wave_ is destroyed, so the wave's own teardown could not call
  // back into this element.
  wave_.OnWaveChange = [this] { WaveChanged(); };
}

TMMCustomWaveFile::~TMMCustomWaveFile() {
  Destroy();
  wave_.OnWaveChange = nullptr;
}

bool TMMCustomWaveFile::CanLoad(const std::string& fileName) {
  // The cheap extension test runs first; IsWaveFile then parses the whole chunk list.
  return ExtensionMatches(fileName, FileExtensions()) && IsWaveFile(fileName);
}

bool TMMCustomWaveFile::GetFileInfo(const std::string& fileName, TMMFileInfo& info) {
  PWaveIOInfo p = nullptr;
  if (WaveIOOpen(fileName, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &p) != WAVEIO_ERR_NOERROR)
    return false;
  // The smart pointer frees the descriptor through WaveIOFree on every return from here.
  TWaveIOInfoPtr hold(p);
  const WAVEFORMATEX* f = p->wfx();
  info.fileType = ftWave;
  info.fileSize = p->dwFileSize;
  info.lengthMs = SamplesToMs(f, p->dwDataSamples);
  info.sampleRate = f->nSamplesPerSec;
  info.channels = f->nChannels;
  info.bitsPerSample = f->wBitsPerSample;
  info.formatTag = f->wFormatTag;
  return true;
}

void TMMCustomWaveFile::Fire(const TNotifyEvent& e) {
  if (!e) return;
  // An unassigned handler is skipped without a trip through SynchronizeInChain.
  SynchronizeInChain([&] { e(this); });
}

void TMMCustomWaveFile::WaveChanged() {
  Fire(OnChange);
  try {
    // With FileMustExist off and no format yet (an unnamed or not yet existing sink file), the
    // element keeps the format it has rather than being reset to null. OnChanged fires even when
    // SetWaveFormat throws, so every OnChange is paired with an OnChanged.
    if (wave_.FileMustExist() || wave_.WaveFormat()) SetWaveFormat(wave_.WaveFormat());
  } catch (...) {
    Fire(OnChanged);
    throw;
  }
  Fire(OnChanged);
}

void TMMCustomWaveFile::SetWaveFormat(const WAVEFORMATEX* f) {
  // Recomputed on every format change, so the closing silence of a sink and the fill of a stopped
  // source match the current format.
  silence_ = SilenceOf(f);
  TMMCustomFile::SetWaveFormat(f);
}

int64_t TMMCustomWaveFile::TimeLength() const {
  const WAVEFORMATEX* f = wave_.WaveFormat();
  return f ? SamplesToMs(f, wave_.Descriptor()->dwDataSamples) : 0;
}

int64_t TMMCustomWaveFile::GetPositionMs() const {
  const WAVEFORMATEX* f = wave_.WaveFormat();
  return f ? SamplesToMs(f, wave_.PositionSamples()) : 0;
}

void TMMCustomWaveFile::SetPositionMs(int64_t ms) {
  const WAVEFORMATEX* f = wave_.WaveFormat();
  if (f) wave_.SetPositionSamples(MsToSamples(f, ms));
}

void TMMCustomWaveFile::OpenSource() {
  if (!wave_.HasData()) return;  // nothing to play: the element stays closed
  wave_.OpenFile();
  // The position a source resumes from: NotifyStarted seeks back here on each start.
  openPosition_ = wave_.PositionSamples();
  fileOpened_ = true;
  Fire(OnOpen);
}

void TMMCustomWaveFile::OpenSink() {
  const WAVEFORMATEX* f = Input()->WaveFormat();
  // The element takes the input's format even when it writes nothing; without a format or a file
  // name it only passes buffers on.
  SetWaveFormat(f);
  if (!f || wave_.FileName().empty()) return;  // only passes buffers on
  if (overwriteExisting_ || !wave_.HasData()) {
    // A copy, since FileName() returns a reference into the wave that CreateWaveFile could change.
    const std::string name = wave_.FileName();
    wave_.CreateWaveFile(name, f);
  } else {
    // Writing continues in the existing file at its position; samples of another
    // format would turn it into noise.
    if (!SameWaveFormat(wave_.WaveFormat(), f))
      throw EMMWaveError(msg::UnableToOpenWave, "the file's format differs from the input's: " + wave_.FileName());
    wave_.OpenFile();
  }
  openPosition_ = wave_.PositionSamples();
  fileOpened_ = true;
  Fire(OnOpen);
}

void TMMCustomWaveFile::NotifyOpened() {
  // Both the base Opened() and fileOpened_ must be false; lastError_ is cleared only on such a
  // real open, so a stop reason stays readable until the next one.
  if (!Opened() && !fileOpened_) {
    lastError_.clear();
    if (Input()) OpenSink();
    else OpenSource();
  }
  TMMCustomFile::NotifyOpened();
}

void TMMCustomWaveFile::NotifyStarted() {
  // Set once per start; NotifyStopped clears it, so every restart of a source seeks back to
  // openPosition_ again.
  if (fileOpened_ && !fileStarted_) {
    fileStarted_ = true;
    // A sink keeps appending; a source starts where it was when it was opened.
    if (!Input()) wave_.SetPositionSamples(openPosition_);
  }
  TMMCustomFile::NotifyStarted();
}

void TMMCustomWaveFile::NotifyStopped() {
  // With the flag cleared a source fills pulled buffers with silence and a sink writes nothing.
  fileStarted_ = false;
  TMMCustomFile::NotifyStopped();
}

void TMMCustomWaveFile::CloseFileElement() {
  fileStarted_ = false;
  // CloseFile finishes a written file (sizes and trailer chunks) and returns the wave to its
  // parsed state; OnClose fires only after that.
  wave_.CloseFile();
  fileOpened_ = false;
  Fire(OnClose);
}

void TMMCustomWaveFile::NotifyClosed() {
  if (fileOpened_) {
    // No file ends with an empty "data" chunk: a sink that got nothing writes four
    // bytes of silence.
    PWaveIOInfo d = wave_.Descriptor();
    // Only an open sink with a named file and a data chunk still holding 0 bytes gets the silence.
    if (Input() && wave_.IsOpen() && d && d->dwDataBytes == 0 && !wave_.FileName().empty()) {
      const uint8_t quiet[4] = {silence_, silence_, silence_, silence_};
      wave_.WriteData(quiet, 4);
    }
    CloseFileElement();
  }
  TMMCustomFile::NotifyClosed();
}

void TMMCustomWaveFile::BufferLoad(PWaveHdr h, bool& more) {
  if (Input()) {
    // A sink pulled through: the input fills the buffer, then it is written.
    TMMCustomFile::BufferLoad(h, more);
    // The buffer is written only after the input filled it, and only while started, enabled and
    // opened with bytes in it; a failing write stops the sink by throwing out of the pull.
    if (fileStarted_ && GetEnabled() && fileOpened_ && h->dwBytesRecorded > 0) {
      std::string detail;
      if (const char* reason = WriteBuffer(h, detail)) StopSink(reason, detail);
    }
    return;
  }
  if (fileStarted_ && GetEnabled() && wave_.HasData()) {
    // ReadData answers -1 when nothing is pending; both that and 0 become an empty buffer below.
    const int64_t n = wave_.ReadData(h->lpData, h->dwBufferLength);
    const uint32_t bytes = n > 0 ? static_cast<uint32_t>(n) : 0;
    if (bytes > 0) {
      // More follows while the play range still has bytes pending.
      more = wave_.PendingBytes() > 0;
      ChainBufferHeader* x = Ext(h);
      if (!more && x->loopEnabled) {
        // The loop protocol: N loops play the file N + 1 times; 0 loops for ever.
        if (x->loopCount > 0) --x->loopsLeft;
        // With loopCount 0 the rewind always happens. With loopCount above 0 each end decrements
        // loopsLeft and rewinds until it drops below zero: from 1, the first end leaves 0 and
        // rewinds, the second leaves -1 and ends.
        if (!(x->loopCount != 0 && x->loopsLeft < 0)) {
          wave_.SetPositionSamples(0);
          if (OnLooping) OnLooping(this);
          more = true;
          x->loopedHere = -1;
        }
      }
    }
    h->dwBytesRecorded = bytes;
  } else if (!wave_.HasData()) {
    h->dwBytesRecorded = 0;
  } else {
    // Stopped or disabled with data: silence for ever.
    std::memset(h->lpData, silence_, h->dwBufferLength);
    h->dwBytesRecorded = h->dwBufferLength;
    more = true;
  }
  // The base sees the buffer as filled here, with dwBytesRecorded set.
  TMMCustomFile::BufferLoad(h, more);
}

void TMMCustomWaveFile::BufferReady(PWaveHdr h) {
  const char* reason = nullptr;
  std::string detail;
  if (Input() && fileStarted_ && GetEnabled() && fileOpened_ && h->dwBytesRecorded > 0) reason = WriteBuffer(h, detail);
  // The file is closed before the buffer is passed on unchanged, and the exception follows the
  // base call, so the buffer still travels; StopSink then finds fileOpened_ false and does not
  // close twice.
  if (reason) CloseFileElement();
  TMMCustomFile::BufferReady(h);  // passed on unchanged
  if (reason) StopSink(reason, detail);
}

const char* TMMCustomWaveFile::WriteBuffer(PWaveHdr h, std::string& detail) {
  const uint64_t bytes = h->dwBytesRecorded;
  uint64_t freeBytes = 0;
  // Example: an IOBufferSize of 32768 and a 4096-byte buffer need 32768 + 4096 + 10240 = 47104
  // free bytes.
  const uint64_t need = static_cast<uint64_t>(wave_.IOBufferSize()) + bytes + kWaveFreeSpaceReserve;
  // A failed query counts as too little space; freeBytes then stays 0 in the detail text.
  if (!platform::GetDiskFreeSpace(wave_.FileName(), freeBytes) || freeBytes < need) {
    detail = "free space " + std::to_string(freeBytes) + " < " + std::to_string(need) + " bytes: " + wave_.FileName();
    return msg::WaveDiskFull;
  }
  const int64_t w = wave_.WriteData(h->lpData, static_cast<int64_t>(bytes));
  // Anything short of the whole buffer is a failure, classified below.
  if (w >= static_cast<int64_t>(bytes)) return nullptr;
  PWaveIOInfo d = wave_.Descriptor();
  // The size limit is checked first: WaveIOWrite sets this flag when it cuts a write at the limit.
  if (d && d->sizeLimitReached) {
    detail = "4 GiB size limit: " + wave_.FileName();
    return msg::WaveSizeLimit;
  }
  // A missing errno is reported as EIO in the text; ENOSPC and EDQUOT count as a full disk.
  const int err = d ? d->lastErrno : 0;
  detail = std::string("write: ") + std::strerror(err ? err : EIO) + ": " + wave_.FileName();
  return err == ENOSPC || err == EDQUOT ? msg::WaveDiskFull : msg::WaveWriteFailed;
}

void TMMCustomWaveFile::StopSink(const char* reason, const std::string& detail) {
  if (fileOpened_) CloseFileElement();
  // Stored before the throw, so LastError() holds the reason for the window after the exception
  // has passed.
  lastError_ = reason;
  throw EMMWaveError(reason, detail);
}

const TMMFileClass& TMMWaveFile::Class() {
  // A function-local static, built once on first call; the last entry is the factory that creates
  // a TMMWaveFile for the registry.
  static const TMMFileClass cls{
      "TMMWaveFile",
      &TMMCustomWaveFile::FileTypeOf,
      &TMMCustomWaveFile::CanLoad,
      &TMMCustomWaveFile::GetFileInfo,
      &TMMCustomWaveFile::FileFilter,
      &TMMCustomWaveFile::FileExtensions,
      [] { return std::unique_ptr<TMMCustomFile>(new TMMWaveFile); },
  };
  return cls;
}

}  // namespace kelvara
