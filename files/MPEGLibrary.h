#pragma once
// The binding to the MPEG audio decoder library "MMMPEG32.DLL" (mmmpeg32.so): the
// records exchanged with it, its entry points, and loading it.
//
// The library is loaded on first need, and again on every later need until it
// succeeds; a failed attempt tells the user with one of two message boxes. Once
// loaded it stays until the process ends.
//
// Thread contract: MpegLibrary() may be called from any thread (loading is
// serialised); the function pointers are immutable once loaded.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara {

enum TMpegVersion : uint8_t { v2LSF = 0, v1 = 1 };
enum TSampleMode : uint8_t { smStereo = 0, smJointStereo = 1, smDualChannel = 2, smSingleChannel = 3 };
enum TChannelMode { cmLeft = 0, cmRight = 1, cmBoth = 2, cmDownMix = 3 };

#pragma pack(push, 1)
// The 128-byte ID3v1 image as the decoder fills it.
struct TMpegID3Tag {
  char Tag[3];  // "TAG"
  char Title[30];
  char Artist[30];
  char Album[30];
  char Year[4];
  char Comment[28];
  uint8_t Zero;   // 0 when Track holds a track number
  uint8_t Track;
  uint8_t Genre;
};

// The file information record: 166 bytes, byte-packed, little-endian.
struct TMpegFileInfo {
  uint8_t Version;   // TMpegVersion
  int32_t Layer;     // 1, 2 or 3
  int32_t Release;   // not used by the program (the library: 10, 20 or 25)
  int32_t SampleRate;
  int32_t BitRate;   // kbit/s
  uint8_t Mode;      // TSampleMode
  int32_t Frames;
  int32_t PlayingTime;     // ms
  double FrameDuration;    // ms
  int32_t Flags;           // not used by the program
  TMpegID3Tag ID3Tag;
};
#pragma pack(pop)
static_assert(sizeof(TMpegID3Tag) == 128);
static_assert(sizeof(TMpegFileInfo) == 166);
static_assert(offsetof(TMpegFileInfo, SampleRate) == 9 && offsetof(TMpegFileInfo, Mode) == 17 &&
              offsetof(TMpegFileInfo, Frames) == 18 && offsetof(TMpegFileInfo, FrameDuration) == 26 &&
              offsetof(TMpegFileInfo, ID3Tag) == 38);

// The oldest library version the binding works with.
constexpr int32_t kMinMpegLibraryVersion = 25;
// The library's name as the program knows it.
inline constexpr const char* kMpegLibraryName = "MMMPEG32.DLL";

using TMpegHandle = void*;
using TMpegChangeProc = void (*)(int32_t reason, int32_t value, void* user);
using TMpegDecryptProc = void (*)(void* user, uint8_t* data, int32_t size, int64_t offset);
using TMpegProgressProc = int32_t (*)(int32_t percent, void* user);

// Library state: the module and one function pointer per entry point.
struct TMpegLibrary {
  bool loaded = false;
  void* module = nullptr;

  int32_t (*mpeg_Version)() = nullptr;
  TMpegHandle (*mpeg_Init)(int32_t* code, TMpegChangeProc callback, void* user) = nullptr;
  int32_t (*mpeg_Done)(TMpegHandle* handle) = nullptr;
  int32_t (*mpeg_SetDecryptCallback)(TMpegHandle, TMpegDecryptProc, void*) = nullptr;
  int32_t (*mpeg_SetDecryptMode)(TMpegHandle, int32_t) = nullptr;
  int32_t (*mpeg_Clear)(TMpegHandle) = nullptr;
  int32_t (*mpeg_SetTrailingHeader)(TMpegHandle, int32_t) = nullptr;
  int32_t (*mpeg_SetFileOffset)(TMpegHandle, int32_t) = nullptr;
  int32_t (*mpeg_SetExactPosition)(TMpegHandle, int32_t) = nullptr;
  int32_t (*mpeg_SetFileName)(TMpegHandle, const char*) = nullptr;
  int32_t (*mpeg_GetFileName)(TMpegHandle, char*, int32_t) = nullptr;
  int32_t (*mpeg_GetEmpty)(TMpegHandle) = nullptr;
  int32_t (*mpeg_GetFileInfo)(TMpegHandle, TMpegFileInfo*) = nullptr;
  int32_t (*mpeg_SetChannelMode)(TMpegHandle, int32_t) = nullptr;
  int32_t (*mpeg_GetChannelMode)(TMpegHandle, int32_t*) = nullptr;
  int32_t (*mpeg_SetPosition)(TMpegHandle, int32_t) = nullptr;
  int32_t (*mpeg_GetPosition)(TMpegHandle) = nullptr;
  int32_t (*mpeg_OpenFile)(TMpegHandle) = nullptr;
  int32_t (*mpeg_CloseFile)(TMpegHandle) = nullptr;
  int32_t (*mpeg_ResetFile)(TMpegHandle) = nullptr;
  int32_t (*mpeg_ReadDataBytes)(TMpegHandle, void*, int32_t) = nullptr;
  int32_t (*mpeg_ReadDataBytesEx)(TMpegHandle, void*, int32_t, int32_t*) = nullptr;
  int32_t (*mpeg_AbortReadData)(TMpegHandle) = nullptr;
  int32_t (*mpeg_GetDone)(TMpegHandle) = nullptr;
  int32_t (*mpeg_ScanFile)(TMpegHandle) = nullptr;
  int32_t (*mpeg_ScanFileEx)(TMpegHandle, TMpegProgressProc, void*) = nullptr;
  int32_t (*mpeg_EncryptFile)(TMpegHandle, const char*, const char*) = nullptr;
  int32_t (*mpeg_ReadID3Tag)(TMpegHandle, TMpegID3Tag*) = nullptr;
  int32_t (*mpeg_GetErrorText)(int32_t code, char* buffer, int32_t size) = nullptr;
};

// Loads the named library into lib and resolves every entry point. On failure
// shows "Unable to load MMMPEG32.DLL" (no such library) or "Invalid Mpeg Decoder
// DLL version" (mpeg_Version missing or below 25, or another entry point missing,
// which calling would crash on) as an error box, leaves lib unloaded and returns
// false.
bool LoadMpegLibrary(TMpegLibrary& lib, const std::string& name = kMpegLibraryName);
void UnloadMpegLibrary(TMpegLibrary& lib);

// The process-wide library, loaded on need; null while it cannot be loaded. Any
// thread.
const TMpegLibrary* MpegLibrary();

// The library's text for a code; empty when even that call fails.
std::string MpegErrorText(const TMpegLibrary& lib, int32_t code);

// The genre name the MPEG binding shows for a tag's genre index: the ID3v1 genre
// list for 0..125 with four names of its own, empty for larger indices.
std::string MpegGenreName(int index);

}  // namespace kelvara
