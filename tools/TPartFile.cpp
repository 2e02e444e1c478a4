/*
 * Gives an output a hidden part file beside its target, named after the target and this process's
 * id. Writing happens there, and the target changes only when Commit renames the part over it;
 * Drop or a failed Commit deletes the part. SameFile compares two paths by device and inode.
 */
#include "tools/TPartFile.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvara {

std::string PartFileName(const std::string& target) {
  namespace fs = std::filesystem;
  const fs::path p(target);
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  // For music/song_EQ.mp3 this gives music/.song_EQ.kelvara-<pid>.part.mp3, keeping the extension
  // last.
  return (dir / ("." + p.stem().string() + ".kelvara-" + std::to_string(::getpid()) + ".part" +
                 p.extension().string()))
      .string();
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

const std::string& TPartFile::Begin(const std::string& target) {
  Drop();
  target_ = target;
  part_ = PartFileName(target);
  std::remove(part_.c_str());
  return part_;
}

bool TPartFile::Commit(std::string& reason) {
  std::error_code ec;
  std::filesystem::rename(part_, target_, ec);
  if (ec) {
    reason = ec.message();
    Drop();
    return false;
  }
  part_.clear();
  return true;
}

void TPartFile::Drop() {
  if (!part_.empty()) std::remove(part_.c_str());
  part_.clear();
}

}  // namespace kelvara
