// mmcdda32 over libcdio: device list, table of contents, CD-Text, codes, audio
// reading (plain, burst and paranoia-corrected).
#include "extlibs/mmcdda32/mmcdda32.h"

#include <cdio/cdio.h>
// after cdio.h, which declares the driver types it uses
#include <cdio/audio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#define DO_NOT_WANT_PARANOIA_COMPATIBILITY
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Added to an LSN before ToMSF so TOC addresses count from the start of the lead-in; LSN 0 becomes
// frame 150, which ToMSF gives as 0 min 2 s 0 frames.
constexpr int kLeadIn = 150;

// A drive or disc image the handle can select; path is what cdio_open receives, name is what
// cdda_GetDeviceName reports, and image marks entries taken from the KELVARA_CDDA_DEVICES list,
// which are opened without forcing the hardware driver and report a fixed set of capabilities.
struct TDevice {
  std::string path;
  std::string name;
  bool image = false;
};

// Per-handle state behind every exported call; each call first checks the pointer with Get, then
// usually needs cdio to be open.
struct THandle {
  // Get accepts a pointer only while this tag matches; cdda_Done clears it before freeing the
  // handle.
  uint32_t magic = 0x43444441u;
  // Index into devices, -1 until cdda_SetDeviceID; cdda_OpenDevice and cdda_GetDeviceCaps refuse
  // while it is negative.
  int32_t deviceId = -1;
  // Only CDDA_TYPE_PARANOIA changes behaviour: cdda_ReadAudio then reads through a sync copy.
  int32_t type = CDDA_TYPE_AUTO;
  CdIo_t* cdio = nullptr;
  // Atomic because cdda_AbortReading may run on another thread while a read loop polls it; each
  // loop consumes it with exchange(false), so one abort cancels one read.
  std::atomic<bool> abort{false};
  // Remembers a tray lock so cdda_CloseDevice can release it.
  bool locked = false;
  // burst or sync copy in progress
  bool copying = false;
  // Tells a paranoia copy from a burst copy; each read function refuses the other kind with
  // CDDA_ERR_NOTOPEN.
  bool sync = false;
  // copyNext and copyEnd bound the half-open range of sectors still to be read by the current
  // copy.
  int32_t copyNext = 0;
  int32_t copyEnd = 0;
  // drive and paranoia exist only during a sync copy and are released by StopCopy.
  cdrom_drive_t* drive = nullptr;
  cdrom_paranoia_t* paranoia = nullptr;
  // Snapshot taken by cdda_Init; device ids index into it, so drives attached later are not seen
  // by this handle.
  std::vector<TDevice> devices;
};

void QuietLog(cdio_log_level_t, const char*) {}

// Installs the silent log handler once per process, however many handles are created.
std::once_flag g_logOnce;

// Returns null for a null pointer or a wrong tag; callers turn that into CDDA_ERR_HANDLE.
THandle* Get(TCDDAHandle h) {
  auto* p = static_cast<THandle*>(h);
  return p && p->magic == 0x43444441u ? p : nullptr;
}

// With KELVARA_CDDA_DEVICES set, its semicolon-separated paths replace the hardware scan; empty
// segments are skipped, so "a;;b" yields two images; both branches stop at CDDA_MAX_DEVICES.
std::vector<TDevice> ListDevices() {
  std::vector<TDevice> list;
  if (const char* env = std::getenv("KELVARA_CDDA_DEVICES")) {
    std::string all = env;
    size_t start = 0;
    // Allowing start == size lets a trailing empty segment be parsed and skipped; the loop ends at
    // the first segment with no semicolon after it.
    while (start <= all.size() && list.size() < CDDA_MAX_DEVICES) {
      size_t semi = all.find(';', start);
      std::string p = all.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      if (!p.empty()) list.push_back({p, p, true});
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    return list;
  }
  char** devs = cdio_get_devices(DRIVER_DEVICE);
  if (!devs) return list;
  for (char** d = devs; *d && list.size() < CDDA_MAX_DEVICES; ++d) {
    TDevice dev{*d, *d, false};
    // Each drive is opened only to read vendor and model; if opening fails or the vendor is empty,
    // the name stays the path.
    if (CdIo_t* c = cdio_open(*d, DRIVER_DEVICE)) {
      cdio_hwinfo_t hw{};
      if (cdio_get_hwinfo(c, &hw) && hw.psz_vendor[0]) {
        // Vendor and model are joined with a space and trailing spaces trimmed.
        std::string n = std::string(hw.psz_vendor) + " " + hw.psz_model;
        while (!n.empty() && n.back() == ' ') n.pop_back();
        dev.name = n;
      }
      cdio_destroy(c);
    }
    list.push_back(dev);
  }
  // The names were copied into std::string, so the libcdio list can be freed here.
  cdio_free_device_list(devs);
  return list;
}

// Ends either copy kind; with none running it only clears copying. Paranoia goes before the drive
// it was built on, and the drive is closed without destroying h->cdio, which the handle still
// owns.
void StopCopy(THandle* h) {
  if (h->paranoia) cdio_paranoia_free(h->paranoia);
  h->paranoia = nullptr;
  if (h->drive) cdio_cddap_close_no_free_cdio(h->drive);
  h->drive = nullptr;
  h->copying = false;
}

// 75 frames make a second and 4500 a minute; 4650 gives 1 min, 150 / 75 = 2 s, 0 frames. Negative
// input becomes 0 and minutes stop at 255.
TCDDAMSF ToMSF(int32_t frames) {
  if (frames < 0) frames = 0;
  TCDDAMSF m;
  m.Minute = static_cast<uint8_t>(std::min(frames / 4500, 255));
  m.Second = static_cast<uint8_t>((frames % 4500) / 75);
  m.Frame = static_cast<uint8_t>(frames % 75);
  return m;
}

// Copies at most size - 1 bytes and always terminates; a null source gives an empty string.
// Callers guarantee size is at least 1.
void CopyText(char* dst, size_t size, const char* src) {
  if (!src) src = "";
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

// Reads count sectors with libcdio's plain audio read, in groups the drivers take.
int32_t ReadSectors(THandle* h, void* buffer, int32_t start, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Checked before each group; an abort returns with the buffer filled only up to the groups
    // already read.
    if (h->abort.exchange(false)) return CDDA_ERR_ABORTED;
    // At most 26 sectors per call, so 60 sectors are read as 26, 26 and 8.
    const int32_t n = std::min(count, 26);
    if (cdio_read_audio_sectors(h->cdio, out, start, static_cast<uint32_t>(n)) != DRIVER_OP_SUCCESS)
      return CDDA_ERR_READ;
    out += static_cast<size_t>(n) * CDDA_SECTOR_SIZE;
    start += n;
    count -= n;
  }
  return CDDA_OK;
}

// The range must end at or before the disc's last LSN; the 64-bit sum keeps a large start plus
// count from overflowing, and an unknown disc end rejects every range.
bool InDisc(THandle* h, int32_t start, int32_t count) {
  const lsn_t end = cdio_get_disc_last_lsn(h->cdio);
  return start >= 0 && count >= 0 && end != CDIO_INVALID_LSN && static_cast<int64_t>(start) + count <= end;
}

// A play command of an open device.
int32_t DriveCommand(TCDDAHandle hh, driver_return_code_t (*command)(CdIo_t*)) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  // Any driver failure is reported as CDDA_ERR_UNSUPPORTED.
  return command(h->cdio) == DRIVER_OP_SUCCESS ? CDDA_OK : CDDA_ERR_UNSUPPORTED;
}

}  // namespace

extern "C" {

int32_t cdda_Version(void) { return CDDA_LIBRARY_VERSION; }

// code is in and out: the caller's library version going in, the result coming out; a version
// newer than this library is refused.
TCDDAHandle cdda_Init(int32_t* code, int32_t generic) {
  (void)generic;  // libcdio talks to every drive the same way
  if (!code) return nullptr;
  if (*code > CDDA_LIBRARY_VERSION) {
    *code = CDDA_ERR_VERSION;
    return nullptr;
  }
  std::call_once(g_logOnce, [] { cdio_log_set_handler(QuietLog); });
  auto* h = new (std::nothrow) THandle;
  if (!h) {
    *code = CDDA_ERR_MEMORY;
    return nullptr;
  }
  h->devices = ListDevices();
  *code = CDDA_OK;
  return h;
}

// Closing first stops any copy and releases a tray lock before the handle is freed; the caller's
// handle is then set to null.
int32_t cdda_Done(TCDDAHandle* handle) {
  if (!handle) return CDDA_ERR_PARAM;
  THandle* h = Get(*handle);
  if (!h) return CDDA_ERR_HANDLE;
  cdda_CloseDevice(h);
  h->magic = 0;
  delete h;
  *handle = nullptr;
  return CDDA_OK;
}

int32_t cdda_GetNumDevices(TCDDAHandle hh, int32_t* count) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!count) return CDDA_ERR_PARAM;
  *count = static_cast<int32_t>(h->devices.size());
  return CDDA_OK;
}

// Choosing another device closes the open one; re-selecting the same id keeps it open. Neither
// opens the device.
int32_t cdda_SetDeviceID(TCDDAHandle hh, int32_t id) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (id < 0 || id >= static_cast<int32_t>(h->devices.size())) return CDDA_ERR_DEVICE;
  if (id != h->deviceId) cdda_CloseDevice(h);
  h->deviceId = id;
  return CDDA_OK;
}

int32_t cdda_SetDeviceType(TCDDAHandle hh, int32_t type) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (type < CDDA_TYPE_AUTO || type > CDDA_TYPE_PARANOIA) return CDDA_ERR_PARAM;
  h->type = type;
  return CDDA_OK;
}

int32_t cdda_GetDeviceName(TCDDAHandle hh, int32_t id, char* name, int32_t size) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!name || size < 1) return CDDA_ERR_PARAM;
  if (id < 0 || id >= static_cast<int32_t>(h->devices.size())) return CDDA_ERR_DEVICE;
  CopyText(name, static_cast<size_t>(size), h->devices[static_cast<size_t>(id)].name.c_str());
  return CDDA_OK;
}

// The letter is derived only from the index: device 0 is 'D', device 3 is 'G'.
int32_t cdda_GetDriveLetter(TCDDAHandle hh, int32_t id, char* letter) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!letter) return CDDA_ERR_PARAM;
  if (id < 0 || id >= static_cast<int32_t>(h->devices.size())) return CDDA_ERR_DEVICE;
  *letter = static_cast<char>('D' + id);
  return CDDA_OK;
}

// Opening an already open device returns CDDA_OK and keeps the existing connection.
int32_t cdda_OpenDevice(TCDDAHandle hh) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (h->deviceId < 0) return CDDA_ERR_DEVICE;
  if (h->cdio) return CDDA_OK;
  const TDevice& d = h->devices[static_cast<size_t>(h->deviceId)];
  // DRIVER_UNKNOWN lets libcdio pick a driver for an image file.
  h->cdio = cdio_open(d.path.c_str(), d.image ? DRIVER_UNKNOWN : DRIVER_DEVICE);
  return h->cdio ? CDDA_OK : CDDA_ERR_OPEN;
}

// The copy is stopped before cdio is destroyed because the paranoia drive reads through it; locked
// is cleared whether or not the unlock succeeds. Closing a closed device returns CDDA_OK.
int32_t cdda_CloseDevice(TCDDAHandle hh) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  StopCopy(h);
  if (h->cdio) {
    if (h->locked && mmc_prevent_allow_medium_removal(h->cdio, false, false, 0) == DRIVER_OP_SUCCESS) h->locked = false;
    h->locked = false;
    cdio_destroy(h->cdio);
  }
  h->cdio = nullptr;
  return CDDA_OK;
}

int32_t cdda_GetDeviceReady(TCDDAHandle hh) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  // A disc mode without information or a missing track count both count as no medium.
  return cdio_get_discmode(h->cdio) == CDIO_DISC_MODE_NO_INFO || cdio_get_num_tracks(h->cdio) == CDIO_INVALID_TRACK
             ? CDDA_ERR_NOMEDIA
             : CDDA_OK;
}

// Status bits are combined; a closed device yields 0, and a failed subchannel read leaves the play
// and pause bits clear.
int32_t cdda_GetDeviceStatus(TCDDAHandle hh, int32_t* status) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!status) return CDDA_ERR_PARAM;
  *status = 0;
  if (!h->cdio) return CDDA_OK;
  *status |= CDDA_STATUS_OPEN;
  if (cdda_GetDeviceReady(h) == CDDA_OK) *status |= CDDA_STATUS_MEDIA;
  cdio_subchannel_t sub{};
  if (cdio_audio_read_subchannel(h->cdio, &sub) == DRIVER_OP_SUCCESS) {
    if (sub.audio_status == CDIO_MMC_READ_SUB_ST_PLAY) *status |= CDDA_STATUS_PLAYING;
    if (sub.audio_status == CDIO_MMC_READ_SUB_ST_PAUSED) *status |= CDDA_STATUS_PAUSED;
  }
  return CDDA_OK;
}

int32_t cdda_GetDeviceCaps(TCDDAHandle hh, int32_t* caps) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!caps) return CDDA_ERR_PARAM;
  if (h->deviceId < 0) return CDDA_ERR_DEVICE;
  // Image devices answer without being open.
  if (h->devices[static_cast<size_t>(h->deviceId)].image) {
    *caps = CDDA_CAP_READ_AUDIO | CDDA_CAP_CDTEXT | CDDA_CAP_IMAGE;
    return CDDA_OK;
  }
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  cdio_drive_read_cap_t r = 0;
  cdio_drive_write_cap_t w = 0;
  cdio_drive_misc_cap_t m = 0;
  cdio_get_drive_cap(h->cdio, &r, &w, &m);
  int32_t c = 0;
  if (r & CDIO_DRIVE_CAP_READ_CD_DA) c |= CDDA_CAP_READ_AUDIO;
  if (r & CDIO_DRIVE_CAP_READ_CD_DA) c |= CDDA_CAP_CDTEXT;  // asked of the disc when read
  if (r & CDIO_DRIVE_CAP_READ_AUDIO) c |= CDDA_CAP_PLAY_AUDIO;
  if (m & CDIO_DRIVE_CAP_MISC_LOCK) c |= CDDA_CAP_LOCK;
  if (m & CDIO_DRIVE_CAP_MISC_EJECT) c |= CDDA_CAP_EJECT;
  if (m & CDIO_DRIVE_CAP_MISC_SELECT_SPEED) c |= CDDA_CAP_SPEED;
  *caps = c;
  return CDDA_OK;
}

// The record is zeroed first; on a failure inside the loop it keeps the tracks filled before the
// failing one. A track at LSN 0 followed by one at 15000 gets Address 0:02:00 and Length 3:20:00.
int32_t cdda_ReadTOC(TCDDAHandle hh, TCDDATOC* toc) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!toc) return CDDA_ERR_PARAM;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  std::memset(toc, 0, sizeof *toc);
  const track_t first = cdio_get_first_track_num(h->cdio);
  const track_t n = cdio_get_num_tracks(h->cdio);
  if (first == CDIO_INVALID_TRACK || n == CDIO_INVALID_TRACK || n == 0 || n > CDDA_MAX_TRACKS) return CDDA_ERR_TOC;
  const lsn_t leadOut = cdio_get_track_lsn(h->cdio, CDIO_CDROM_LEADOUT_TRACK);
  if (leadOut == CDIO_INVALID_LSN) return CDDA_ERR_TOC;
  for (track_t i = 0; i < n; ++i) {
    const track_t t = static_cast<track_t>(first + i);
    const lsn_t start = cdio_get_track_lsn(h->cdio, t);
    // The last track's length runs up to the lead-out.
    const lsn_t next = i + 1 < n ? cdio_get_track_lsn(h->cdio, static_cast<track_t>(t + 1)) : leadOut;
    if (start == CDIO_INVALID_LSN || next == CDIO_INVALID_LSN || next < start) return CDDA_ERR_TOC;
    TCDDATrack& tr = toc->Tracks[i];
    tr.Number = t;
    tr.Audio = cdio_get_track_format(h->cdio, t) == TRACK_FORMAT_AUDIO ? 1 : 0;
    tr.Address = ToMSF(start + kLeadIn);
    tr.Length = ToMSF(next - start);
  }
  toc->NumTracks = n;
  toc->FirstTrack = first;
  toc->LastTrack = first + n - 1;
  toc->LeadOut = ToMSF(leadOut + kLeadIn);
  return CDDA_OK;
}

// Entry 0 holds disc-wide text and entries 1 to NumTracks the tracks, so NumTracks is capped one
// below CDDA_MAX_TRACKS. Missing fields become empty strings; the caller releases the calloc'd
// result with cdda_FreeCDText.
int32_t cdda_ReadCDText(TCDDAHandle hh, TCDDACDText** text) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!text) return CDDA_ERR_PARAM;
  *text = nullptr;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  cdtext_t* ct = cdio_get_cdtext(h->cdio);
  if (!ct) return CDDA_ERR_NOCDTEXT;
  auto* t = static_cast<TCDDACDText*>(std::calloc(1, sizeof(TCDDACDText)));
  if (!t) return CDDA_ERR_MEMORY;
  const track_t first = cdio_get_first_track_num(h->cdio);
  const track_t n = cdio_get_num_tracks(h->cdio);
  t->NumTracks = (n == CDIO_INVALID_TRACK) ? 0 : std::min<int32_t>(n, CDDA_MAX_TRACKS - 1);
  for (int32_t i = 0; i <= t->NumTracks; ++i) {
    const track_t track = i == 0 ? 0 : static_cast<track_t>(first + i - 1);
    TCDDATextEntry& e = t->Entries[i];
    CopyText(e.Title, sizeof e.Title, cdtext_get_const(ct, CDTEXT_FIELD_TITLE, track));
    CopyText(e.Performer, sizeof e.Performer, cdtext_get_const(ct, CDTEXT_FIELD_PERFORMER, track));
    CopyText(e.Songwriter, sizeof e.Songwriter, cdtext_get_const(ct, CDTEXT_FIELD_SONGWRITER, track));
    CopyText(e.Composer, sizeof e.Composer, cdtext_get_const(ct, CDTEXT_FIELD_COMPOSER, track));
    CopyText(e.Message, sizeof e.Message, cdtext_get_const(ct, CDTEXT_FIELD_MESSAGE, track));
  }
  *text = t;
  return CDDA_OK;
}

int32_t cdda_FreeCDText(TCDDACDText* text) {
  std::free(text);
  return CDDA_OK;
}

int32_t cdda_ReadISRC(TCDDAHandle hh, int32_t track, char* isrc, int32_t size) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  // 13 bytes hold a 12-character code plus its terminator.
  if (!isrc || size < 13 || track < 1 || track > 99) return CDDA_ERR_PARAM;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  char* s = cdio_get_track_isrc(h->cdio, static_cast<track_t>(track));
  if (!s) return CDDA_ERR_UNSUPPORTED;
  CopyText(isrc, static_cast<size_t>(size), s);
  cdio_free(s);
  return CDDA_OK;
}

int32_t cdda_ReadUPC(TCDDAHandle hh, char* upc, int32_t size) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!upc || size < 13) return CDDA_ERR_PARAM;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  char* s = cdio_get_mcn(h->cdio);
  if (!s) return CDDA_ERR_UNSUPPORTED;
  CopyText(upc, static_cast<size_t>(size), s);
  cdio_free(s);
  return CDDA_OK;
}

int32_t cdda_SetSpeed(TCDDAHandle hh, int32_t speed) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  // -1 is passed on to libcdio; 0 and other negative values are refused.
  if (speed < -1 || speed == 0) return CDDA_ERR_PARAM;
  return cdio_set_speed(h->cdio, speed) == DRIVER_OP_SUCCESS ? CDDA_OK : CDDA_ERR_UNSUPPORTED;
}

int32_t cdda_LockMedia(TCDDAHandle hh, int32_t lock) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  if (h->devices[static_cast<size_t>(h->deviceId)].image) {
    h->locked = lock != 0;  // an image has no tray to hold
    return CDDA_OK;
  }
  // locked changes only when the drive accepted the command.
  if (mmc_prevent_allow_medium_removal(h->cdio, lock != 0, false, 0) != DRIVER_OP_SUCCESS) return CDDA_ERR_UNSUPPORTED;
  h->locked = lock != 0;
  return CDDA_OK;
}

int32_t cdda_LoadMedia(TCDDAHandle hh, int32_t load) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  if (h->devices[static_cast<size_t>(h->deviceId)].image) return CDDA_ERR_UNSUPPORTED;
  // Closing the tray goes by device path rather than through the open handle; ejecting sends a
  // start/stop command with the eject flag.
  if (load) {
    const std::string path = h->devices[static_cast<size_t>(h->deviceId)].path;
    return cdio_close_tray(path.c_str(), nullptr) == DRIVER_OP_SUCCESS ? CDDA_OK : CDDA_ERR_UNSUPPORTED;
  }
  return mmc_start_stop_unit(h->cdio, true, false, 0, 0) == DRIVER_OP_SUCCESS ? CDDA_OK : CDDA_ERR_UNSUPPORTED;
}

int32_t cdda_GetPosition(TCDDAHandle hh, int32_t* sector) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!sector) return CDDA_ERR_PARAM;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  cdio_subchannel_t sub{};
  if (cdio_audio_read_subchannel(h->cdio, &sub) != DRIVER_OP_SUCCESS) return CDDA_ERR_UNSUPPORTED;
  *sector = cdio_msf_to_lsn(&sub.abs_addr);
  return CDDA_OK;
}

int32_t cdda_GetCurrentTrack(TCDDAHandle hh, int32_t* track) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!track) return CDDA_ERR_PARAM;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  cdio_subchannel_t sub{};
  if (cdio_audio_read_subchannel(h->cdio, &sub) != DRIVER_OP_SUCCESS) return CDDA_ERR_UNSUPPORTED;
  *track = sub.track;
  return CDDA_OK;
}

int32_t cdda_PlayAudio(TCDDAHandle hh, int32_t start, int32_t count) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  if (!InDisc(h, start, count)) return CDDA_ERR_RANGE;
  msf_t a{}, b{};
  cdio_lsn_to_msf(start, &a);
  // The end address is start + count, which InDisc has kept within the disc.
  cdio_lsn_to_msf(start + count, &b);
  return cdio_audio_play_msf(h->cdio, &a, &b) == DRIVER_OP_SUCCESS ? CDDA_OK : CDDA_ERR_UNSUPPORTED;
}

int32_t cdda_StopAudio(TCDDAHandle hh) { return DriveCommand(hh, cdio_audio_stop); }

int32_t cdda_PauseAudio(TCDDAHandle hh) { return DriveCommand(hh, cdio_audio_pause); }

int32_t cdda_ResumeAudio(TCDDAHandle hh) { return DriveCommand(hh, cdio_audio_resume); }

int32_t cdda_AbortReading(TCDDAHandle hh) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  // The flag stays set until a read loop consumes it, so an abort with no read running cancels the
  // next read at its first step.
  h->abort = true;
  return CDDA_OK;
}

// The paranoia path runs a whole sync copy per call and tears it down afterwards, ending any copy
// already running; a short read is reported as CDDA_ERR_READ.
int32_t cdda_ReadAudio(TCDDAHandle hh, void* buffer, int32_t start, int32_t count) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!buffer || count < 0) return CDDA_ERR_PARAM;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  if (!InDisc(h, start, count)) return CDDA_ERR_RANGE;
  if (h->type == CDDA_TYPE_PARANOIA) {
    int32_t code = cdda_InitSyncCopy(h, start, count);
    int32_t got = 0;
    if (code == CDDA_OK) code = cdda_ReadAudioSync(h, buffer, count, &got);
    cdda_DoneSyncCopy(h);
    return code == CDDA_OK && got != count ? CDDA_ERR_READ : code;
  }
  return ReadSectors(h, buffer, start, count);
}

// Only records the range, ending any earlier copy; the sectors are read later by
// cdda_ReadAudioBurst.
int32_t cdda_InitBurstCopy(TCDDAHandle hh, int32_t start, int32_t count) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  if (!InDisc(h, start, count)) return CDDA_ERR_RANGE;
  StopCopy(h);
  h->copying = true;
  h->sync = false;
  h->copyNext = start;
  h->copyEnd = start + count;
  return CDDA_OK;
}

int32_t cdda_DoneBurstCopy(TCDDAHandle hh) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  StopCopy(h);
  return CDDA_OK;
}

int32_t cdda_ReadAudioBurst(TCDDAHandle hh, void* buffer, int32_t count, int32_t* read) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!buffer || !read || count < 0) return CDDA_ERR_PARAM;
  *read = 0;
  if (!h->copying || h->sync) return CDDA_ERR_NOTOPEN;
  // Reads are clamped to what remains: a 100-sector range read 40 at a time returns 40, 40, 20,
  // then 0 with CDDA_OK.
  const int32_t n = std::min(count, h->copyEnd - h->copyNext);
  if (n <= 0) return CDDA_OK;
  const int32_t code = ReadSectors(h, buffer, h->copyNext, n);
  if (code != CDDA_OK) return code;
  h->copyNext += n;
  *read = n;
  return CDDA_OK;
}

int32_t cdda_InitSyncCopy(TCDDAHandle hh, int32_t start, int32_t count) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!h->cdio) return CDDA_ERR_NOTOPEN;
  if (!InDisc(h, start, count)) return CDDA_ERR_RANGE;
  StopCopy(h);
  // The paranoia drive is built over the handle's already open cdio, so the device must stay open
  // for the whole copy.
  h->drive = cdio_cddap_identify_cdio(h->cdio, CDDA_MESSAGE_FORGETIT, nullptr);
  if (!h->drive || cdio_cddap_open(h->drive) != 0) {
    StopCopy(h);
    return CDDA_ERR_OPEN;
  }
  h->paranoia = cdio_paranoia_init(h->drive);
  if (!h->paranoia) {
    StopCopy(h);
    return CDDA_ERR_MEMORY;
  }
  // Full verification with the never-skip flag cleared.
  cdio_paranoia_modeset(h->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
  cdio_paranoia_seek(h->paranoia, start, SEEK_SET);
  h->copying = true;
  h->sync = true;
  h->copyNext = start;
  h->copyEnd = start + count;
  return CDDA_OK;
}

int32_t cdda_DoneSyncCopy(TCDDAHandle hh) { return cdda_DoneBurstCopy(hh); }

int32_t cdda_ReadAudioSync(TCDDAHandle hh, void* buffer, int32_t count, int32_t* read) {
  THandle* h = Get(hh);
  if (!h) return CDDA_ERR_HANDLE;
  if (!buffer || !read || count < 0) return CDDA_ERR_PARAM;
  *read = 0;
  if (!h->copying || !h->sync) return CDDA_ERR_NOTOPEN;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*read < count && h->copyNext < h->copyEnd) {
    if (h->abort.exchange(false)) return CDDA_ERR_ABORTED;
    // Up to 20 retries per sector; each call returns one sector.
    int16_t* s = cdio_paranoia_read_limited(h->paranoia, nullptr, 20);
    if (!s) return CDDA_ERR_READ;
    // The buffer must hold count sectors; each result is placed after those already copied.
    std::memcpy(out + static_cast<size_t>(*read) * CDDA_SECTOR_SIZE, s, CDDA_SECTOR_SIZE);
    ++*read;
    ++h->copyNext;
  }
  return CDDA_OK;
}

int32_t cdda_GetErrorText(int32_t code, char* text, int32_t size) {
  static const char* const texts[] = {
      "No error",
      "Invalid handle",
      "Invalid parameter",
      "Out of memory",
      "Invalid device",
      "Device not open",
      "Unable to open the device",
      "No medium in the drive",
      "Unable to read the table of contents",
      "Unable to read audio sectors",
      "Reading aborted",
      "Not supported by the device",
      "The disc has no CD-Text",
      "Unsupported library version",
      "Library not initialized",
      "Sector range outside the disc",
  };
  if (!text || size < 1) return CDDA_ERR_PARAM;
  // Messages are indexed directly by code; a code outside the table writes "Unknown error" and
  // returns CDDA_ERR_PARAM.
  if (code < 0 || code >= static_cast<int32_t>(sizeof texts / sizeof texts[0])) {
    CopyText(text, static_cast<size_t>(size), "Unknown error");
    return CDDA_ERR_PARAM;
  }
  CopyText(text, static_cast<size_t>(size), texts[code]);
  return CDDA_OK;
}

}  // extern "C"
