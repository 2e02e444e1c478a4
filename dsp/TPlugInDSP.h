#pragma once
// A DSP plug-in library as the host knows it: the library record with its module
// list, and the library and module operations. The records the library itself
// exchanges are in dsp/DSPPlugInRecords.h.
//
// Lifecycle of a record: listed (LoadDSPLibrary: the library is loaded, its modules
// are listed and it is unloaded again) → opened (OpenDSPLibrary: loaded again, each
// module bound to the parent window) → modules initialised, processed, restarted,
// quit → closed (CloseDSPLibrary: every module quit, library unloaded) → freed.
//
// Errors raised inside a library (C++ exceptions leaving its routines) are caught
// here and count as failure. None of these operations lock; TMMDSPPlugin serialises
// them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/MMSystem.h"
#include "dsp/DSPPlugInRecords.h"
#include "platform/DynLib.h"

namespace kelvara {

inline constexpr int kMaxDSPModules = 100;

struct TDSPModule {
  std::string Description;
  bool Initialized = false;
  TDSPModuleA* ModuleA = nullptr;  // exactly one of the two is set while opened
  TDSPModuleB* ModuleB = nullptr;
};

struct TPlugInDSP {
  std::string FileName;               // the name given to LoadDSPLibrary, upper-cased
  platform::TLibHandle Handle = nullptr;  // null while not opened
  std::string Description;
  std::array<TDSPModule, kMaxDSPModules> Modules;
  int Count = 0;
  bool LibraryOpen = false;
  TDSPHeader* Header = nullptr;       // while opened
  // The name as given: file names are case-sensitive here, so the library is
  // loaded again under this name, not under the upper-cased FileName.
  std::string LoadName;
  // The library's delay query while opened; null while closed or when it has none.
  TDSPGetDelayFramesProc GetDelayFrames = nullptr;
};

// Null when the library cannot be loaded, exports no entry point, or its header is
// missing or of version 15 or less. The library is unloaded again in every case.
std::unique_ptr<TPlugInDSP> LoadDSPLibrary(const std::string& fileName);
// Loads the library again and binds its modules to the window; true when opened.
bool OpenDSPLibrary(TPlugInDSP* dsp, void* parentWindow);
// Quits every module and unloads the library; errors of the library are ignored.
void CloseDSPLibrary(TPlugInDSP* dsp);
// Closes and disposes of the record; dsp is null afterwards.
void FreeDSPLibrary(std::unique_ptr<TPlugInDSP>& dsp);

// Module operations; see the host element for when each is called.
void ConfigModule(TDSPModule& m);
bool InitModule(TDSPModule& m, const WAVEFORMATEX* format, int bufferSize);
bool RestartModule(TDSPModule& m, const WAVEFORMATEX* format, int bufferSize);
// Processes bytes of 16-bit frames in place; returns the bytes now in the buffer
// (0 when the module is not initialised, has no routine, or fails). A layout-B
// module's answer is limited to capacity bytes, the room the buffer really has.
uint32_t ProcessModule(TDSPModule& m, void* data, uint32_t bytes, const WAVEFORMATEX* format, uint32_t capacity);
void QuitModule(TDSPModule& m);
// The frames by which an initialised module of the opened library delays a stream of
// the format, from the library's delay query; 0 without a format, when the library has
// no query, the module is not initialised, or the query fails or answers below 0.
int ModuleDelayFrames(const TPlugInDSP& dsp, const TDSPModule& m, const WAVEFORMATEX* format);

}  // namespace kelvara
