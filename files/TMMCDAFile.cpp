/*
 * Reads one audio CD track through a dynamically loaded CD audio library and delivers it as 44100
 * Hz, 16-bit stereo PCM. The library is loaded and resolved at most once per process and shared by
 * every element. Load opens the drive named by the file's first letter, reads the table of
 * contents and fixes the track's sector range [start_, end_). BufferLoad then reads groups of
 * sectors into group_ and copies them out; GetPosition, SetPosition and BufferLoad share that read
 * state under readLock_. Medium locks are counted per drive letter across elements.
 */
#include "files/TMMCDAFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "core/MMUtils.h"
#include "extlibs/mmcdda32/mmcdda32.h"
#include "files/TMMAudioFile.h"
#include "platform/DynLib.h"
#include "platform/MessageBox.h"
#include "platform/TRegistry.h"

namespace kelvara {

namespace {

// The process-wide CD audio library: the module and its entry points.
struct TCDDALibrary {
  // Set only after the module loaded, every entry resolved and the version check passed; slots are
  // null otherwise.
  bool loaded = false;
  void* module = nullptr;
#define KELVARA_CDDA_ENTRIES(X)                                                                              \
  X(cdda_Version) X(cdda_Init) X(cdda_Done) X(cdda_GetNumDevices) X(cdda_SetDeviceID) X(cdda_SetDeviceType) \
  X(cdda_GetDeviceName) X(cdda_GetDriveLetter) X(cdda_OpenDevice) X(cdda_CloseDevice) X(cdda_GetDeviceReady) \
  X(cdda_GetDeviceStatus) X(cdda_GetDeviceCaps) X(cdda_ReadTOC) X(cdda_ReadCDText) X(cdda_FreeCDText)         \
  X(cdda_ReadISRC) X(cdda_ReadUPC) X(cdda_SetSpeed) X(cdda_LockMedia) X(cdda_LoadMedia) X(cdda_GetPosition)   \
  X(cdda_GetCurrentTrack) X(cdda_PlayAudio) X(cdda_StopAudio) X(cdda_PauseAudio) X(cdda_ResumeAudio)          \
  X(cdda_AbortReading) X(cdda_ReadAudio) X(cdda_InitBurstCopy) X(cdda_DoneBurstCopy) X(cdda_ReadAudioBurst)   \
  X(cdda_InitSyncCopy) X(cdda_DoneSyncCopy) X(cdda_ReadAudioSync) X(cdda_GetErrorText)
// Each slot gets the exact pointer type of the library's declared function of the same name, so
// calls through it are type-checked.
#define KELVARA_CDDA_SLOT(n) decltype(&::n) n = nullptr;
  KELVARA_CDDA_ENTRIES(KELVARA_CDDA_SLOT)
#undef KELVARA_CDDA_SLOT
};

// The shared load state: tried makes the load happen once, and lock guards tried and lib during
// that attempt.
struct TGlobalLibrary {
  std::mutex lock;
  bool tried = false;
  TCDDALibrary lib;
  // Runs at process exit and unloads the module only if a load succeeded.
  ~TGlobalLibrary() {
    if (lib.module) platform::FreeLibrary(lib.module);
  }
};

// A function-local static, so the library state is built on first use, whatever the order of
// static initialisation.
TGlobalLibrary& Global() {
  static TGlobalLibrary g;
  return g;
}

// Loads the library once per process; null when it cannot be used (the user was
// told once).
const TCDDALibrary* CDDALibrary() {
  TGlobalLibrary& g = Global();
  const char* failure = nullptr;
  {
    std::lock_guard<std::mutex> guard(g.lock);
    // After the first attempt every call returns the cached result, so the error box appears only
    // on that first failed attempt.
    if (g.tried) return g.lib.loaded ? &g.lib : nullptr;
    g.tried = true;
    TCDDALibrary& lib = g.lib;
    // dlopen shows no error box of its own, so there is nothing to suppress here.
    lib.module = platform::LoadLibrary(kCDDALibraryName);
    if (!lib.module) {
      failure = "Unable to load MMCDDA32.DLL";
    } else {
      // The resolve macro assigns first and combines with all afterwards, so every entry is looked
      // up even after one is missing.
      bool all = true;
#define KELVARA_CDDA_RESOLVE(n) \
  all = (lib.n = reinterpret_cast<decltype(lib.n)>(platform::GetProcAddress(lib.module, #n))) != nullptr && all;
      KELVARA_CDDA_ENTRIES(KELVARA_CDDA_RESOLVE)
#undef KELVARA_CDDA_RESOLVE
      if (!all || lib.cdda_Version() < kMinCDDALibraryVersion) {
        // A missing entry or a version below kMinCDDALibraryVersion unloads the module and resets
        // every slot to null; the version is asked only when all entries resolved.
        platform::FreeLibrary(lib.module);
        lib = TCDDALibrary{};
        failure = "Invalid CDDA DLL version";
      } else {
        lib.loaded = true;
      }
    }
  }
  // The box is shown without the lock held: it may wait for the user.
  if (failure) platform::ShowMessageBox(failure, "Error", platform::mtError, platform::mbOK);
  // The pointer refers to the process-wide static, so it stays valid until exit.
  return failure ? nullptr : &g.lib;
}

// Throwing counterpart of CDDALibrary for paths that cannot continue without the library.
const TCDDALibrary& RequireLibrary() {
  const TCDDALibrary* lib = CDDALibrary();
  if (!lib) throw EMMCDDAError(std::string("Unable to load") + " MMCDDA32.DLL");
  return *lib;
}

std::string ErrorText(const TCDDALibrary& lib, int32_t code) {
  char text[256] = {};
  // A nonzero result means the library has no text for the code, so a generic message with the
  // number is returned instead.
  if (lib.cdda_GetErrorText(code, text, sizeof text) != 0) return "CD audio error " + std::to_string(code);
  text[sizeof text - 1] = '\0';
  return text;
}

// True when the program was started with "/G" or "-G".
bool GenericFlag() {
  // Reads the process's own NUL-separated argument list; the first entry, the program path, is
  // skipped.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  bool first = true;
  while (std::getline(in, arg, '\0')) {
    if (!first && arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') && std::toupper(static_cast<unsigned char>(arg[1])) == 'G')
      return true;
    first = false;
  }
  return false;
}

// Users per drive letter: the first locks the medium, the last unlocks it.
std::mutex& LockCountsLock() {
  // Allocated and never freed, so the lock and the counts stay usable in destructors that run at
  // process exit.
  static auto* m = new std::mutex;
  return *m;
}
std::map<char, int>& LockCounts() {
  static auto* m = new std::map<char, int>;
  return *m;
}

// Converts an absolute minute/second/frame address to a sector number (75 frames a second, 4500 a
// minute) minus the 150-frame lead-in; 00:02:00 gives sector 0.
int64_t MSFToSector(const TCDDAMSF& m) { return m.Minute * 4500LL + m.Second * 75LL + m.Frame - 150; }
// Same count without the lead-in offset, used for track lengths.
int64_t MSFFrames(const TCDDAMSF& m) { return m.Minute * 4500LL + m.Second * 75LL + m.Frame; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int64_t CDSectorsToMs(int64_t sectors) {
  if (sectors <= 0) return 0;
  // Example: 100 sectors give m 0, s 1, f 25, so 1000 + lround(333.3) = 1333 ms.
  const int64_t m = sectors / 4500, s = (sectors % 4500) / 75, f = sectors % 75;
  return m * 60000 + s * 1000 + static_cast<int64_t>(std::lround(f * 1000.0 / 75.0));
}

int64_t CDMsToSectors(int64_t ms) {
  if (ms <= 0) return 0;
  // Example: 1333 ms gives s 1 and f lround(333 × 0.075) = 25, so 75 + 25 = 100 sectors, the
  // inverse of the example above.
  const int64_t m = ms / 60000, s = (ms % 60000) / 1000, f = std::lround((ms % 1000) * 0.075);
  return m * 4500 + s * 75 + f;
}

int CDATrackIndex(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  // The digits are taken from the sixth character on, so a base name needs at least six
  // characters.
  if (base.size() < 6) return -1;
  std::string digits = base.substr(5);
  // Only one leading zero is dropped: "05" becomes "5", which is 5 and then index 4.
  if (!digits.empty() && digits[0] == '0') digits.erase(0, 1);
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return -1;
  const int n = std::stoi(digits);
  // Turns the one-based number into a zero-based index.
  return n > 0 ? n - 1 : n;
}

// The format is fixed at construction, so the element reports CD audio even before a track is
// loaded.
TMMCDAFile::TMMCDAFile() {
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  TMMCustomFile::SetWaveFormat(&f);
}

TMMCDAFile::~TMMCDAFile() {
  Release();
  Destroy();
}

bool TMMCDAFile::CanLoad(const std::string& fileName) { return Upper(fileName).find(".CDA") != std::string::npos; }

// Actually opens the drive through a temporary element, so the medium is locked and then released
// when that element is destroyed; any error yields false.
bool TMMCDAFile::GetFileInfo(const std::string& fileName, TMMFileInfo& info) {
  if (!CanLoad(fileName)) return false;
  try {
    TMMCDAFile f;
    f.SetFileName(fileName);
    info = TMMFileInfo{};
    info.fileType = ftCDA;
    // The track length in sectors times the raw sector size of 2352 bytes.
    info.fileSize = (f.end_ - f.start_) * kSectorSize;
    info.lengthMs = f.TimeLength();
    info.sampleRate = 44100;
    info.channels = 2;
    info.bitsPerSample = 16;
    info.formatTag = WAVE_FORMAT_PCM;
    return true;
  } catch (const EMMError&) {
    return false;
  }
}

// A single static table tying the class-level functions together with a factory that makes a new
// element.
const TMMFileClass& TMMCDAFile::Class() {
  static const TMMFileClass cls{
      "TMMCDAFile",
      &TMMCDAFile::FileTypeOf,
      &TMMCDAFile::CanLoad,
      &TMMCDAFile::GetFileInfo,
      &TMMCDAFile::FileFilter,
      &TMMCDAFile::FileExtensions,
      [] { return std::unique_ptr<TMMCustomFile>(new TMMCDAFile); },
  };
  return cls;
}

void TMMCDAFile::SetWaveFormat(const WAVEFORMATEX* f) {
  const WAVEFORMATEX cd = MakePcmFormat(16, 2, 44100);
  if (f && (f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels != 2 || f->nSamplesPerSec != 44100 || f->wBitsPerSample != 16))
    throw EMMCDDAError("It's not allowed to change the WaveFormat");
  // A null format is passed on as null; any accepted format is replaced by the element's own CD
  // format.
  TMMCustomFile::SetWaveFormat(f ? &cd : nullptr);
}

// 0 silences, 16384 leaves samples unchanged and 32768 doubles them.
void TMMCDAFile::SetCopyVolume(int v) { copyVolume_ = std::clamp(v, 0, 32768); }

// Does nothing when no device is open, so it can run both before each load and in the destructor.
void TMMCDAFile::Release() {
  if (!handle_) return;
  const TCDDALibrary* lib = CDDALibrary();
  if (lib) {
    if (locked_) {
      std::lock_guard<std::mutex> g(LockCountsLock());
      // Only the last element holding this drive's letter unlocks the medium and removes the
      // entry.
      if (--LockCounts()[drive_] <= 0) {
        LockCounts().erase(drive_);
        lib->cdda_LockMedia(handle_, 0);
      }
    }
    lib->cdda_CloseDevice(handle_);
    lib->cdda_Done(&handle_);
  }
  handle_ = nullptr;
  locked_ = false;
  // The read state is cleared under readLock_ because SetPosition may run from another thread.
  std::lock_guard<std::mutex> g(readLock_);
  start_ = end_ = current_ = 0;
  group_.clear();
  groupPos_ = 0;
}

void TMMCDAFile::SetFileName(const std::string& name) {
  if (name.empty()) {
    Release();
    fileName_.clear();
    drive_ = 0;
    track_ = -1;
    deviceName_.clear();
    return;
  }
  if (!CanLoad(name)) throw EMMAudioError("This is not a valid CDA file");
  // fileName_ is cleared before Load, so a load that throws leaves the element without a name as
  // well as without a device.
  Release();
  fileName_.clear();
  Load(name);
  fileName_ = name;
}

void TMMCDAFile::Load(const std::string& name) {
  const TCDDALibrary& lib = RequireLibrary();
  track_ = CDATrackIndex(name);
  // The drive is the name's first character, upper-cased, matched later against the library's
  // drive letters.
  drive_ = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  // Closes the device opened so far and throws; the lock count is touched only at the very end, so
  // a failure never leaves a count behind.
  auto fail = [&](const std::string& why) {
    if (handle_) {
      lib.cdda_CloseDevice(handle_);
      lib.cdda_Done(&handle_);
    }
    handle_ = nullptr;
    throw EMMAudioError("Unable to load CDA file", why);
  };
  int32_t code = CDDA_LIBRARY_VERSION;
  // code carries the wanted library version in and the result out; the generic mode is chosen by
  // the /G or -G command-line flag.
  handle_ = lib.cdda_Init(&code, GenericFlag() ? 1 : 0);
  if (code != 0 || !handle_) {
    handle_ = nullptr;
    fail(ErrorText(lib, code));
  }
  int32_t count = 0;
  if ((code = lib.cdda_GetNumDevices(handle_, &count)) != 0) fail(ErrorText(lib, code));
  int32_t id = -1;
  // Stops at the first device whose letter matches; a failed letter query just skips that device.
  for (int32_t i = 0; i < count && id < 0; ++i) {
    char letter = 0;
    if (lib.cdda_GetDriveLetter(handle_, i, &letter) == 0 && std::toupper(static_cast<unsigned char>(letter)) == drive_) id = i;
  }
  if (id < 0) fail(std::string("no CD drive ") + drive_);
  char devName[256] = {};
  lib.cdda_GetDeviceName(handle_, id, devName, sizeof devName);
  devName[sizeof devName - 1] = '\0';
  deviceName_ = devName;
  {
    platform::TRegistry reg(platform::HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(std::string("Software\\Brantel\\CDAFile") + "\\Devices\\" + deviceName_)) {
      deviceType_ = reg.ReadIntegerDef("Type", deviceType_);
      // An absent key or value leaves speed_ at -1, which means the drive's speed is not set; the
      // device type keeps its current value when no value is stored.
      speed_ = reg.ReadIntegerDef("Speed", -1);
    } else {
      speed_ = -1;
    }
  }
  if ((code = lib.cdda_SetDeviceID(handle_, id)) != 0 || (code = lib.cdda_SetDeviceType(handle_, deviceType_)) != 0 ||
      (code = lib.cdda_OpenDevice(handle_)) != 0)
    fail(ErrorText(lib, code));
  // The speed is a wish: a drive (or an image) that keeps its own still reads.
  if (speed_ != -1) lib.cdda_SetSpeed(handle_, speed_);
  TCDDATOC toc{};
  if ((code = lib.cdda_ReadTOC(handle_, &toc)) != 0) fail(ErrorText(lib, code));
  // Rejects a missing track number (index -1) and numbers past the disc's last track.
  if (track_ < 0 || track_ >= toc.NumTracks) fail("the disc has no track " + std::to_string(track_ + 1));
  const TCDDATrack& t = toc.Tracks[track_];
  if (!t.Audio) fail("track " + std::to_string(track_ + 1) + " holds data, not audio");
  {
    std::lock_guard<std::mutex> g(readLock_);
    // Start is the track's address as a sector; end adds its length in frames, one sector per
    // frame.
    start_ = MSFToSector(t.Address);
    end_ = start_ + MSFFrames(t.Length);
    current_ = start_;
    group_.clear();
    groupPos_ = 0;
  }
  // The range is checked after it is stored, so on failure fail closes the device while the stale
  // range remains until the next Release.
  if (start_ < 0 || end_ < start_) fail("damaged table of contents");
  std::lock_guard<std::mutex> g(LockCountsLock());
  if (LockCounts()[drive_]++ == 0) lib.cdda_LockMedia(handle_, 1);  // a drive without a lock still plays
  locked_ = true;
}

// Returns whole sectors actually handed out, not sectors read: bytes still waiting in group_ are
// subtracted.
int64_t TMMCDAFile::GetPosition() const {
  std::lock_guard<std::mutex> g(readLock_);
  const int64_t pendingBytes = static_cast<int64_t>(group_.size() - groupPos_);
  // Example: 10 sectors read with 11760 of a 23520-byte group still waiting gives 23520 − 11760 =
  // 11760 bytes, so position 5.
  const int64_t delivered = (current_ - start_) * kSectorSize - pendingBytes;
  return std::max<int64_t>(delivered / kSectorSize, 0);
}

void TMMCDAFile::SetPosition(int64_t sector) {
  std::lock_guard<std::mutex> g(readLock_);
  // The position is relative to the track start and is clamped to [start_, end_]; the buffered
  // group is discarded so the next read starts exactly there.
  current_ = std::clamp<int64_t>(start_ + sector, start_, end_);
  group_.clear();
  groupPos_ = 0;
}

// Forwards a cancel of reading to the library; without an open device it does nothing.
void TMMCDAFile::Abort() {
  if (handle_)
    if (const TCDDALibrary* lib = CDDALibrary()) lib->cdda_AbortReading(handle_);
}

void TMMCDAFile::BufferLoad(PWaveHdr h, bool& more) {
  if (OnBufferLoad) OnBufferLoad(this, h, more);
  auto* out = reinterpret_cast<uint8_t*>(h->lpData);
  // Rounded down to a multiple of 4 bytes, one 16-bit stereo frame.
  const uint32_t want = h->dwBufferLength & ~3u;  // whole frames
  h->dwBytesRecorded = 0;
  if (!handle_) {
    more = false;
    return;
  }
  // A disabled element still reports more data and fills the buffer with silence, so the chain
  // keeps running without reading the disc.
  if (!enabled_) {
    std::memset(out, 0, want);
    h->dwBytesRecorded = want;
    more = true;
    return;
  }
  const TCDDALibrary& lib = RequireLibrary();
  std::lock_guard<std::mutex> g(readLock_);
  uint32_t got = 0;
  // Serves the buffered group first and reads up to kSectorsPerRead new sectors only when it is
  // used up; reading stops at the track end.
  while (got < want) {
    if (groupPos_ < group_.size()) {
      const size_t n = std::min<size_t>(want - got, group_.size() - groupPos_);
      std::memcpy(out + got, group_.data() + groupPos_, n);
      got += static_cast<uint32_t>(n);
      groupPos_ += n;
      continue;
    }
    if (current_ >= end_) break;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kSectorsPerRead, end_ - current_));
    group_.resize(static_cast<size_t>(n) * kSectorSize);
    groupPos_ = 0;
    const int32_t code = lib.cdda_ReadAudio(handle_, group_.data(), static_cast<int32_t>(current_), n);
    // On a read error the bytes copied so far are recorded in the header before the exception
    // leaves.
    if (code != 0) {
      group_.clear();
      h->dwBytesRecorded = got;
      throw EMMCDDAError(ErrorText(lib, code));
    }
    current_ += n;
  }
  if (copyVolume_ != 16384) {
    auto* s = reinterpret_cast<int16_t*>(out);
    // Scales by copyVolume_/16384 with saturation: a sample of 20000 at 32768 gives 40000, clamped
    // to 32767.
    for (uint32_t i = 0; i < got / 2; ++i)
      s[i] = static_cast<int16_t>(std::clamp((static_cast<int32_t>(s[i]) * copyVolume_) >> 14, -32768, 32767));
  }
  h->dwBytesRecorded = got;
  // More remains while unread sectors or buffered bytes are left.
  more = current_ < end_ || groupPos_ < group_.size();
}

}  // namespace kelvara
