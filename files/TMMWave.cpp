/*
 * Reads and writes a WAVE file through the WaveIO layer, holding its descriptor in info_. The
 * readable range is a list of sections (start sample, length), one spanning the first to the last
 * sample after Adopt. Reading walks the sections with three byte counters: total_ for the range,
 * pending_ for what is not yet read, and sectionLeft_ for the current section; position_ in
 * samples follows from them. SetFileName parses and adopts a file, OpenFile opens its data and
 * seeks to the stored position, and CloseFile ends it. SaveToFile copies the range to a temporary
 * file and renames it over the destination.
 */
#include "files/TMMWave.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/MMUtils.h"
#include "platform/Dispatcher.h"
#include "platform/MMIO.h"

namespace kelvara {

namespace {

constexpr FOURCC kWAVE = platform::mmioFOURCC('W', 'A', 'V', 'E');
constexpr int kMinIOBuffer = 8192;

// Returns -1 when the size cannot be read.
int64_t FileSizeOnDisk(const std::string& name) {
  std::error_code ec;
  auto s = std::filesystem::file_size(name, ec);
  return ec ? -1 : static_cast<int64_t>(s);
}

uint8_t SilenceByteOf(const WAVEFORMATEX* f) {
  // 8-bit PCM is unsigned, so its silence is 128; every other format uses 0.
  return f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8 ? 128 : 0;
}

}  // namespace

TMMWave::TMMWave() = default;

TMMWave::~TMMWave() {
  if (info_) {
    // An open descriptor is finished before it is freed.
    if (open_) WaveIOFinish(info_);
    WaveIOFree(info_);
  }
}

void TMMWave::Assign(const TMMWave& other) {
  if (&other == this) return;
  fileMustExist_ = other.fileMustExist_;
  timeFormat_ = other.timeFormat_;
  ioBufferSize_ = other.ioBufferSize_;
  // The settings are copied first so the new name is parsed with them; SetFileName may raise.
  SetFileName(other.fileName_);
}

void TMMWave::SetIOBufferSize(int v) {
  // Sizes below 8192 are raised to it, so 4096 becomes 8192. The size is kept even when applying
  // it to an open file fails.
  v = std::max(v, kMinIOBuffer);
  ioBufferSize_ = v;
  if (open_ && info_ && WaveIOSetBuffer(info_, v) != WAVEIO_ERR_NOERROR) throw EMMWaveError(msg::UnableToSetupIOBuffer);
}

uint16_t TMMWave::BitLength() const { return info_ ? info_->wfx()->wBitsPerSample : 0; }

TMMMode TMMWave::Mode() const {
  if (!info_) return mMono;
  // Zero or one channel counts as mono, and more than two as multichannel.
  return info_->wfx()->nChannels <= 1 ? mMono : info_->wfx()->nChannels == 2 ? mStereo : mMultiChannel;
}

uint16_t TMMWave::FormatTag() const { return info_ ? info_->wfx()->wFormatTag : 0; }

std::string TMMWave::FormatString() const { return info_ ? WaveFormatTagName(info_->wfx()) : "Unknown"; }

uint32_t TMMWave::SampleRate() const { return info_ ? info_->wfx()->nSamplesPerSec : 11025; }

int64_t TMMWave::FileSize() const { return info_ ? info_->dwFileSize : 0; }

// The size is given in the current time format, like Position.
int64_t TMMWave::DataSize() const { return info_ ? FromSamples(info_->dwDataSamples) : 0; }

int64_t TMMWave::ToSamples(int64_t p) const {
  const WAVEFORMATEX* f = WaveFormat();
  switch (timeFormat_) {
    case tfMillisecond: return MsToSamples(f, p);
    case tfByte: return BytesToSamples(f, p);
    case tfSample: break;
  }
  return p;
}

int64_t TMMWave::FromSamples(int64_t s) const {
  const WAVEFORMATEX* f = WaveFormat();
  switch (timeFormat_) {
    case tfMillisecond: return SamplesToMs(f, s);
    case tfByte: return SamplesToBytes(f, s);
    case tfSample: break;
  }
  return s;
}

void TMMWave::Changed() {
  if (OnWaveChange) OnWaveChange();
}

void TMMWave::Adopt(PWaveIOInfo info) {
  Discard();
  info_ = info;
  startSample_ = info->dwFirstSample;
  endSample_ = info->dwLastSample;
  // One section runs from the first to the last sample, and reading starts over at 0.
  sections_ = {Section{startSample_, static_cast<int64_t>(endSample_) - startSample_}};
  position_ = 0;
}

void TMMWave::Discard() {
  if (info_) {
    if (open_) WaveIOFinish(info_);
    WaveIOFree(info_);
    info_ = nullptr;
  }
  open_ = false;
  startSample_ = endSample_ = 0;
  sections_.clear();
  section_ = 0;
  position_ = total_ = pending_ = sectionLeft_ = 0;
}

void TMMWave::SetFileName(const std::string& name) {
  if (name.empty()) {
    // Clearing a name that is already clear does nothing and raises no change.
    if (!info_ && fileName_.empty()) return;
    Discard();
    fileName_.clear();
    Changed();
    return;
  }
  std::string full = name;
  WaveIOQualifyName(full);
  const bool exists = WaveIOFileExists(full);
  // If the name is the same, the file is still there with the size recorded at parse, and it is
  // either loaded or allowed to be missing, nothing is read again and no change is raised.
  if (full == fileName_ && exists && FileSizeOnDisk(full) == FileSize() && (info_ || !fileMustExist_)) return;
  if (exists) {
    PWaveIOInfo parsed = nullptr;
    if (WaveIOOpen(full, kWAVE, WIOF_OPEN_FILE, &parsed) == WAVEIO_ERR_NOERROR) {
      Adopt(parsed);
      fileName_ = full;
      Changed();
      return;
    }
  } else if (!fileMustExist_) {
    Discard();
    fileName_ = full;
    Changed();
    return;
  }
  // On any failure from here on, the old name and descriptor stay as they were.
  if (!exists) throw EMMWaveError(msg::ErrorReadingWave, "no such file: " + full);
  // Which text depends on the file named before this change.
  const bool previousReadable = !fileName_.empty() && IsWaveFile(fileName_);
  throw EMMWaveError(previousReadable ? msg::ErrorReadingWave : msg::InvalidWaveFile, "not a usable WAVE file: " + full);
}

void TMMWave::OpenFile() {
  if (!info_) throw EMMWaveError(msg::UnableToOpenWave, "no file");
  if (open_) return;
  // If the buffer setup fails, the data just opened is finished again, so the descriptor is left
  // closed.
  if (WaveIOOpenData(info_) != WAVEIO_ERR_NOERROR) throw EMMWaveError(msg::UnableToOpenWave, fileName_);
  if (WaveIOSetBuffer(info_, ioBufferSize_) != WAVEIO_ERR_NOERROR) {
    WaveIOFinish(info_);
    throw EMMWaveError(msg::UnableToSetupIOBuffer, fileName_);
  }
  open_ = true;
  // A position set while the file was closed is applied now; this also fills total_, pending_ and
  // sectionLeft_.
  SetPositionSamples(position_);
}

void TMMWave::CloseFile() {
  if (info_ && open_) {
    // The last sample is read back from the descriptor because writes may have moved it, and the
    // last section is stretched to match.
    lastFinish_ = WaveIOFinish(info_);
    endSample_ = info_->dwLastSample;
    if (!sections_.empty()) sections_.back().length = static_cast<int64_t>(endSample_) - sections_.back().start;
  }
  open_ = false;
  position_ = 0;
  pending_ = sectionLeft_ = 0;
}

void TMMWave::CreateWaveFile(const std::string& name, const WAVEFORMATEX* format) {
  std::string full = name;
  WaveIOQualifyName(full);
  // The current file may be the one that is replaced.
  Discard();
  if (WaveIOFileExists(full)) WaveIODeleteFile(full);
  PWaveIOInfo info = nullptr;
  // errno is cleared so the detail names a reason from this attempt and not from an earlier one.
  errno = 0;
  bool ok = WaveIOFromFormat(format, &info) == WAVEIO_ERR_NOERROR && WaveIOCreate(info, full) == WAVEIO_ERR_NOERROR &&
            WaveIOSetBuffer(info, ioBufferSize_) == WAVEIO_ERR_NOERROR;
  if (!ok) {
    // The system's reason goes into the detail; the text stays the element's own.
    const std::string reason = errno ? std::strerror(errno) : format ? "failed" : "no format";
    if (info) {
      WaveIOFinish(info);
      WaveIOFree(info);
    }
    // Even on failure the new name is taken and a change is raised, with no descriptor loaded.
    fileName_ = full;
    Changed();
    throw EMMWaveError(msg::UnableToCreateWave, "create: " + reason + ": " + full);
  }
  Adopt(info);
  // On success the file stays open for writing, with nothing to read.
  open_ = true;
  fileName_ = full;
  total_ = pending_ = sectionLeft_ = 0;
  Changed();
}

int64_t TMMWave::ReadRaw(void* buffer, int64_t bytes) {
  auto* out = static_cast<uint8_t*>(buffer);
  // Reading never goes past pending_. With total_ 1000 and pending_ 1000 on 16-bit stereo, reading
  // 400 bytes leaves 600 pending and moves position_ to 100 samples.
  const int64_t want = std::min(bytes, pending_);
  int64_t got = 0;
  while (got < want) {
    if (sectionLeft_ > 0) {
      int64_t r = WaveIORead(info_, out + got, std::min(want - got, sectionLeft_));
      // A read of nothing stops the loop, and what was read so far still counts.
      if (r < 1) break;
      got += r;
      sectionLeft_ -= r;
    } else if (section_ + 1 < sections_.size()) {
      ++section_;
      if (!SeekToSample(sections_[section_].start)) break;
      sectionLeft_ = SamplesToBytes(WaveFormat(), sections_[section_].length);
    } else {
      pending_ = 0;
      break;
    }
  }
  if (got > 0) {
    pending_ -= got;
    position_ = BytesToSamples(WaveFormat(), total_ - pending_);
  }
  return got;
}

int64_t TMMWave::ReadData(void* buffer, int64_t bytes) {
  // A result of -1 means nothing can be read: there is no file, it is not open, nothing is
  // pending, or the request is empty.
  if (!info_ || !open_ || pending_ <= 0 || bytes <= 0 || !buffer) return -1;
  const int64_t got = ReadRaw(buffer, bytes);
  if (got > 0) return got;
  // Nothing came although bytes were pending (the file lost its tail): the stream
  // ends with four bytes of silence.
  const int64_t n = std::min<int64_t>(4, bytes);
  std::memset(buffer, SilenceByteOf(WaveFormat()), static_cast<size_t>(n));
  // Nothing stays pending, so the next call returns -1, and the position moves to the end of the
  // range.
  pending_ = sectionLeft_ = 0;
  position_ = RangeSamples();
  return n;
}

int64_t TMMWave::WriteData(const void* buffer, int64_t bytes) {
  if (!info_ || !open_) return -1;
  const int64_t w = WaveIOWrite(info_, buffer, bytes);
  // Writes extend the file, so the end, the last section and the position follow the descriptor.
  endSample_ = info_->dwLastSample;
  if (!sections_.empty()) sections_.back().length = static_cast<int64_t>(endSample_) - sections_.back().start;
  position_ = info_->dwCurrentSample;
  return w;
}

int64_t TMMWave::Position() const { return info_ ? FromSamples(position_) : -1; }

void TMMWave::SetPosition(int64_t p) { SetPositionSamples(ToSamples(p)); }

bool TMMWave::SeekToSample(int64_t sample) {
  if (WaveIOSeek(info_, sample) == WAVEIO_ERR_NOERROR) return true;
  return WaveIOSeek(info_, sample) == WAVEIO_ERR_NOERROR;  // tried once more
}

void TMMWave::SetPositionSamples(int64_t p) {
  // position_ is stored before the open check so OpenFile can apply it later.
  position_ = p;
  if (!open_ || !info_) return;
  const int64_t length = RangeSamples();
  // The position is clamped to the range: with 1000 samples, a request for 1500 gives 1000 and
  // nothing pending.
  p = std::clamp<int64_t>(p, 0, length);
  position_ = p;
  const WAVEFORMATEX* f = WaveFormat();
  total_ = SamplesToBytes(f, length);
  pending_ = std::max<int64_t>(total_ - SamplesToBytes(f, p), 0);
  // The section holding p; the end of the range belongs to the last one.
  int64_t base = 0;
  size_t i = 0;
  for (; i < sections_.size(); ++i) {
    // With sections of 400 and 600 samples, p 500 lands in the second section, 100 samples into
    // it. p 1000 also lands in the last section, with nothing left in it.
    if (p < base + sections_[i].length || i + 1 == sections_.size()) break;
    base += sections_[i].length;
  }
  // Only an empty section list reaches this point.
  if (i == sections_.size()) throw EMMWaveError(msg::ErrorSeeking, fileName_);
  section_ = i;
  const int64_t inSection = p - base;
  if (!SeekToSample(sections_[i].start + inSection)) throw EMMWaveError(msg::ErrorSeeking, fileName_);
  sectionLeft_ = SamplesToBytes(f, sections_[i].length - inSection);
}

void TMMWave::SaveToFile(const std::string& name) {
  if (!info_ || name.empty()) throw EMMWaveError(msg::InvalidParam);
  std::string dest = name;
  WaveIOQualifyName(dest);
  bool cancelled = false;
  bool ok = false;
  PWaveIOInfo copy = nullptr;
  std::string temp;
  std::vector<uint8_t> buffer;
  try {
    // position_ is cleared first so OpenFile seeks to the start. pending_ after the seek is the
    // byte count to copy.
    position_ = 0;
    OpenFile();
    SetPositionSamples(0);
    const int64_t count = pending_;
    ok = WaveIOFromFormat(info_->wfx(), &copy) == WAVEIO_ERR_NOERROR;
    // The copy gets the source's format and its other chunk lists.
    if (ok) ok = WaveIOCopyLists(copy, info_) == WIOERR_NOERROR;
    temp = dest;
    if (ok) ok = WaveTempFileName(temp) && WaveIOCreate(copy, temp) == WAVEIO_ERR_NOERROR;
    if (ok) {
      // One second of audio per step, in whole blocks.
      const WAVEFORMATEX* f = info_->wfx();
      const int64_t align = std::max<int64_t>(f->nBlockAlign, 1);
      // The buffer holds one second rounded down to whole blocks, and at least one block: 16000
      // bytes/s with 1152-byte blocks gives 14976.
      buffer.resize(static_cast<size_t>(std::max<int64_t>(f->nAvgBytesPerSec / align * align, align)));
    }
    int64_t copied = 0;
    while (ok && copied < count) {
      const int64_t n = ReadRaw(buffer.data(), std::min<int64_t>(static_cast<int64_t>(buffer.size()), count - copied));
      // A source that ends before its announced length is a read failure: the copy
      // would silently lose its tail.
      if (n <= 0) {
        ok = false;
        break;
      }
      uint64_t freeBytes = 0;
      // Each step needs free space on the temporary file's disk for the bytes, the I/O buffer and
      // a fixed reserve, and the write must take all of the bytes.
      if (!platform::GetDiskFreeSpace(temp, freeBytes) ||
          freeBytes < static_cast<uint64_t>(n) + static_cast<uint64_t>(ioBufferSize_) + kWaveFreeSpaceReserve ||
          WaveIOWrite(copy, buffer.data(), n) != n) {
        ok = false;
        break;
      }
      copied += n;
      // On the main thread, pending messages run so the interface keeps responding during the
      // copy.
      if (platform::IsMainThread()) platform::ProcessMessages();
      bool cancel = false;
      // The handler may set cancel; the loop then ends and the temporary file is removed.
      if (OnProgress) OnProgress(this, copied, count, cancel);
      if (cancel) {
        cancelled = true;
        ok = false;
      }
    }
    if (ok) {
      CloseFile();
      ok = WaveIOFinish(copy) == WAVEIO_ERR_NOERROR;
      // The rename replaces the destination in one step, so a failure never leaves
      // the user without either file.
      if (ok) ok = platform::mmioRename(temp, dest) == platform::MMSYSERR_NOERROR;
    }
  } catch (...) {
    // Any exception, including one from OpenFile, ends as an unsaved result.
    ok = false;
  }
  // The source is closed on every path, which leaves the position at 0.
  CloseFile();
  if (copy) {
    WaveIOFinish(copy);
    WaveIOFree(copy);
  }
  if (!ok && !temp.empty() && temp != dest && WaveIOFileExists(temp)) WaveIODeleteFile(temp);
  // Cancelling takes precedence over the general failure text.
  if (cancelled) throw EMMWaveError(msg::SavingAborted);
  if (!ok) throw EMMWaveError(msg::UnableToSaveWave, dest);
  if (dest == fileName_) {
    // Saved over itself: the copy's chunk layout may differ, so the descriptor is
    // made anew from the file now on disk.
    Discard();
    // The name is cleared so SetFileName does not take its unchanged shortcut and parses the file
    // again.
    fileName_.clear();
    SetFileName(dest);
  }
}

}  // namespace kelvara
