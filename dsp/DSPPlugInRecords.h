#pragma once
// The records a DSP plug-in library and its host exchange (the Winamp DSP plug-in
// interface and the older module layout of the same family). The documented field
// order is kept with native widths: pointers and window handles are pointer-sized,
// counts and results 32-bit. Routines use the C calling convention and take their
// module record first.
//
// A library exports one entry point without arguments that returns its header:
//   "winampDSPGetHeader2"                          -> modules of layout B
//   "winampDSPGetHeader" or "MMPlugInDSPGetHeader" -> modules of layout A
//
// A library whose modules delay the stream (a look-ahead limiter, a linear-phase
// filter) may also export the delay query "kelvaraDSPGetDelayFrames" (our addition to
// the interface; the libraries of the family do not know it). The host looks it up
// when it opens the library; a library without it is taken to delay by nothing.
//
// This header is shared by the host (dsp/) and the plug-ins (extlibs/); it holds
// declarations only.

#include <cstdint>

namespace kelvara {

extern "C" {

// Returned by the entry point. version must be greater than 15.
struct TDSPHeader {
  int32_t version;
  const char* description;
  // Called with 0, 1, 2, … until it returns null; the record is of the layout the
  // entry point stands for.
  void* (*getModule)(int32_t index);
};

// Layout B ("winampDSPGetHeader2").
struct TDSPModuleB {
  const char* description;
  void* hwndParent;    // written by the host when it opens the library
  void* hDllInstance;  // written by the host when it opens the library
  void (*Config)(TDSPModuleB* self);
  int32_t (*Init)(TDSPModuleB* self);  // 0 = success
  // Processes frameCount frames in place and returns the number of frames now in
  // the buffer; the buffer has room for twice the frames it was given.
  int32_t (*ModifySamples)(TDSPModuleB* self, int16_t* samples, int32_t frameCount, int32_t bitsPerSample,
                           int32_t channels, int32_t sampleRate);
  void (*Quit)(TDSPModuleB* self);
};

// Layout A ("winampDSPGetHeader", "MMPlugInDSPGetHeader").
struct TDSPModuleA {
  const char* description;
  void* hwndParent;
  void* hDllInstance;
  int32_t sampleRate;    // written before Init and Restart
  int32_t channels;      // written before Init and Restart
  int32_t bufferFrames;  // written before Init and Restart: buffer bytes div (channels × 2)
  void (*Config)(TDSPModuleA* self);
  int32_t (*Init)(TDSPModuleA* self);     // 0 = success
  int32_t (*Restart)(TDSPModuleA* self);  // 0 = success; may be null
  // Processes bufferFrames frames in place; the byte count stays the same.
  void (*ModifySamples)(TDSPModuleA* self, int16_t* samples);
  int32_t unused[2];
  void (*Quit)(TDSPModuleA* self);
};

using TDSPGetHeaderProc = TDSPHeader* (*)();

// The delay query: the frames by which the module (a record its getModule returned,
// of either layout) shifts a stream of this format with its current settings; output
// frame n carries input frame n - delay. The format comes as ModifySamples of layout B
// takes it. Asked on the host's main thread between Init and Quit, never during
// ModifySamples of the same module.
using TDSPGetDelayFramesProc = int32_t (*)(void* module, int32_t bitsPerSample, int32_t channels, int32_t sampleRate);

}  // extern "C"

inline constexpr const char* kDSPEntryA1 = "winampDSPGetHeader";
inline constexpr const char* kDSPEntryA2 = "MMPlugInDSPGetHeader";
inline constexpr const char* kDSPEntryB = "winampDSPGetHeader2";
inline constexpr const char* kDSPDelayQuery = "kelvaraDSPGetDelayFrames";

}  // namespace kelvara
