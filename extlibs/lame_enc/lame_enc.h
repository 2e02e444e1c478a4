/* The MP3 encoder interface of the two encoder libraries the program loads at run
 * time, "LAME_ENC.DLL" (lame_enc.so) and "BLADEENC.DLL" (bladeenc.so), both built
 * over libmp3lame.
 *
 * A stream takes interleaved 16-bit PCM in chunks of the size beInitStream names and
 * gives back MPEG audio layer III frames:
 *
 *   beInitStream(config, &samples, &bufferSize, &handle)
 *   beEncodeChunk(handle, n <= samples, pcm, out[bufferSize], &outBytes)   repeated
 *   beDeinitStream(handle, out, &outBytes)          the last frames
 *   beCloseStream(handle)
 *   beWriteInfoTag(handle, fileName)                lame_enc only, optional
 *
 * Sample counts are 16-bit samples over all channels (a stereo chunk of 1152 frames
 * is 2304 samples). Every call returns BE_ERR_SUCCESSFUL (0) or an error code and
 * takes the stream handle first where there is one. A handle is used by one thread at
 * a time; different handles may be used from different threads at once.
 *
 * The configuration records are byte-packed and little-endian: the MP3 kind
 * (BE_CONFIG_MP3) uses the first 27 bytes, the LAME kind (BE_CONFIG_LAME) 331. A
 * library reads no further into the record than its kind (and, for LAME, its
 * dwStructSize) says. The stream handle is pointer-sized.
 */
#ifndef KELVARA_LAME_ENC_H
#define KELVARA_LAME_ENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t BE_ERR;
typedef uintptr_t HBE_STREAM;

#define BE_ERR_SUCCESSFUL 0x00000000u
#define BE_ERR_INVALID_FORMAT 0x00000001u            /* unknown configuration kind */
#define BE_ERR_INVALID_FORMAT_PARAMETERS 0x00000002u /* rate, bit rate, mode… not encodable */
#define BE_ERR_NO_MORE_HANDLES 0x00000003u
#define BE_ERR_INVALID_HANDLE 0x00000004u
#define BE_ERR_BUFFER_TOO_SMALL 0x00000005u          /* more samples than the chunk size */
#define BE_ERR_NO_TAG_FRAME 0x00000006u              /* the file holds no room for the tag */
#define BE_ERR_FILE 0x00000007u                      /* the file could not be read or written */

#define BE_CONFIG_MP3 0u
#define BE_CONFIG_LAME 256u

#define BE_MP3_MODE_STEREO 0
#define BE_MP3_MODE_JSTEREO 1
#define BE_MP3_MODE_DUALCHANNEL 2
#define BE_MP3_MODE_MONO 3

#define MPEG1 1u
#define MPEG2 0u
#define MPEG25 2u

/* Presets of the LAME record (nPreset). */
#define LQP_NOPRESET (-1)
#define LQP_NORMAL_QUALITY 0
#define LQP_LOW_QUALITY 1
#define LQP_HIGH_QUALITY 2
#define LQP_VOICE_QUALITY 3
#define LQP_R3MIX 4
#define LQP_VERYHIGH_QUALITY 5
#define LQP_STANDARD 6
#define LQP_FAST_STANDARD 7
#define LQP_EXTREME 8
#define LQP_FAST_EXTREME 9
#define LQP_INSANE 10
#define LQP_ABR 11
#define LQP_CBR 12
#define LQP_PHONE 1000
#define LQP_SW 2000
#define LQP_AM 3000
#define LQP_FM 4000
#define LQP_VOICE 5000
#define LQP_RADIO 6000
#define LQP_TAPE 7000
#define LQP_HIFI 8000
#define LQP_CD 9000
#define LQP_STUDIO 10000

/* VBR methods of the LAME record (nVbrMethod). */
#define VBR_METHOD_NONE (-1)
#define VBR_METHOD_DEFAULT 0
#define VBR_METHOD_OLD 1
#define VBR_METHOD_NEW 2
#define VBR_METHOD_MTRH 3
#define VBR_METHOD_ABR 4

#define BE_CONFIG_MP3_SIZE 27u
#define BE_CONFIG_LAME_SIZE 331u
#define BE_LAME_STRUCT_VERSION 1u
/* The bytes a LAME record must at least hold: up to and including nQuality. */
#define BE_LAME_MIN_STRUCT_SIZE 94u

#pragma pack(push, 1)

/* Flags (bPrivate …) are 32-bit booleans: any non-zero value is true. */
typedef struct {
  uint32_t dwConfig; /* BE_CONFIG_MP3 or BE_CONFIG_LAME */
  union {
    struct {
      uint32_t dwSampleRate; /* 32000, 44100 or 48000 */
      uint8_t byMode;        /* BE_MP3_MODE_* */
      uint16_t wBitrate;     /* kbit/s */
      int32_t bPrivate;
      int32_t bCRC;
      int32_t bCopyright;
      int32_t bOriginal;
    } mp3;
    struct {
      uint32_t dwStructVersion; /* 1 */
      uint32_t dwStructSize;    /* 331: the whole record */
      uint32_t dwSampleRate;    /* of the input */
      uint32_t dwReSampleRate;  /* of the output; 0: the input's */
      int32_t nMode;            /* BE_MP3_MODE_*; mono means a 1-channel input */
      uint32_t dwBitrate;       /* kbit/s: CBR rate, minimum of VBR */
      uint32_t dwMaxBitrate;    /* kbit/s: maximum of VBR and ABR */
      int32_t nPreset;          /* LQP_* */
      uint32_t dwMpegVersion;   /* MPEG1, MPEG2, MPEG25: follows from the output rate */
      uint32_t dwPsyModel;
      uint32_t dwEmphasis;
      int32_t bPrivate;
      int32_t bCRC;
      int32_t bCopyright;
      int32_t bOriginal;
      int32_t bWriteVBRHeader; /* the LAME/Xing info frame at the start of the stream */
      int32_t bEnableVBR;
      int32_t nVBRQuality;     /* 0 (best) … 9 */
      uint32_t dwVbrAbr_bps;   /* ABR mean rate, kbit/s (values from 8000 up are bit/s) */
      int32_t nVbrMethod;      /* VBR_METHOD_* */
      int32_t bNoRes;          /* no bit reservoir */
      int32_t bStrictIso;
      uint16_t nQuality;       /* 0 (best) … 9; a high byte that is the complement of the low one is allowed */
      uint8_t btReserved[BE_CONFIG_LAME_SIZE - BE_LAME_MIN_STRUCT_SIZE];
    } lhv1;
  } format;
} BE_CONFIG;

typedef struct {
  uint8_t byDLLMajorVersion;
  uint8_t byDLLMinorVersion;
  uint8_t byMajorVersion; /* of the encoding engine */
  uint8_t byMinorVersion;
  uint8_t byDay; /* release date of the library */
  uint8_t byMonth;
  uint16_t wYear;
  char zHomepage[129];
  uint8_t byAlphaLevel;
  uint8_t byBetaLevel;
  uint8_t byMMXEnabled;
  uint8_t btReserved[125];
} BE_VERSION;

#pragma pack(pop)

typedef BE_ERR (*BEINITSTREAM)(const BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,
                               HBE_STREAM* stream);
typedef BE_ERR (*BEENCODECHUNK)(HBE_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
                                uint32_t* outputBytes);
typedef BE_ERR (*BEDEINITSTREAM)(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes);
typedef BE_ERR (*BECLOSESTREAM)(HBE_STREAM stream);
typedef void (*BEVERSION)(BE_VERSION* version);
typedef BE_ERR (*BEWRITEVBRHEADER)(const char* fileName);
typedef BE_ERR (*BEWRITEINFOTAG)(HBE_STREAM stream, const char* fileName);

BE_ERR beInitStream(const BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize, HBE_STREAM* stream);
BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* outputBytes);
BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes);
/* With an info frame wanted, the stream's totals are kept after the close until the
 * tag is written (beWriteInfoTag, or beWriteVBRHeader for the last closed stream). */
BE_ERR beCloseStream(HBE_STREAM stream);
void beVersion(BE_VERSION* version);
/* lame_enc only. The info frame replaces the placeholder frame the stream began with:
 * at the start of a plain MPEG file, or at the start of the "data" chunk of a RIFF/WAVE
 * file. A file whose first frame there is not of the tag frame's size is left alone
 * (BE_ERR_NO_TAG_FRAME). The stream is released afterwards, whatever the result. */
BE_ERR beWriteVBRHeader(const char* fileName);
BE_ERR beWriteInfoTag(HBE_STREAM stream, const char* fileName);

#ifdef __cplusplus
}
#endif

#endif
