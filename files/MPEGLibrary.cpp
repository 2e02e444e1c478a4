/*
 * Loads the decoder library, resolves every entry point and checks its version, into either a
 * caller's record or one process-wide record whose loading is serialised by a mutex. TryLoad does
 * the work and returns the user's message on failure, and LoadMpegLibrary and MpegLibrary show
 * that message in an error box. A failed attempt leaves the record reset, so the next call tries
 * again.
 */
#include "files/MPEGLibrary.h"

#include <mutex>

#include "files/TID3v1Tag.h"
#include "platform/DynLib.h"
#include "platform/MessageBox.h"

namespace kelvara {

namespace {

template <typename F>
bool Resolve(TMpegLibrary& lib, F& slot, const char* name) {
  slot = reinterpret_cast<F>(platform::GetProcAddress(lib.module, name));
  return slot != nullptr;
}

bool ResolveAll(TMpegLibrary& lib) {
  bool ok = true;
// The call comes before && ok so a missing entry does not stop the rest from being resolved.
#define KELVARA_MPEG_ENTRY(n) ok = Resolve(lib, lib.n, #n) && ok;
  KELVARA_MPEG_ENTRY(mpeg_Version)
  KELVARA_MPEG_ENTRY(mpeg_Init)
  KELVARA_MPEG_ENTRY(mpeg_Done)
  KELVARA_MPEG_ENTRY(mpeg_SetDecryptCallback)
  KELVARA_MPEG_ENTRY(mpeg_SetDecryptMode)
  KELVARA_MPEG_ENTRY(mpeg_Clear)
  KELVARA_MPEG_ENTRY(mpeg_SetTrailingHeader)
  KELVARA_MPEG_ENTRY(mpeg_SetFileOffset)
  KELVARA_MPEG_ENTRY(mpeg_SetExactPosition)
  KELVARA_MPEG_ENTRY(mpeg_SetFileName)
  KELVARA_MPEG_ENTRY(mpeg_GetFileName)
  KELVARA_MPEG_ENTRY(mpeg_GetEmpty)
  KELVARA_MPEG_ENTRY(mpeg_GetFileInfo)
  KELVARA_MPEG_ENTRY(mpeg_SetChannelMode)
  KELVARA_MPEG_ENTRY(mpeg_GetChannelMode)
  KELVARA_MPEG_ENTRY(mpeg_SetPosition)
  KELVARA_MPEG_ENTRY(mpeg_GetPosition)
  KELVARA_MPEG_ENTRY(mpeg_OpenFile)
  KELVARA_MPEG_ENTRY(mpeg_CloseFile)
  KELVARA_MPEG_ENTRY(mpeg_ResetFile)
  KELVARA_MPEG_ENTRY(mpeg_ReadDataBytes)
  KELVARA_MPEG_ENTRY(mpeg_ReadDataBytesEx)
  KELVARA_MPEG_ENTRY(mpeg_AbortReadData)
  KELVARA_MPEG_ENTRY(mpeg_GetDone)
  KELVARA_MPEG_ENTRY(mpeg_ScanFile)
  KELVARA_MPEG_ENTRY(mpeg_ScanFileEx)
  KELVARA_MPEG_ENTRY(mpeg_EncryptFile)
  KELVARA_MPEG_ENTRY(mpeg_ReadID3Tag)
  KELVARA_MPEG_ENTRY(mpeg_GetErrorText)
#undef KELVARA_MPEG_ENTRY
  return ok;
}

void ShowLoadError(const char* text) {
  platform::ShowMessageBox(text, "Error", platform::mtError, platform::mbOK);
}

// Loads and checks the library; returns null on success, else the user's message.
const char* TryLoad(TMpegLibrary& lib, const std::string& name) {
  // An already loaded record is kept as it is and counts as success.
  if (lib.loaded) return nullptr;
  lib = TMpegLibrary{};
  // dlopen shows no error box of its own, so there is nothing to suppress here.
  lib.module = platform::LoadLibrary(name);
  if (!lib.module) return "Unable to load MMMPEG32.DLL";
  bool all = ResolveAll(lib);
  // mpeg_Version is checked for null before it is called; a library reporting 24 is refused since
  // 24 < 25.
  if (!lib.mpeg_Version || lib.mpeg_Version() < kMinMpegLibraryVersion || !all) {
    UnloadMpegLibrary(lib);
    return "Invalid Mpeg Decoder DLL version";
  }
  lib.loaded = true;
  return nullptr;
}

// The process-wide library; unloaded when the process ends.
struct TGlobalLibrary {
  std::mutex lock;
  TMpegLibrary lib;
  // Frees the module when the static record is destroyed at process end.
  ~TGlobalLibrary() { UnloadMpegLibrary(lib); }
};

TGlobalLibrary& Global() {
  static TGlobalLibrary g;
  return g;
}

}  // namespace

bool LoadMpegLibrary(TMpegLibrary& lib, const std::string& name) {
  const char* failure = TryLoad(lib, name);
  if (failure) ShowLoadError(failure);
  return failure == nullptr;
}

void UnloadMpegLibrary(TMpegLibrary& lib) {
  if (lib.module) platform::FreeLibrary(lib.module);
  lib = TMpegLibrary{};
}

const TMpegLibrary* MpegLibrary() {
  TGlobalLibrary& g = Global();
  const char* failure;
  {
    std::lock_guard<std::mutex> guard(g.lock);
    failure = TryLoad(g.lib, kMpegLibraryName);
  }
  // The box is shown without the lock held: it may wait for the user.
  if (failure) ShowLoadError(failure);
  return failure ? nullptr : &g.lib;
}

std::string MpegErrorText(const TMpegLibrary& lib, int32_t code) {
  char text[256] = {};
  // Any non-zero result, such as MPEG_ERR_PARAM for an unknown code, yields an empty string rather
  // than the buffer's text.
  if (!lib.mpeg_GetErrorText || lib.mpeg_GetErrorText(code, text, sizeof text) != 0) return {};
  // Terminated here as well, whatever the library wrote into the last byte.
  text[sizeof text - 1] = '\0';
  return text;
}

std::string MpegGenreName(int index) {
  if (index < 0 || index > 125) return {};
  // Four indices get spellings of their own; every other index in range comes from the shared
  // ID3v1 genre list.
  switch (index) {
    case 40: return "Alt. Rock";
    case 67: return "Psychadelic";
    case 84: return "Fusion";
    case 123: return "A capella";
    default: return ID3GenreName(index);
  }
}

}  // namespace kelvara
