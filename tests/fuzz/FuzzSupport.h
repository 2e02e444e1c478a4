#pragma once
// What the fuzz targets share: a scratch folder of their own (in memory where it can
// be), whole-file writes, a reader that takes option bytes off the front of an input,
// and the abort that marks a finding.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/TRegistry.h"

namespace kelvara::fuzz {

// A folder for this process's files, made on first use and removed when the run ends
// normally (a run that ends on a finding leaves it). The name is never destroyed: the
// exit handler that removes the folder needs it.
inline const std::string& ScratchDir() {
  static const std::string& dir = *new std::string([] {
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string d = base + "/kelvara-fuzz-" + std::to_string(getpid());
    if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
      std::perror(d.c_str());
      std::abort();
    }
    return d;
  }());
  [[maybe_unused]] static const int removal = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  return dir;
}

// Makes a folder below the scratch folder (and returns its path).
inline std::string ScratchSub(const std::string& name) {
  std::string d = ScratchDir() + "/" + name;
  if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror(d.c_str());
    std::abort();
  }
  return d;
}

// Writes the bytes as a new file (a new inode, so that readers that remember a file
// by its signature see a new file even within one clock tick).
inline bool WriteNewFile(const std::string& path, const void* data, size_t size) {
  const std::string tmp = path + ".new";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

inline bool WriteNewFile(const std::string& path, const std::string& bytes) {
  return WriteNewFile(path, bytes.data(), bytes.size());
}

inline std::string ReadWholeFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Held for the length of one input: at its end the current user's registry store is
// emptied and read once, so that the copy the registry keeps in memory between calls
// is the empty one again. An input's allocations are then balanced by its frees;
// libFuzzer runs an input a second time, and looks for leaks, whenever more was
// allocated than freed.
class ForgetRegistryAtEnd {
public:
  ForgetRegistryAtEnd() = default;
  ForgetRegistryAtEnd(const ForgetRegistryAtEnd&) = delete;
  ForgetRegistryAtEnd& operator=(const ForgetRegistryAtEnd&) = delete;
  ~ForgetRegistryAtEnd() {
    using namespace kelvara::platform;
    WriteNewFile(TRegistry::StoreFile(HKEY_CURRENT_USER), "", 0);
    (void)TRegistry().KeyExists("\\");
  }
};

// The text with the case of its ASCII letters swapped where the bits say so (bit i % 8
// for the i-th character): a name as a user might type it in another case.
inline std::string WithCase(std::string s, uint8_t bits) {
  for (size_t i = 0; i < s.size(); ++i) {
    char& c = s[i];
    if (!(bits >> (i % 8) & 1)) continue;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

// Takes option bytes off the front of an input; past the end it gives zeros.
class Reader {
public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t U8() { return pos_ < n_ ? d_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (uint32_t(U16()) << 16); }
  // n bytes (fewer at the end) as a string.
  std::string Bytes(size_t n) {
    if (n > n_ - pos_) n = n_ - pos_;
    std::string s(reinterpret_cast<const char*>(d_ + pos_), n);
    pos_ += n;
    return s;
  }
  // Bytes up to (not including) the next byte equal to stop, which is skipped.
  std::string Until(uint8_t stop) {
    std::string s;
    while (pos_ < n_ && d_[pos_] != stop) s += static_cast<char>(d_[pos_++]);
    if (pos_ < n_) ++pos_;
    return s;
  }
  const uint8_t* Rest() const { return d_ + pos_; }
  size_t RestSize() const { return n_ - pos_; }
  bool AtEnd() const { return pos_ >= n_; }

private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace kelvara::fuzz
