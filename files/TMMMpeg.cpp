/*
 * Wraps one handle of the MPEG decoder library and keeps a copy of its file information and of the
 * PCM format derived from it. The library reports changes through LibraryChanged, which only sets
 * a flag. Each call that can cause a change (SetFileName, SetTrailingHeader, Clear) first makes
 * the library call, then takes the change in through ApplyPendingChange, which refreshes the
 * information, rebuilds the format and runs the observers. Only after that does it raise an error
 * for the call's code, so the cached state matches the library even when the call failed. Reading
 * and pre-roll positioning need Open first.
 */
#include "files/TMMMpeg.h"

#include <algorithm>
#include <cmath>

#include "core/MMUtils.h"

namespace kelvara {

namespace {

const TMpegLibrary& RequireLibrary() {
  const TMpegLibrary* lib = MpegLibrary();
  if (!lib) throw EMMMpegError(std::string("Unable to load") + " MMMPEG32.DLL");
  return *lib;
}

}  // namespace

TMMMpeg::TMMMpeg() : lib_(RequireLibrary()) {
  // This variable carries the needed version into the library and the result code out. A null
  // handle with a zero code still fails and is reported with the text for a fallback code.
  int32_t code = kMinMpegLibraryVersion;  // the version this binding needs
  handle_ = lib_.mpeg_Init(&code, &TMMMpeg::LibraryChanged, this);
  if (code != 0 || !handle_) {
    if (handle_) lib_.mpeg_Done(&handle_);
    throw EMMMpegError(MpegErrorText(lib_, code != 0 ? code : 3), "mpeg_Init returned " + std::to_string(code));
  }
  // Both channels are selected at the start, so a stereo file yields stereo PCM until
  // SetChannelMode chooses otherwise.
  lib_.mpeg_SetChannelMode(handle_, cmBoth);
}

TMMMpeg::~TMMMpeg() {
  if (open_) lib_.mpeg_CloseFile(handle_);
  open_ = false;
  lib_.mpeg_Done(&handle_);
}

void TMMMpeg::LibraryChanged(int32_t, int32_t, void* user) {
  // Called from inside a library call: only note it, so that nothing (an element's
  // format check, say) throws through the library. The call's caller takes it in.
  static_cast<TMMMpeg*>(user)->changed_ = true;
}

void TMMMpeg::Check(int32_t code, const char* call) const {
  if (code != 0) throw EMMMpegError(MpegErrorText(lib_, code), std::string(call) + " returned " + std::to_string(code));
}

void TMMMpeg::ApplyPendingChange() {
  if (!changed_) return;
  changed_ = false;
  if (!IsEmpty())
    Check(lib_.mpeg_GetFileInfo(handle_, &info_), "mpeg_GetFileInfo");
  else
    info_ = TMpegFileInfo{};  // a cleared file leaves no stale format behind
  RebuildFormat();
  NotifyObservers();
}

void TMMMpeg::RebuildFormat() {
  hasFormat_ = !IsEmpty() && info_.SampleRate > 0;
  if (!hasFormat_) {
    format_ = WAVEFORMATEX{};
    return;
  }
  // The output is mono when the file is single-channel or the channel mode is anything but cmBoth.
  // For example, a stereo 44100 Hz file with cmBoth gives 16-bit stereo at 44100 Hz.
  const int channels = info_.Mode == smSingleChannel || ChannelMode() != cmBoth ? 1 : 2;
  format_ = MakePcmFormat(16, channels, static_cast<uint32_t>(info_.SampleRate));
}

void TMMMpeg::NotifyObservers() {
  // A copy: an observer may add or remove observers.
  auto list = observers_;
  for (auto& o : list) o.second();
  if (OnChange) OnChange(this);
}

int TMMMpeg::AddObserver(std::function<void()> observer) {
  observers_.emplace_back(nextObserver_, std::move(observer));
  // Ids start at 1 and only grow, so a removed id is never handed out again. Removing an unknown
  // id does nothing.
  return nextObserver_++;
}

void TMMMpeg::RemoveObserver(int id) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [id](auto& o) { return o.first == id; }),
                   observers_.end());
}

void TMMMpeg::SetFileName(const std::string& name) {
  // The file is closed before the library is given the new name.
  Close();
  int32_t rc = lib_.mpeg_SetFileName(handle_, name.c_str());
  ApplyPendingChange();
  Check(rc, "mpeg_SetFileName");
}

std::string TMMMpeg::FileName() const {
  char buffer[256] = {};
  Check(lib_.mpeg_GetFileName(handle_, buffer, sizeof buffer), "mpeg_GetFileName");
  // Forcing a terminator makes the string stop inside the buffer, so names come back at most 255
  // characters long.
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

void TMMMpeg::SetTrailingHeader(int v) {
  if (v == trailingHeader_) return;
  // A named file is parsed again with the new data range, which announces a change.
  int32_t rc = lib_.mpeg_SetTrailingHeader(handle_, v);
  // The cached value follows only a successful call, and an equal value skips the library
  // entirely.
  if (rc == 0) trailingHeader_ = v;
  ApplyPendingChange();
  Check(rc, "mpeg_SetTrailingHeader");
}

void TMMMpeg::SetExactposition(bool v) {
  Check(lib_.mpeg_SetExactPosition(handle_, v ? 1 : 0), "mpeg_SetExactPosition");
  exactPosition_ = v;
}

void TMMMpeg::SetChannelMode(TChannelMode mode) {
  if (open_) throw EMMMpegError(msg::ChangeWhileOpen);
  Check(lib_.mpeg_SetChannelMode(handle_, mode), "mpeg_SetChannelMode");
  const bool had = hasFormat_;
  const WAVEFORMATEX before = format_;
  RebuildFormat();
  // Observers run only when the format actually changed. On a mono file, switching modes leaves
  // one channel and notifies nobody.
  if (had != hasFormat_ || !SameWaveFormat(&before, &format_)) NotifyObservers();
}

TChannelMode TMMMpeg::ChannelMode() const {
  int32_t mode = cmBoth;
  Check(lib_.mpeg_GetChannelMode(handle_, &mode), "mpeg_GetChannelMode");
  // Only the low byte of the library's value is used as the mode.
  return static_cast<TChannelMode>(mode & 0xFF);
}

int TMMMpeg::BlockAlign() const {
  if (!hasFormat_) return 0;
  // The result is bytes per second times the frame's milliseconds, rounded, then cut down to a
  // multiple of 4. For example, 176400 bytes/s and 26.122 ms give 4607.9, which rounds to 4608 and
  // stays 4608.
  const auto bytes = static_cast<int>(std::lround(format_.nAvgBytesPerSec * info_.FrameDuration / 1000.0));
  return bytes - bytes % 4;
}

void TMMMpeg::Clear() {
  Close();
  int32_t rc = lib_.mpeg_Clear(handle_);
  ApplyPendingChange();
  Check(rc, "mpeg_Clear");
}

bool TMMMpeg::IsEmpty() const { return lib_.mpeg_GetEmpty(handle_) != 0; }

void TMMMpeg::Open() {
  if (IsEmpty() || open_) return;
  // The pre-roll buffer holds one block, at least 4 bytes, so SetPosition always has room to
  // decode into.
  discard_.assign(static_cast<size_t>(std::max(BlockAlign(), 4)), 0);
  Check(lib_.mpeg_OpenFile(handle_), "mpeg_OpenFile");
  open_ = true;
}

void TMMMpeg::Close() {
  if (!open_) return;
  // The flag drops before the library call, so a failing close still leaves the handle counted as
  // closed.
  open_ = false;
  Check(lib_.mpeg_CloseFile(handle_), "mpeg_CloseFile");
}

void TMMMpeg::ResetToStart() {
  if (open_) Check(lib_.mpeg_ResetFile(handle_), "mpeg_ResetFile");
}

int TMMMpeg::Read(void* buffer, int bytes) {
  if (!open_) return 0;
  int32_t n = lib_.mpeg_ReadDataBytes(handle_, buffer, bytes);
  // A negative result is the negated error code.
  if (n < 0) Check(-n, "mpeg_ReadDataBytes");
  return n;
}

bool TMMMpeg::Done() const { return lib_.mpeg_GetDone(handle_) != 0; }

void TMMMpeg::Abort() {
  if (open_) lib_.mpeg_AbortReadData(handle_);
}

int TMMMpeg::Position() const {
  int32_t f = lib_.mpeg_GetPosition(handle_);
  if (f < 0) Check(-f, "mpeg_GetPosition");
  return f;
}

void TMMMpeg::SetPosition(int frame) {
  // While open, the library is positioned two frames early: frame 100 starts at 98, and frame 1 at
  // 0. While closed, the frame is set as given and nothing is decoded.
  const int target = open_ ? std::max(frame - 2, 0) : frame;
  int32_t rc = lib_.mpeg_SetPosition(handle_, target);
  if (rc != 0)
    throw EMMMpegError(MpegErrorText(lib_, rc) + ": " + std::to_string(frame), "mpeg_SetPosition returned " + std::to_string(rc));
  if (!open_) return;
  // Decode up to the frame so that the bit reservoir is filled when it starts.
  for (int i = 0; i < 10; ++i) {
    if (Position() >= frame || Done()) break;
    if (Read(discard_.data(), static_cast<int>(discard_.size())) <= 0) break;
  }
}

bool TMMMpeg::ReadTag(TMpegID3Tag& tag) const {
  if (IsEmpty()) return false;
  return lib_.mpeg_ReadID3Tag(handle_, &tag) != 0;
}

}  // namespace kelvara
