#pragma once
// Holds the process's file-size limit at a number of bytes for its lifetime (SIGXFSZ
// ignored meanwhile, so that a write past the limit fails with EFBIG instead of ending
// the process). The limit binds root too: the way to make a write fail part-way.

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace kelvara::test {

class FileSizeLimit {
public:
  explicit FileSizeLimit(size_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction_);
    ::getrlimit(RLIMIT_FSIZE, &oldLimit_);
    rlimit tight = oldLimit_;
    tight.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &oldLimit_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool Set() const { return set_; }

private:
  struct sigaction oldAction_ {};
  rlimit oldLimit_{};
  bool set_ = false;
};

}  // namespace kelvara::test
