/*
 * Maps Windows library names to shared-object names and resolves them against the program folder
 * and the registered folders before handing them to dlopen. FindLibraryFile does the search.
 * LoadLibrary falls back to the bare ".so" name so that the dynamic loader searches the system
 * path, and it keeps failure text in a per-thread string. The extra folder list is shared by all
 * threads under one mutex.
 */
#include "platform/DynLib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/ProgramFolder.h"

namespace kelvara::platform {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_folders;
thread_local std::string t_lastError;

// Only s is folded, and only ASCII A to Z, so tail must already be lower case.
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char a = s[s.size() - tail.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != tail[i]) return false;
  }
  return true;
}

// A file counts as found only when it is readable; one without read permission is passed over and
// the search goes on.
bool IsFile(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

std::string SharedObjectName(const std::string& name) {
  std::string path = NativePath(name);
  if (!EndsWithNoCase(path, ".dll")) return path;
  auto slash = path.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  // Cuts the four characters of ".dll" and lowers only the file part, leaving the folder part as
  // it is: "plugins/DSP_ENH.DLL" becomes "plugins/dsp_enh.so".
  std::string file = path.substr(start, path.size() - start - 4);
  for (auto& c : file)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return path.substr(0, start) + file + ".so";
}

std::string FindLibraryFile(const std::string& name) {
  std::string so = SharedObjectName(name);
  // A name with a folder part is not searched for: it is found only if that exact path is
  // readable.
  if (so.find('/') != std::string::npos) return IsFile(so) ? so : std::string();
  std::vector<std::string> folders{ProgramFolder()};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copied under the lock so that the file checks below run without holding it.
    folders.insert(folders.end(), g_folders.begin(), g_folders.end());
  }
  for (const auto& f : folders) {
    std::string candidate = f + "/" + so;
    if (IsFile(candidate)) return candidate;
  }
  return {};
}

TLibHandle LoadLibrary(const std::string& name) {
  std::string file = FindLibraryFile(name);
  // Not in our folders: a bare name goes to the system library path.
  std::string target = file.empty() ? SharedObjectName(name) : file;
  if (target.empty()) {
    t_lastError = "empty library name";
    return nullptr;
  }
  ::dlerror();
  // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at its first
  // call. RTLD_LOCAL keeps this library's symbols from resolving references in libraries loaded
  // later.
  void* h = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    t_lastError = e ? e : ("cannot load " + target);
    return nullptr;
  }
  t_lastError.clear();
  return h;
}

void* GetProcAddress(TLibHandle lib, const char* name) {
  if (!lib || !name) return nullptr;
  return ::dlsym(lib, name);
}

bool FreeLibrary(TLibHandle lib) { return lib && ::dlclose(lib) == 0; }

std::string LastLibraryError() { return t_lastError; }

void AddLibrarySearchFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A folder already present is not added twice, and the order of addition is the search order.
  if (std::find(g_folders.begin(), g_folders.end(), folder) == g_folders.end()) g_folders.push_back(folder);
}

}  // namespace kelvara::platform
