#pragma once
// The binding to the MP3 encoder libraries "LAME_ENC.DLL" (lame_enc.so) and
// "BLADEENC.DLL" (bladeenc.so): their entry points and loading them. The records
// exchanged with them are those of extlibs/lame_enc/lame_enc.h.
//
// A library is loaded on first need and again on every later need until it
// succeeds; once loaded it stays until the process ends. A library that lacks one of
// the five required entry points (beInitStream, beEncodeChunk, beDeinitStream,
// beCloseStream, beVersion) counts as not loadable: calling through a missing one
// would crash. beWriteVBRHeader and beWriteInfoTag are optional.
//
// Thread contract: BeEncoderLibrary may be called from any thread (loading is
// serialised); a loaded library's function pointers never change.

#include <string>

#include "extlibs/lame_enc/lame_enc.h"

namespace kelvara {

inline constexpr const char* kLameEncoderLibraryName = "LAME_ENC.DLL";
inline constexpr const char* kBladeEncoderLibraryName = "BLADEENC.DLL";

struct TBeEncoderLibrary {
  void* module = nullptr;
  BEINITSTREAM beInitStream = nullptr;
  BEENCODECHUNK beEncodeChunk = nullptr;
  BEDEINITSTREAM beDeinitStream = nullptr;
  BECLOSESTREAM beCloseStream = nullptr;
  BEVERSION beVersion = nullptr;          // resolved, not called
  BEWRITEVBRHEADER beWriteVBRHeader = nullptr;  // optional
  BEWRITEINFOTAG beWriteInfoTag = nullptr;      // optional
};

// The library of that name, loaded on need; null while it cannot be loaded (detail,
// when given, receives the loader's reason). Any thread.
const TBeEncoderLibrary* BeEncoderLibrary(const std::string& name, std::string* detail = nullptr);

}  // namespace kelvara
