/*
 * Loads DSP plug-in libraries, lists and binds their modules, and wraps every module routine so
 * that a C++ exception leaving the library becomes a failure return. LoadDSPLibrary and
 * OpenDSPLibrary both reach the header through FindEntryPoint and AcceptedHeader, and the entry
 * point that is found decides whether modules are bound as layout A or layout B. Loading records
 * only descriptions and Count before unloading. Opening loads the library again and keeps the
 * handle until CloseDSPLibrary quits each module and frees it. InitModule acts only on a bound
 * module, and processing, restarting and delay queries answer failure or 0 until it succeeds.
 */
#include "dsp/TPlugInDSP.h"

#include <algorithm>
#include <cctype>

namespace kelvara {

namespace {

struct EntryPoint {
  TDSPGetHeaderProc proc = nullptr;
  bool layoutB = false;
};

// The entry points in the order they are looked up; only the last marks layout B.
EntryPoint FindEntryPoint(platform::TLibHandle lib) {
  // When a library exports several entry points, the first in this order wins. The name ==
  // kDSPEntryB test compares pointers, which holds because name runs over these same constants.
  for (const char* name : {kDSPEntryA1, kDSPEntryA2, kDSPEntryB}) {
    if (void* p = platform::GetProcAddress(lib, name))
      return {reinterpret_cast<TDSPGetHeaderProc>(p), name == kDSPEntryB};
  }
  return {};
}

// The library's header when it is acceptable (present, version above 15).
TDSPHeader* AcceptedHeader(const EntryPoint& entry) {
  if (!entry.proc) return nullptr;
  TDSPHeader* h = nullptr;
  try {
    h = entry.proc();
  } catch (...) {
    return nullptr;
  }
  // A null header or one of version 15 or less is refused, so the library counts as having no
  // entry point.
  return h && h->version > 15 ? h : nullptr;
}

void* ModuleAt(TDSPHeader* h, int index) {
  if (!h->getModule) return nullptr;
  try {
    return h->getModule(index);
  } catch (...) {
    return nullptr;
  }
}

const char* DescriptionOf(void* module) {
  // Both layouts start with the description pointer.
  const char* d = *static_cast<const char* const*>(module);
  // A null description becomes an empty string, so assigning it to a std::string never reads
  // through null.
  return d ? d : "";
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Layout A: what the module is told before Init and Restart.
void WriteFormat(TDSPModuleA* a, const WAVEFORMATEX* f, int bufferSize) {
  a->sampleRate = f ? static_cast<int32_t>(f->nSamplesPerSec) : 22050;
  a->channels = f ? f->nChannels : 1;
  // Two bytes per sample. For example, bufferSize 4096 in stereo gives 4096 / (2 × 2) = 1024
  // frames. The max keeps a 0-channel format from dividing by zero.
  a->bufferFrames = bufferSize / (std::max(a->channels, 1) * 2);
}

}  // namespace

std::unique_ptr<TPlugInDSP> LoadDSPLibrary(const std::string& fileName) {
  platform::TLibHandle lib = platform::LoadLibrary(fileName);
  if (!lib) return nullptr;
  std::unique_ptr<TPlugInDSP> dsp;
  if (TDSPHeader* h = AcceptedHeader(FindEntryPoint(lib))) {
    dsp = std::make_unique<TPlugInDSP>();
    dsp->FileName = Upper(fileName);
    dsp->LoadName = fileName;
    dsp->Description = h->description ? h->description : "";
    // Listing stops at the first null module, so Count is one more than the last index found and
    // never exceeds kMaxDSPModules.
    for (int i = 0; i < kMaxDSPModules; ++i) {
      void* m = ModuleAt(h, i);
      if (!m) break;
      dsp->Modules[i].Description = DescriptionOf(m);
      dsp->Count = i + 1;
    }
  }
  // The record only lists the modules; the library is loaded again when opened.
  platform::FreeLibrary(lib);
  return dsp;
}

bool OpenDSPLibrary(TPlugInDSP* dsp, void* parentWindow) {
  if (!dsp) return false;
  if (dsp->LibraryOpen) return true;
  // A record whose LoadName is empty falls back to the upper-cased FileName.
  platform::TLibHandle lib = platform::LoadLibrary(dsp->LoadName.empty() ? dsp->FileName : dsp->LoadName);
  EntryPoint entry = lib ? FindEntryPoint(lib) : EntryPoint{};
  TDSPHeader* h = AcceptedHeader(entry);
  if (!h) {
    if (lib) platform::FreeLibrary(lib);
    dsp->Handle = nullptr;
    return false;
  }
  dsp->Handle = lib;
  dsp->Header = h;
  dsp->GetDelayFrames = reinterpret_cast<TDSPGetDelayFramesProc>(platform::GetProcAddress(lib, kDSPDelayQuery));
  int count = 0;
  for (int i = 0; i < kMaxDSPModules; ++i) {
    void* m = ModuleAt(h, i);
    if (!m) break;
    TDSPModule& mod = dsp->Modules[i];
    mod.Description = DescriptionOf(m);
    mod.Initialized = false;
    mod.ModuleA = nullptr;
    mod.ModuleB = nullptr;
    if (entry.layoutB) {
      mod.ModuleB = static_cast<TDSPModuleB*>(m);
      mod.ModuleB->hwndParent = parentWindow;
      mod.ModuleB->hDllInstance = lib;
    } else {
      mod.ModuleA = static_cast<TDSPModuleA*>(m);
      mod.ModuleA->hwndParent = parentWindow;
      mod.ModuleA->hDllInstance = lib;
    }
    count = i + 1;
  }
  // Modules beyond what the library offers now are left unbound.
  for (int i = count; i < dsp->Count; ++i) dsp->Modules[i] = TDSPModule{dsp->Modules[i].Description};
  // Count follows what the library offers now, which may be fewer or more modules than were
  // listed.
  dsp->Count = count;
  dsp->LibraryOpen = true;
  return true;
}

void CloseDSPLibrary(TPlugInDSP* dsp) {
  if (!dsp || !dsp->LibraryOpen) return;
  for (int i = 0; i < dsp->Count; ++i) {
    QuitModule(dsp->Modules[i]);
    dsp->Modules[i].ModuleA = nullptr;
    dsp->Modules[i].ModuleB = nullptr;
    dsp->Modules[i].Initialized = false;  // the library goes, and its state with it
  }
  dsp->Header = nullptr;
  dsp->GetDelayFrames = nullptr;
  dsp->LibraryOpen = false;
  // The library is freed only after every module was quit, because Quit runs code inside the
  // library.
  platform::FreeLibrary(dsp->Handle);
  dsp->Handle = nullptr;
}

void FreeDSPLibrary(std::unique_ptr<TPlugInDSP>& dsp) {
  if (!dsp) return;
  CloseDSPLibrary(dsp.get());
  dsp.reset();
}

void ConfigModule(TDSPModule& m) {
  try {
    if (m.ModuleA && m.ModuleA->Config) m.ModuleA->Config(m.ModuleA);
    else if (m.ModuleB && m.ModuleB->Config) m.ModuleB->Config(m.ModuleB);
  } catch (...) {
  }
}

bool InitModule(TDSPModule& m, const WAVEFORMATEX* format, int bufferSize) {
  // An initialised module answers true without a second Init. A non-positive bufferSize leaves the
  // state as it is.
  if (m.Initialized || bufferSize <= 0) return m.Initialized;
  try {
    if (m.ModuleA) {
      WriteFormat(m.ModuleA, format, bufferSize);
      // Init reports success with 0. A layout-A module without an Init routine stays
      // uninitialised.
      if (m.ModuleA->Init) m.Initialized = m.ModuleA->Init(m.ModuleA) == 0;
    } else if (m.ModuleB && m.ModuleB->Init) {
      m.Initialized = m.ModuleB->Init(m.ModuleB) == 0;
    }
  } catch (...) {
    m.Initialized = false;
  }
  return m.Initialized;
}

bool RestartModule(TDSPModule& m, const WAVEFORMATEX* format, int bufferSize) {
  if (!m.Initialized || bufferSize <= 0) return false;
  try {
    if (m.ModuleA) {
      WriteFormat(m.ModuleA, format, bufferSize);
      // A missing Restart routine counts as success. Layout B has no restart step, so it succeeds
      // whenever it is bound.
      return m.ModuleA->Restart ? m.ModuleA->Restart(m.ModuleA) == 0 : true;
    }
    return m.ModuleB != nullptr;
  } catch (...) {
    return false;
  }
}

uint32_t ProcessModule(TDSPModule& m, void* data, uint32_t bytes, const WAVEFORMATEX* format, uint32_t capacity) {
  if (!m.Initialized || !data || !format) return 0;
  // For example, 16-bit stereo gives 2 × 2 = 4 bytes per frame. A zero frame size is refused
  // before it can be divided by.
  const uint32_t frameSize = static_cast<uint32_t>(format->wBitsPerSample / 8) * format->nChannels;
  if (frameSize == 0) return 0;
  try {
    if (m.ModuleA) {
      if (!m.ModuleA->ModifySamples) return 0;
      m.ModuleA->ModifySamples(m.ModuleA, static_cast<int16_t*>(data));
      // Layout A changes the buffer in place, sized by WriteFormat, and the byte count is reported
      // unchanged.
      return bytes;
    }
    if (m.ModuleB && m.ModuleB->ModifySamples) {
      int32_t frames = m.ModuleB->ModifySamples(m.ModuleB, static_cast<int16_t*>(data),
                                                static_cast<int32_t>(bytes / frameSize), format->wBitsPerSample,
                                                format->nChannels, static_cast<int32_t>(format->nSamplesPerSec));
      if (frames <= 0) return 0;
      // The answer is cut to whole frames that fit capacity. For example, 1500 frames of 4 bytes
      // with capacity 4098 gives min(6000, 1024 × 4) = 4096.
      return std::min(static_cast<uint64_t>(frames) * frameSize, static_cast<uint64_t>(capacity / frameSize) * frameSize);
    }
  } catch (...) {
  }
  return 0;
}

int ModuleDelayFrames(const TPlugInDSP& dsp, const TDSPModule& m, const WAVEFORMATEX* format) {
  void* module = m.ModuleA ? static_cast<void*>(m.ModuleA) : static_cast<void*>(m.ModuleB);
  if (!dsp.LibraryOpen || !dsp.GetDelayFrames || !m.Initialized || !module || !format) return 0;
  try {
    // A negative answer from the library is reported as 0.
    return std::max<int32_t>(0, dsp.GetDelayFrames(module, format->wBitsPerSample, format->nChannels,
                                                   static_cast<int32_t>(format->nSamplesPerSec)));
  } catch (...) {
    return 0;
  }
}

void QuitModule(TDSPModule& m) {
  if (!m.Initialized) return;
  try {
    if (m.ModuleA && m.ModuleA->Quit) m.ModuleA->Quit(m.ModuleA);
    else if (m.ModuleB && m.ModuleB->Quit) m.ModuleB->Quit(m.ModuleB);
  } catch (...) {
    return;  // stays set when Quit raised an error
  }
  m.Initialized = false;
}

}  // namespace kelvara
