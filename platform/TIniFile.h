#pragma once
// An INI file with Windows semantics: sections and keys are found without regard to
// case and to surrounding blanks (the spelling first written is kept), a section's
// name in its header line ends at the line's last "]" (so names may hold brackets),
// the first of duplicate keys wins, values are trimmed and one pair of enclosing
// quotes is removed on reading.
//
// Every operation works on the file as it is on disk now: a read reloads the file
// when it changed since the last look, and every write goes through at once as an
// atomic replace (temporary file, then rename). Lines the class does not
// understand (comments, text without "=") are kept as they are on every rewrite;
// sections that occur twice are merged into the first. Files are written with CR LF
// line ends in the encoding they were read in (UTF-8 for a new file).
//
// Integers are decimal text (also read: "$1F", "0x1F"); Booleans are written 1 or 0
// and read as integers (non-zero is true). A value that is not a number reads as the
// default.
//
// One object is used from one thread at a time; several objects on the same file,
// in this process or others, see each other's writes.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/TextFileStore.h"

namespace kelvara::platform {

class EIniFileException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
public:
  // Backslashes in the name are taken as folder separators ("Project\Default.prj").
  explicit TIniFile(const std::string& fileName);

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
  int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;

  // Throw EIniFileException("Unable to write to <file>") when the file cannot be
  // written; the file then stays as it was.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  void WriteBool(const std::string& section, const std::string& ident, bool value);
  // Several keys of one section in one replace of the file, as the same WriteString
  // calls in that order would leave it; when the file cannot be written none of them
  // is (a preset's 31 sliders are saved whole or not at all).
  void WriteStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values);
  // Keys of several sections in one replace, likewise all or none (the two dialog
  // folders).
  struct TEntry {
    std::string section, ident, value;
  };
  void WriteEntries(const std::vector<TEntry>& entries);

  // The key names of a section, in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  // The section names, in file order.
  std::vector<std::string> ReadSections() const;
  // The key/value pairs of a section, in file order (values as ReadString gives them).
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;

  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& ident);
  // Writes go through at once; kept for callers that flush explicitly.
  void UpdateFile() {}

private:
  struct Line {
    bool isKey = false;
    std::string raw;    // the text as read (or as last written)
    std::string key;    // for key lines: trimmed name
    std::string value;  // for key lines: trimmed text after the first "="
  };
  struct Section {
    std::string name;
    std::string header;  // the header line as read
    std::vector<Line> lines;
  };

  void Refresh() const;
  void Save();
  void Put(const std::string& section, const std::string& ident, const std::string& value);
  Section* FindSection(const std::string& name) const;
  const Line* FindKey(const Section& s, const std::string& ident) const;

  std::string fileName_;
  mutable TFileSignature signature_;
  mutable bool loaded_ = false;
  mutable TTextEncoding encoding_ = TTextEncoding::Utf8;
  mutable std::vector<std::string> preamble_;  // lines before the first section
  mutable std::vector<Section> sections_;
};

// Parses an integer the way the settings classes do: optional sign, decimal digits,
// or hexadecimal after "$" or "0x"; surrounding spaces allowed; nothing else, and it
// must fit 32 bits. Returns false otherwise.
bool ParseInt32(const std::string& text, int32_t& value);

}  // namespace kelvara::platform
