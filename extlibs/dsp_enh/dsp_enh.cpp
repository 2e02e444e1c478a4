// dsp_enh: the Compressor/Limiter/Enhancer DSP plug-in (layout B, entry point
// "winampDSPGetHeader2"), one module, which tells the host its limiter's delay through
// the delay query. The processing is TEnhancer (Enhancer.cpp).
//
// Settings live under HKEY_LOCAL_MACHINE "Software\Ioscasoft\Enhancer\Version 017"
// (the main window writes its start-up values there); Init reads them, Config lets
// the user change them in a Qt dialog when the host runs a Qt application, and
// stores them back. A missing or unreadable value takes its start-up value.
//
// Threads: Init, Config and Quit come from the host's main thread, ModifySamples
// from an audio thread. New settings reach the audio thread through atomics and are
// picked up at the start of the next buffer without waiting; the processing state
// has its own lock, held only by ModifySamples and Quit (uncontended unless two hosts
// share the library, which then share the module as with any plug-in library).

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define KELVARA_ENH_HAS_MXCSR 1
#endif

#include "dsp/DSPPlugInRecords.h"
#include "extlibs/dsp_enh/Enhancer.h"
#include "platform/TRegistry.h"

namespace kelvara::enh {
namespace {

constexpr const char* kRegistryKey = "Software\\Ioscasoft\\Enhancer\\Version 017";

std::atomic<int32_t> g_values[12];
std::atomic<uint32_t> g_version{0};
std::mutex g_stateMutex;  // guards g_enhancer and g_seenVersion
TEnhancer g_enhancer;
uint32_t g_seenVersion = ~0u;

void Publish(const TEnhancerSettings& s) {
  TEnhancerSettings c = Clamped(s);
  for (int i = 0; i < 12; ++i) g_values[i].store(*SettingField(c, i), std::memory_order_relaxed);
  g_version.fetch_add(1, std::memory_order_release);
}

// Until Init reads the registry the module runs with the start-up values.
[[maybe_unused]] const bool g_defaultsPublished = (Publish(TEnhancerSettings{}), true);

TEnhancerSettings Current() {
  TEnhancerSettings s;
  for (int i = 0; i < 12; ++i) *SettingField(s, i) = g_values[i].load(std::memory_order_relaxed);
  return s;
}

TEnhancerSettings ReadRegistry() {
  TEnhancerSettings s;  // start-up values
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(kRegistryKey)) {
      for (int i = 0; i < 12; ++i) *SettingField(s, i) = reg.ReadIntegerDef(kSettingNames[i], *SettingField(s, i));
    }
  } catch (...) {
    // An unreadable store leaves the start-up values.
  }
  return Clamped(s);
}

bool WriteRegistry(const TEnhancerSettings& s) {
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(kRegistryKey, true)) return false;
    TEnhancerSettings c = s;
    for (int i = 0; i < 12; ++i) reg.WriteInteger(kSettingNames[i], *SettingField(c, i));
    return true;
  } catch (...) {
    return false;
  }
}

// Applies settings from the next buffer on and stores them; true when stored.
bool Apply(const TEnhancerSettings& s) {
  Publish(s);
  return WriteRegistry(Clamped(s));
}

// Flush-to-zero and denormals-are-zero for the duration of one buffer.
class DenormalGuard {
public:
#ifdef KELVARA_ENH_HAS_MXCSR
  DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~DenormalGuard() { _mm_setcsr(saved_); }

private:
  unsigned saved_;
#endif
};

int32_t Init(TDSPModuleB*) {
  Publish(ReadRegistry());
  std::lock_guard<std::mutex> lock(g_stateMutex);
  g_enhancer.Reset();
  return 0;
}

// Only 16-bit mono and stereo are processed; anything else passes unchanged.
bool Processes(int32_t bits, int32_t channels) { return bits == 16 && (channels == 1 || channels == 2); }

int32_t ModifySamples(TDSPModuleB*, int16_t* samples, int32_t frames, int32_t bits, int32_t channels, int32_t rate) {
  if (!samples || frames <= 0) return frames < 0 ? 0 : frames;
  if (!Processes(bits, channels)) return frames;
  std::lock_guard<std::mutex> lock(g_stateMutex);
  uint32_t version = g_version.load(std::memory_order_acquire);
  if (version != g_seenVersion || rate != g_enhancer.SampleRate() || channels != g_enhancer.Channels()) {
    g_enhancer.Configure(Current(), rate, channels);
    g_seenVersion = version;
  }
  DenormalGuard guard;
  g_enhancer.Process(samples, frames);
  return frames;
}

void Quit(TDSPModuleB*) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  g_enhancer.Reset();
}

// The folder this library was loaded from, where its dialog library lies.
std::string OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&Init), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

using TDialogProc = int32_t (*)(int32_t* values, const char* const* names, int32_t count);

void Config(TDSPModuleB*) {
  // Only inside a Qt application: its instance pointer is visible to every library.
  auto** app = reinterpret_cast<void**>(::dlsym(RTLD_DEFAULT, "_ZN16QCoreApplication4selfE"));
  if (!app || !*app) return;
  // The dialog library links Qt; it is loaded once and stays (Qt libraries must not
  // be unloaded while the application runs).
  static void* dialogLib = ::dlopen((OwnFolder() + "/dsp_enh_config.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!dialogLib) return;
  auto run = reinterpret_cast<TDialogProc>(::dlsym(dialogLib, "dsp_enh_config_dialog"));
  if (!run) return;
  TEnhancerSettings s = Current();
  int32_t values[12];
  for (int i = 0; i < 12; ++i) values[i] = *SettingField(s, i);
  if (run(values, kSettingNames, 12) != 1) return;
  for (int i = 0; i < 12; ++i) *SettingField(s, i) = values[i];
  Apply(s);
}

TDSPModuleB g_module = {"Compressor/Limiter/Enhancer", nullptr, nullptr, &Config, &Init, &ModifySamples, &Quit};

void* GetModule(int32_t index) { return index == 0 ? &g_module : nullptr; }

TDSPHeader g_header = {0x20, "Kelvara Compressor/Limiter/Enhancer v0.17", &GetModule};

}  // namespace
}  // namespace kelvara::enh

extern "C" {

__attribute__((visibility("default"))) kelvara::TDSPHeader* winampDSPGetHeader2() { return &kelvara::enh::g_header; }

// The delay query of the plug-in interface: the limiter's look-ahead at the rate, in
// frames, for the streams ModifySamples processes (it does not depend on the
// settings); other streams pass undelayed.
__attribute__((visibility("default"))) int32_t kelvaraDSPGetDelayFrames(void* module, int32_t bits, int32_t channels,
                                                                        int32_t rate) {
  using namespace kelvara::enh;
  return module == &g_module && Processes(bits, channels) ? TEnhancer::LatencyFramesAt(rate) : 0;
}

// For tests: subnormal numbers in the processing state (always 0).
__attribute__((visibility("default"))) int32_t dsp_enh_subnormal_state_count() {
  std::lock_guard<std::mutex> lock(kelvara::enh::g_stateMutex);
  return kelvara::enh::g_enhancer.SubnormalStateCount();
}

// What the dialog does on OK: takes the twelve values (registry order), applies them
// from the next buffer on and stores them in the registry. Returns 1 when stored.
__attribute__((visibility("default"))) int32_t dsp_enh_apply_settings(const int32_t* values) {
  using namespace kelvara::enh;
  if (!values) return 0;
  TEnhancerSettings s;
  for (int i = 0; i < 12; ++i) *SettingField(s, i) = values[i];
  return Apply(s) ? 1 : 0;
}

}  // extern "C"
