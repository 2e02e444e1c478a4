/*
 * Finds the folder of the running executable by reading the /proc/self/exe link, and turns stored
 * backslash paths into slash paths.
 */
#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace kelvara::platform {

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return ".";
    // readlink does not report truncation, so a result that fills the whole buffer may be cut
    // short; the buffer then doubles and the read repeats.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<size_t>(n));
      auto slash = exe.find_last_of('/');
      if (slash == std::string::npos) return ".";
      return slash == 0 ? "/" : exe.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace kelvara::platform
