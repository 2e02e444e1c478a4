#pragma once
// Reading and writing the small text files the settings classes keep (registry
// stores, INI files).
//
// Reading is forgiving: a UTF-16LE file (FF FE) is decoded, NUL bytes are dropped, a
// UTF-8 byte order mark (looked for once they are gone) is skipped, and lines may end
// in CR LF, LF or CR alone. What a reading gives, a rewrite stores so that the next
// reading gives the same: UTF-8 text that begins like a byte order mark is written
// behind a UTF-8 mark.
// Writing is atomic: the text goes to a temporary file in the same folder, is
// flushed to disk and then renamed over the target, so that a crash leaves either
// the old or the new file, never a mix.

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::platform {

enum class TTextEncoding { Utf8, Utf8Bom, Utf16Le };

// What identifies one version of a file on disk; a rename or a rewrite changes it.
struct TFileSignature {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const TFileSignature&) const = default;
};

// Any thread.
TFileSignature FileSignatureOf(const std::string& path);

struct TTextFile {
  bool exists = false;
  TTextEncoding encoding = TTextEncoding::Utf8;
  std::vector<std::string> lines;  // without line ends; NUL bytes removed
};

// A missing or unreadable file gives exists = false and no lines. Any thread.
TTextFile ReadTextLines(const std::string& path);

// Writes the lines, each followed by lineEnd, in the given encoding, atomically.
// Returns false (and leaves the old file as it was) when the folder cannot be
// written; errorText then names the failing call and errno. Any thread.
bool WriteTextLinesAtomically(const std::string& path, const std::vector<std::string>& lines,
                              const std::string& lineEnd, TTextEncoding encoding, std::string* errorText = nullptr);

// ASCII helpers for the case-insensitive names of both stores.
std::string LowerAscii(std::string s);
bool SameTextAscii(const std::string& a, const std::string& b);
std::string TrimSpaces(const std::string& s);

}  // namespace kelvara::platform
