/* mmcdda32: the CD audio library the program loads at run time ("MMCDDA32.DLL").
 *
 * Lists the CD drives, reads their table of contents, CD-Text, ISRC and UPC codes,
 * and reads audio sectors (2352 bytes of 16-bit little-endian stereo samples each),
 * over libcdio and libcdio-paranoia. CD images (.cue/.bin and the other formats
 * libcdio opens) work like drives.
 *
 * Devices: the drives libcdio finds, or, when the environment variable
 * KELVARA_CDDA_DEVICES is set, the image files (or device paths) it names,
 * separated by ";". Device 0 has drive letter 'D', device 1 'E', and so on.
 *
 * Addresses in the table of contents are absolute MSF (the 150-sector lead-in
 * included); sector numbers given to the reading calls are logical (the first
 * sector of the program area is 0).
 *
 * Calls return 0 on success and a CDDA_ERR_ code otherwise. One handle is used by
 * one thread at a time; cdda_AbortReading may be called from any thread.
 */
#ifndef MMCDDA32_H
#define MMCDDA32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CDDA_LIBRARY_VERSION 10
#define CDDA_SECTOR_SIZE 2352
#define CDDA_MAX_TRACKS 100
#define CDDA_MAX_DEVICES 24

enum {
  CDDA_OK = 0,
  CDDA_ERR_HANDLE = 1,
  CDDA_ERR_PARAM = 2,
  CDDA_ERR_MEMORY = 3,
  CDDA_ERR_DEVICE = 4,
  CDDA_ERR_NOTOPEN = 5,
  CDDA_ERR_OPEN = 6,
  CDDA_ERR_NOMEDIA = 7,
  CDDA_ERR_TOC = 8,
  CDDA_ERR_READ = 9,
  CDDA_ERR_ABORTED = 10,
  CDDA_ERR_UNSUPPORTED = 11,
  CDDA_ERR_NOCDTEXT = 12,
  CDDA_ERR_VERSION = 13,
  CDDA_ERR_NOTINIT = 14,
  CDDA_ERR_RANGE = 15
};

/* Device types (cdda_SetDeviceType): how sectors are read. */
enum { CDDA_TYPE_AUTO = 0, CDDA_TYPE_MMC = 1, CDDA_TYPE_PARANOIA = 2 };

/* Device status bits (cdda_GetDeviceStatus). */
enum { CDDA_STATUS_OPEN = 1, CDDA_STATUS_MEDIA = 2, CDDA_STATUS_PLAYING = 4, CDDA_STATUS_PAUSED = 8 };

/* Capability bits (cdda_GetDeviceCaps). */
enum {
  CDDA_CAP_READ_AUDIO = 1,
  CDDA_CAP_LOCK = 2,
  CDDA_CAP_EJECT = 4,
  CDDA_CAP_SPEED = 8,
  CDDA_CAP_PLAY_AUDIO = 16,
  CDDA_CAP_CDTEXT = 32,
  CDDA_CAP_IMAGE = 64
};

#pragma pack(push, 1)
typedef struct {
  uint8_t Minute;
  uint8_t Second;
  uint8_t Frame;
} TCDDAMSF;

typedef struct {
  uint8_t Number;   /* track number on the disc, 1 … 99 */
  uint8_t Audio;    /* 1 audio, 0 data */
  TCDDAMSF Address; /* absolute start */
  TCDDAMSF Length;  /* length of the track */
} TCDDATrack;

typedef struct {
  int32_t NumTracks; /* entries used in Tracks */
  int32_t FirstTrack;
  int32_t LastTrack;
  TCDDAMSF LeadOut; /* absolute address of the lead-out */
  TCDDATrack Tracks[CDDA_MAX_TRACKS];
} TCDDATOC;

typedef struct {
  char Title[128];
  char Performer[128];
  char Songwriter[128];
  char Composer[128];
  char Message[128];
} TCDDATextEntry;

/* Entry 0 is the disc, entry n track n. */
typedef struct {
  int32_t NumTracks;
  TCDDATextEntry Entries[CDDA_MAX_TRACKS];
} TCDDACDText;
#pragma pack(pop)

typedef void* TCDDAHandle;

#if defined(__GNUC__)
#define CDDA_API __attribute__((visibility("default")))
#else
#define CDDA_API
#endif

CDDA_API int32_t cdda_Version(void);
/* *code: on entry the version the caller was built for; on return 0 or an error. */
CDDA_API TCDDAHandle cdda_Init(int32_t* code, int32_t generic);
CDDA_API int32_t cdda_Done(TCDDAHandle* handle);
CDDA_API int32_t cdda_GetNumDevices(TCDDAHandle h, int32_t* count);
CDDA_API int32_t cdda_SetDeviceID(TCDDAHandle h, int32_t id);
CDDA_API int32_t cdda_SetDeviceType(TCDDAHandle h, int32_t type);
CDDA_API int32_t cdda_GetDeviceName(TCDDAHandle h, int32_t id, char* name, int32_t size);
CDDA_API int32_t cdda_GetDriveLetter(TCDDAHandle h, int32_t id, char* letter);
CDDA_API int32_t cdda_OpenDevice(TCDDAHandle h);
CDDA_API int32_t cdda_CloseDevice(TCDDAHandle h);
/* 0 when a medium is in the open device. */
CDDA_API int32_t cdda_GetDeviceReady(TCDDAHandle h);
CDDA_API int32_t cdda_GetDeviceStatus(TCDDAHandle h, int32_t* status);
CDDA_API int32_t cdda_GetDeviceCaps(TCDDAHandle h, int32_t* caps);
CDDA_API int32_t cdda_ReadTOC(TCDDAHandle h, TCDDATOC* toc);
/* Allocates *text; free it with cdda_FreeCDText. */
CDDA_API int32_t cdda_ReadCDText(TCDDAHandle h, TCDDACDText** text);
CDDA_API int32_t cdda_FreeCDText(TCDDACDText* text);
/* isrc: 13 characters and a terminating zero. */
CDDA_API int32_t cdda_ReadISRC(TCDDAHandle h, int32_t track, char* isrc, int32_t size);
/* upc: 13 characters and a terminating zero. */
CDDA_API int32_t cdda_ReadUPC(TCDDAHandle h, char* upc, int32_t size);
/* speed in multiples of 176.4 kB/s; -1 the drive's fastest. */
CDDA_API int32_t cdda_SetSpeed(TCDDAHandle h, int32_t speed);
CDDA_API int32_t cdda_LockMedia(TCDDAHandle h, int32_t lock);
/* load 1 closes the tray, 0 ejects. */
CDDA_API int32_t cdda_LoadMedia(TCDDAHandle h, int32_t load);
CDDA_API int32_t cdda_GetPosition(TCDDAHandle h, int32_t* sector);
CDDA_API int32_t cdda_GetCurrentTrack(TCDDAHandle h, int32_t* track);
CDDA_API int32_t cdda_PlayAudio(TCDDAHandle h, int32_t start, int32_t count);
CDDA_API int32_t cdda_StopAudio(TCDDAHandle h);
CDDA_API int32_t cdda_PauseAudio(TCDDAHandle h);
CDDA_API int32_t cdda_ResumeAudio(TCDDAHandle h);
CDDA_API int32_t cdda_AbortReading(TCDDAHandle h);
/* count sectors from start into buffer (count × 2352 bytes). */
CDDA_API int32_t cdda_ReadAudio(TCDDAHandle h, void* buffer, int32_t start, int32_t count);
/* Burst copy: sequential reading of a range, a group at a time. */
CDDA_API int32_t cdda_InitBurstCopy(TCDDAHandle h, int32_t start, int32_t count);
CDDA_API int32_t cdda_DoneBurstCopy(TCDDAHandle h);
/* Up to count sectors of the range into buffer; *read gets the number (0 at its end). */
CDDA_API int32_t cdda_ReadAudioBurst(TCDDAHandle h, void* buffer, int32_t count, int32_t* read);
/* Synchronised copy: like burst copy, with jitter correction and error repair. */
CDDA_API int32_t cdda_InitSyncCopy(TCDDAHandle h, int32_t start, int32_t count);
CDDA_API int32_t cdda_DoneSyncCopy(TCDDAHandle h);
CDDA_API int32_t cdda_ReadAudioSync(TCDDAHandle h, void* buffer, int32_t count, int32_t* read);
CDDA_API int32_t cdda_GetErrorText(int32_t code, char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
