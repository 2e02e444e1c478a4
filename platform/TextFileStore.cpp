#include "platform/TextFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kelvara::platform {

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16LE (after its BOM) to UTF-8; unpaired surrogates become U+FFFD, an odd
// trailing byte is dropped.
std::string DecodeUtf16Le(const std::string& bytes, size_t start) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  };
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

// UTF-8 to UTF-16LE; a byte that does not start a valid sequence is taken as
// Latin-1, so nothing is dropped.
std::string EncodeUtf16Le(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  auto put = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  put(0xFEFF);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    uint32_t cp = s[i];
    size_t len = 1;
    if (cp >= 0xC0 && cp < 0xE0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      cp = ((cp & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (cp >= 0xE0 && cp < 0xF0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
      cp = ((cp & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if (cp >= 0xF0 && cp < 0xF8 && i + 3 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
               (s[i + 3] & 0xC0) == 0x80) {
      cp = ((cp & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      len = 4;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
    i += len;
  }
  return out;
}

std::string Errno(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TFileSignature FileSignatureOf(const std::string& path) {
  TFileSignature sig;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sig;
  sig.exists = true;
  sig.device = static_cast<uint64_t>(st.st_dev);
  sig.inode = static_cast<uint64_t>(st.st_ino);
  sig.size = static_cast<int64_t>(st.st_size);
  sig.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return sig;
}

TTextFile ReadTextLines(const std::string& path) {
  TTextFile file;
  std::ifstream in(path, std::ios::binary);
  if (!in) return file;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return file;
  file.exists = true;

  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    file.encoding = TTextEncoding::Utf16Le;
    text = DecodeUtf16Le(bytes, 2);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  } else {
    // NUL bytes go before the byte order mark is looked for: the text read is the text
    // a rewrite stores, so "EF BB 00 BF" must not read as text that starts with a mark
    // the next reading would drop.
    text = std::move(bytes);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      file.encoding = TTextEncoding::Utf8Bom;
      text.erase(0, 3);
    }
  }

  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      file.lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) file.lines.push_back(std::move(line));
  return file;
}

bool WriteTextLinesAtomically(const std::string& path, const std::vector<std::string>& lines,
                              const std::string& lineEnd, TTextEncoding encoding, std::string* errorText) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += lineEnd;
  }
  std::string data;
  switch (encoding) {
    case TTextEncoding::Utf16Le: data = EncodeUtf16Le(text); break;
    case TTextEncoding::Utf8Bom: data = "\xEF\xBB\xBF" + text; break;
    case TTextEncoding::Utf8:
      // Text that itself begins like a byte order mark goes behind a UTF-8 mark, or the
      // next reading would take its first bytes for the file's mark.
      if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        data = "\xEF\xBB\xBF" + text;
      else
        data = std::move(text);
      break;
  }

  std::string dir = ".";
  std::string base = path;
  if (auto slash = path.find_last_of('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  // The temporary name stays short, so that a long target name still fits.
  std::string tmp = (dir == "/" ? "" : dir) + "/." + base.substr(0, 40) + ".tmp-XXXXXX";
  std::vector<char> tmpl(tmp.begin(), tmp.end());
  tmpl.push_back('\0');
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    if (errorText) *errorText = Errno("mkstemp");
    return false;
  }
  auto fail = [&](const char* call) {
    if (errorText) *errorText = Errno(call);
    ::close(fd);
    ::unlink(tmpl.data());
    return false;
  };
  // Keep the mode of the file being replaced; a new file gets rw-r--r--.
  struct stat st {};
  mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return fail("fchmod");
  if (!WriteAll(fd, data)) return fail("write");
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    if (errorText) *errorText = Errno("close");
    ::unlink(tmpl.data());
    return false;
  }
  if (::rename(tmpl.data(), path.c_str()) != 0) {
    if (errorText) *errorText = Errno("rename");
    ::unlink(tmpl.data());
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// A table rather than a test a character: key paths are lowered on every open, and
// deep ones run to kilobytes.
std::string LowerAscii(std::string s) {
  static constexpr auto kLower = [] {
    std::array<char, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    return t;
  }();
  for (auto& c : s) c = kLower[static_cast<unsigned char>(c)];
  return s;
}

bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string TrimSpaces(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

}  // namespace kelvara::platform
