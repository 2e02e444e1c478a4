// The plug-ins the host tests load. One source, built into several libraries that
// differ by these definitions:
//   TP_ENTRY     0 "winampDSPGetHeader" (layout A), 1 "MMPlugInDSPGetHeader" (A),
//                2 "winampDSPGetHeader2" (B), 3 both "winampDSPGetHeader" and
//                "winampDSPGetHeader2", -1 no entry point at all
//   TP_VERSION   header version
//   TP_MODULES   number of modules offered
//   TP_BEHAVIOUR 0 invert every sample (s -> ~s), 1 invert and return half the
//                frames (layout B), 2 throw from ModifySamples
// Module 1 fails: its Init (layout B) or its Restart (layout A) answers 1. Module 2
// of layout A has no Restart routine.

#include <cstdio>
#include <stdexcept>

#include "dsp/DSPPlugInRecords.h"
#include "extlibs/testplugins/TestPluginStats.h"

using namespace kelvara;

namespace {

TestPluginStats g_stats{};
char g_names[TP_MODULES][40];
int Slot(const void* m, const void* first, size_t size) {
  auto i = (static_cast<const char*>(m) - static_cast<const char*>(first)) / static_cast<ptrdiff_t>(size);
  return i < 3 ? static_cast<int>(i) : 0;
}

void Invert(int16_t* s, int n) {
  for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(~s[i]);
}

const char* Name(int i) {
  std::snprintf(g_names[i], sizeof g_names[i], "Test module %d", i);
  return g_names[i];
}

// --- layout B ---
TDSPModuleB g_b[TP_MODULES];

int SlotB(TDSPModuleB* m) { return Slot(m, g_b, sizeof(TDSPModuleB)); }
void ConfigB(TDSPModuleB* m) { ++g_stats.config[SlotB(m)]; }
int32_t InitB(TDSPModuleB* m) {
  ++g_stats.init[SlotB(m)];
  g_stats.lastParent = m->hwndParent;
  return SlotB(m) == 1 ? 1 : 0;
}
int32_t ModifyB(TDSPModuleB* m, int16_t* s, int32_t frames, int32_t bits, int32_t ch, int32_t rate) {
  ++g_stats.modify[SlotB(m)];
  g_stats.lastFrames = frames;
  g_stats.lastBits = bits;
  g_stats.lastChannels = ch;
  g_stats.lastRate = rate;
  if (TP_BEHAVIOUR == 2) throw std::runtime_error("fault inside ModifySamples");
  Invert(s, frames * ch);
  return TP_BEHAVIOUR == 1 ? frames / 2 : frames;
}
void QuitB(TDSPModuleB* m) { ++g_stats.quit[SlotB(m)]; }

void* GetModuleB(int32_t i) {
  if (i < 0 || i >= TP_MODULES) return nullptr;
  g_b[i] = TDSPModuleB{Name(i), nullptr, nullptr, &ConfigB, &InitB, &ModifyB, &QuitB};
  return &g_b[i];
}

// --- layout A ---
TDSPModuleA g_a[TP_MODULES];

int SlotA(TDSPModuleA* m) { return Slot(m, g_a, sizeof(TDSPModuleA)); }
void NoteFormat(TDSPModuleA* m) {
  g_stats.aRate = m->sampleRate;
  g_stats.aChannels = m->channels;
  g_stats.aFrames = m->bufferFrames;
}
void ConfigA(TDSPModuleA* m) { ++g_stats.config[SlotA(m)]; }
int32_t InitA(TDSPModuleA* m) {
  ++g_stats.init[SlotA(m)];
  g_stats.lastParent = m->hwndParent;
  NoteFormat(m);
  return 0;
}
int32_t RestartA(TDSPModuleA* m) {
  ++g_stats.restart[SlotA(m)];
  NoteFormat(m);
  return SlotA(m) == 1 ? 1 : 0;
}
void ModifyA(TDSPModuleA* m, int16_t* s) {
  ++g_stats.modify[SlotA(m)];
  if (TP_BEHAVIOUR == 2) throw std::runtime_error("fault inside ModifySamples");
  Invert(s, m->bufferFrames * m->channels);
}
void QuitA(TDSPModuleA* m) { ++g_stats.quit[SlotA(m)]; }

void* GetModuleA(int32_t i) {
  if (i < 0 || i >= TP_MODULES) return nullptr;
  g_a[i] = TDSPModuleA{Name(i), nullptr, nullptr, 0, 0, 0, &ConfigA, &InitA, i == 2 ? nullptr : &RestartA,
                       &ModifyA, {0, 0}, &QuitA};
  return &g_a[i];
}

[[maybe_unused]] TDSPHeader g_headerA = {TP_VERSION, "Test plug-in, layout A", &GetModuleA};
[[maybe_unused]] TDSPHeader g_headerB = {TP_VERSION, "Test plug-in, layout B", &GetModuleB};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) TestPluginStats* dsp_test_stats() { return &g_stats; }

#if TP_ENTRY == 0 || TP_ENTRY == 3
__attribute__((visibility("default"))) TDSPHeader* winampDSPGetHeader() { return &g_headerA; }
#endif
#if TP_ENTRY == 1
__attribute__((visibility("default"))) TDSPHeader* MMPlugInDSPGetHeader() { return &g_headerA; }
#endif
#if TP_ENTRY == 2 || TP_ENTRY == 3
__attribute__((visibility("default"))) TDSPHeader* winampDSPGetHeader2() { return &g_headerB; }
#endif
}
