/* mmmpeg32: the MPEG audio decoder library the program loads at run time.
 *
 * Decodes MPEG-1, MPEG-2 and MPEG-2.5 audio, layers I to III (free format
 * included), to 16-bit PCM through libmpg123. A file may be a plain MPEG stream
 * (with ID3v2 tags in front and ID3v1/APE tags behind), or a RIFF/WAVE file whose
 * data chunk holds MPEG frames (format tags 0x0050 and 0x0055).
 *
 * Positions are counted in frames of the stream's samples per frame (1152 for
 * MPEG-1 layer II/III, 576 for MPEG-2/2.5 layer III, 384 for layer I) of delivered
 * PCM. Where the stream's LAME/Xing info frame gives the encoder delay and padding,
 * neither is delivered as audio, and positions count from the first real sample.
 *
 * Calls return 0 on success and an MPEG_ERR_ code otherwise, except where noted.
 * One handle is used by one thread at a time; mpeg_AbortReadData may be called
 * from any thread.
 */
#ifndef MMMPEG32_H
#define MMMPEG32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MPEG_LIBRARY_VERSION 25

enum {
  MPEG_OK = 0,
  MPEG_ERR_HANDLE = 1,
  MPEG_ERR_PARAM = 2,
  MPEG_ERR_MEMORY = 3,
  MPEG_ERR_NOFILE = 4,
  MPEG_ERR_OPEN = 5,
  MPEG_ERR_READ = 6,
  MPEG_ERR_NOTMPEG = 7,
  MPEG_ERR_DECODE = 8,
  MPEG_ERR_NOTOPEN = 9,
  MPEG_ERR_ISOPEN = 10,
  MPEG_ERR_SEEK = 11,
  MPEG_ERR_INIT = 12,
  MPEG_ERR_WRITE = 13,
  MPEG_ERR_NODECRYPT = 14,
  MPEG_ERR_VERSION = 15,
  MPEG_ERR_LAST = MPEG_ERR_VERSION
};

/* Channel modes of the PCM output. */
enum { MPEG_CM_LEFT = 0, MPEG_CM_RIGHT = 1, MPEG_CM_BOTH = 2, MPEG_CM_DOWNMIX = 3 };

/* Bits of MPEG_FILEINFO.Flags. */
enum {
  MPEG_FLAG_VBR = 1,        /* bit rate varies (VBR or ABR) */
  MPEG_FLAG_FREEFORMAT = 2, /* free-format stream */
  MPEG_FLAG_GAPLESS = 4,    /* encoder delay/padding known and removed */
  MPEG_FLAG_ID3V1 = 8,      /* the file ends with an ID3v1 tag */
  MPEG_FLAG_ID3V2 = 16,     /* the file starts with an ID3v2 tag */
  MPEG_FLAG_RIFF = 32       /* MPEG frames inside a RIFF/WAVE file */
};

/* Reasons passed to the change callback. */
enum { MPEG_CHANGE_FILE = 1 };

#pragma pack(push, 1)
/* 166 bytes, byte-packed, little-endian. */
typedef struct {
  uint8_t Version;       /*   0: 1 = MPEG-1, 0 = MPEG-2 or MPEG-2.5 (low sampling frequencies) */
  int32_t Layer;         /*   1: 1, 2 or 3 */
  int32_t Release;       /*   5: 10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5 */
  int32_t SampleRate;    /*   9: Hz */
  int32_t BitRate;       /*  13: kbit/s; the average for VBR and free format */
  uint8_t Mode;          /*  17: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
  int32_t Frames;        /*  18: MPEG frames in the stream */
  int32_t PlayingTime;   /*  22: ms of PCM delivered for the whole stream */
  double FrameDuration;  /*  26: ms of one frame */
  int32_t Flags;         /*  34: MPEG_FLAG_ bits */
  uint8_t ID3Tag[128];   /*  38: the file's ID3v1 tag image, zeros without one */
} MPEG_FILEINFO;
#pragma pack(pop)

typedef void* MPEG_HANDLE;
/* The file-change notice: reason (MPEG_CHANGE_FILE), a value (0 when the handle
 * became empty, 1 when a file was taken) and the user data given to mpeg_Init. */
typedef void (*MPEG_CHANGE_CALLBACK)(int32_t reason, int32_t value, void* user);
/* Transforms raw file bytes in place; offset is their position in the file. The
 * same function encrypts and decrypts (a symmetric cipher). */
typedef void (*MPEG_DECRYPT_CALLBACK)(void* user, uint8_t* data, int32_t size, int64_t offset);
/* Scan progress in percent; a non-zero result cancels the scan. */
typedef int32_t (*MPEG_PROGRESS_CALLBACK)(int32_t percent, void* user);

int32_t mpeg_Version(void);
/* *code: in, the library version the caller needs at least (0 for any); out, 0 or an
 * error code. Returns the handle, or null on failure. */
MPEG_HANDLE mpeg_Init(int32_t* code, MPEG_CHANGE_CALLBACK callback, void* user);
/* Closes the file, frees the handle and sets *handle to null. */
int32_t mpeg_Done(MPEG_HANDLE* handle);
int32_t mpeg_SetDecryptCallback(MPEG_HANDLE h, MPEG_DECRYPT_CALLBACK callback, void* user);
/* 0: file bytes are used as they are; non-zero: they pass through the callback. */
int32_t mpeg_SetDecryptMode(MPEG_HANDLE h, int32_t mode);
/* Forgets the file; the handle is empty afterwards. */
int32_t mpeg_Clear(MPEG_HANDLE h);
/* Bytes at the end of the file (before an ID3v1 tag) that are not MPEG data. A
 * change takes effect at once for a named file that is not open (it is parsed
 * again), else with the next file. */
int32_t mpeg_SetTrailingHeader(MPEG_HANDLE h, int32_t bytes);
/* Bytes at the start of the MPEG data (after an ID3v2 tag) to skip; takes effect
 * like the trailing header. */
int32_t mpeg_SetFileOffset(MPEG_HANDLE h, int32_t bytes);
/* Positions are always frame-exact; the switch is kept for callers that set it. */
int32_t mpeg_SetExactPosition(MPEG_HANDLE h, int32_t exact);
/* Parses the file (an empty name clears the handle) and calls the change callback. */
int32_t mpeg_SetFileName(MPEG_HANDLE h, const char* name);
int32_t mpeg_GetFileName(MPEG_HANDLE h, char* buffer, int32_t size);
/* Non-zero when the handle has no usable file. */
int32_t mpeg_GetEmpty(MPEG_HANDLE h);
int32_t mpeg_GetFileInfo(MPEG_HANDLE h, MPEG_FILEINFO* info);
int32_t mpeg_SetChannelMode(MPEG_HANDLE h, int32_t mode);
int32_t mpeg_GetChannelMode(MPEG_HANDLE h, int32_t* mode);
/* While open: seeks so that the next PCM byte is the first of that frame (a frame
 * past the end positions at the end); while closed: the frame to start at. */
int32_t mpeg_SetPosition(MPEG_HANDLE h, int32_t frame);
/* Returns the frame of the next PCM byte (>= 0), or -code. */
int32_t mpeg_GetPosition(MPEG_HANDLE h);
int32_t mpeg_OpenFile(MPEG_HANDLE h);
int32_t mpeg_CloseFile(MPEG_HANDLE h);
/* Back to frame 0. */
int32_t mpeg_ResetFile(MPEG_HANDLE h);
/* Fills up to bytes (whole sample frames) with PCM. Returns the bytes delivered
 * (0 at the end, or after an abort) or -code. */
int32_t mpeg_ReadDataBytes(MPEG_HANDLE h, void* buffer, int32_t bytes);
/* The same, and *frame receives the position after the read. */
int32_t mpeg_ReadDataBytesEx(MPEG_HANDLE h, void* buffer, int32_t bytes, int32_t* frame);
/* Makes a running read return soon and later reads return 0, until the next open,
 * reset or positioning. Any thread. */
int32_t mpeg_AbortReadData(MPEG_HANDLE h);
/* Non-zero once the end of the stream was decoded. */
int32_t mpeg_GetDone(MPEG_HANDLE h);
/* Counts every frame again and refreshes the file information. */
int32_t mpeg_ScanFile(MPEG_HANDLE h);
int32_t mpeg_ScanFileEx(MPEG_HANDLE h, MPEG_PROGRESS_CALLBACK progress, void* user);
/* Writes dest as source passed through the decrypt callback. */
int32_t mpeg_EncryptFile(MPEG_HANDLE h, const char* source, const char* dest);
/* Copies the ID3v1 image (128 bytes); returns 1 when the file has a tag, else 0. */
int32_t mpeg_ReadID3Tag(MPEG_HANDLE h, uint8_t* tag);
/* The text of a code, cut to size - 1 bytes; returns 0, or MPEG_ERR_PARAM for an
 * unknown code (the buffer then holds "Unknown error"). */
int32_t mpeg_GetErrorText(int32_t code, char* buffer, int32_t size);

/* --- Decoding from memory (MPEG frames held in another container, a WAVE file's
 * data chunk say). A stream decodes what it is fed, in pieces of any size, to
 * 16-bit PCM of the rate and channel count it was opened with (a mono stream is
 * widened to stereo, a stereo one mixed down to mono); a stream of another rate is
 * a decoding error. */
typedef void* MPEG_STREAM;
/* *code: out, 0 or an error code. Returns the stream, or null on failure. */
MPEG_STREAM mpeg_StreamOpen(int32_t* code, int32_t rate, int32_t channels);
/* Takes inBytes of input (0 to go on with what was fed) and writes up to outSize
 * bytes of PCM; *outBytes gets the number written. Call again with no input until
 * *outBytes is 0 to drain. MPEG_ERR_DECODE when the stream cannot be decoded. */
int32_t mpeg_StreamDecode(MPEG_STREAM s, const void* in, int32_t inBytes, void* out, int32_t outSize, int32_t* outBytes);
/* Drops fed input and decoder state (after a seek). */
int32_t mpeg_StreamReset(MPEG_STREAM s);
/* Frees the stream and sets *s to null. */
int32_t mpeg_StreamClose(MPEG_STREAM* s);

#ifdef __cplusplus
}
#endif

#endif /* MMMPEG32_H */
