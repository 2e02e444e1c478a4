#pragma once
// Access to the test plug-ins of extlibs/testplugins from the host tests.

#include <cstring>

#include "extlibs/testplugins/TestPluginStats.h"
#include "platform/DynLib.h"

namespace kelvara::test {

// Keeps a test plug-in loaded for the lifetime of the object, so that its call
// counters survive the host's unloading, and clears the counters.
struct ResidentTestPlugIn {
  explicit ResidentTestPlugIn(const char* dll) : handle(platform::LoadLibrary(dll)) {
    auto get = reinterpret_cast<TestPluginStats* (*)()>(platform::GetProcAddress(handle, "dsp_test_stats"));
    if (get) {
      stats = get();
      std::memset(stats, 0, sizeof *stats);
    }
  }
  ~ResidentTestPlugIn() { platform::FreeLibrary(handle); }
  ResidentTestPlugIn(const ResidentTestPlugIn&) = delete;
  ResidentTestPlugIn& operator=(const ResidentTestPlugIn&) = delete;
  platform::TLibHandle handle;
  TestPluginStats* stats = nullptr;
};

}  // namespace kelvara::test
