#pragma once
// The encoder stream behind the be* entry points of both encoder libraries. Each
// library (lame_enc.so, bladeenc.so) compiles this engine in and exports the entry
// points with its own traits: which configuration kinds it accepts and whether it
// writes the LAME/Xing info frame.

#include "extlibs/lame_enc/lame_enc.h"

namespace kelvara::beenc {

struct LibraryTraits {
  bool acceptsLameConfig;  // BE_CONFIG_LAME as well as BE_CONFIG_MP3
  bool writesInfoTag;      // honours bWriteVBRHeader; offers the tag calls
  uint8_t dllMajor;
  uint8_t dllMinor;
  const char* homepage;
};

BE_ERR InitStream(const LibraryTraits& traits, const BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,
                  HBE_STREAM* stream);
BE_ERR EncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* outputBytes);
BE_ERR DeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes);
BE_ERR CloseStream(HBE_STREAM stream);
void Version(const LibraryTraits& traits, BE_VERSION* version);
BE_ERR WriteInfoTag(HBE_STREAM stream, const char* fileName);
BE_ERR WriteVBRHeader(const char* fileName);

}  // namespace kelvara::beenc

// The five entry points every encoder library exports, bound to its traits.
#define KELVARA_BE_EXPORT extern "C" __attribute__((visibility("default")))
#define KELVARA_BE_ENTRY_POINTS(traits)                                                                       \
  KELVARA_BE_EXPORT BE_ERR beInitStream(const BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,     \
                                        HBE_STREAM* stream) {                                                 \
    return kelvara::beenc::InitStream(traits, config, samples, bufferSize, stream);                           \
  }                                                                                                           \
  KELVARA_BE_EXPORT BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* pcm,             \
                                         uint8_t* output, uint32_t* outputBytes) {                            \
    return kelvara::beenc::EncodeChunk(stream, samples, pcm, output, outputBytes);                            \
  }                                                                                                           \
  KELVARA_BE_EXPORT BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes) {        \
    return kelvara::beenc::DeinitStream(stream, output, outputBytes);                                         \
  }                                                                                                           \
  KELVARA_BE_EXPORT BE_ERR beCloseStream(HBE_STREAM stream) { return kelvara::beenc::CloseStream(stream); }   \
  KELVARA_BE_EXPORT void beVersion(BE_VERSION* version) { kelvara::beenc::Version(traits, version); }
