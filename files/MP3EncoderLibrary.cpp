/*
 * Loads an encoder library by name once and keeps it for the rest of the process in a map guarded
 * by one mutex. Each call looks the name up first. A miss loads the module, resolves its entry
 * points into a new record and caches the record only when every required one was found, so a
 * failed load is tried again on the next call.
 */
#include "files/MP3EncoderLibrary.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/DynLib.h"

namespace kelvara {

namespace {

template <typename F>
bool Resolve(void* module, F& slot, const char* name) {
  slot = reinterpret_cast<F>(platform::GetProcAddress(module, name));
  return slot != nullptr;
}

// The libraries loaded so far, by name. Never unloaded: streams and handles of a
// library may live until the process ends.
struct TLoadedLibraries {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<TBeEncoderLibrary>> byName;
};

TLoadedLibraries& Loaded() {
  // Allocated and never deleted, so the map and its libraries are not destroyed at exit while
  // other code may still use them.
  static auto* l = new TLoadedLibraries;
  return *l;
}

}  // namespace

const TBeEncoderLibrary* BeEncoderLibrary(const std::string& name, std::string* detail) {
  TLoadedLibraries& all = Loaded();
  std::lock_guard<std::mutex> g(all.lock);
  if (auto it = all.byName.find(name); it != all.byName.end()) return it->second.get();
  auto lib = std::make_unique<TBeEncoderLibrary>();
  lib->module = platform::LoadLibrary(name);
  if (!lib->module) {
    if (detail) *detail = platform::LastLibraryError();
    return nullptr;
  }
  // Resolve runs before the && so every slot is filled even after an earlier miss.
  bool ok = Resolve(lib->module, lib->beInitStream, "beInitStream");
  ok = Resolve(lib->module, lib->beEncodeChunk, "beEncodeChunk") && ok;
  ok = Resolve(lib->module, lib->beDeinitStream, "beDeinitStream") && ok;
  ok = Resolve(lib->module, lib->beCloseStream, "beCloseStream") && ok;
  ok = Resolve(lib->module, lib->beVersion, "beVersion") && ok;
  Resolve(lib->module, lib->beWriteVBRHeader, "beWriteVBRHeader");
  Resolve(lib->module, lib->beWriteInfoTag, "beWriteInfoTag");
  if (!ok) {
    if (detail) *detail = name + " lacks a required be* entry point";
    platform::FreeLibrary(lib->module);
    return nullptr;
  }
  return all.byName.emplace(name, std::move(lib)).first->second.get();
}

}  // namespace kelvara
