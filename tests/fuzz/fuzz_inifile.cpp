// Fuzz target: the INI file store. A mutated file is parsed, one change is written
// (a string, an integer, a Boolean, a deleted key or an erased section, on a section
// and key of the file or new ones), and the file is parsed again by a fresh object.
// What the second parse sees must be the first parse with exactly that change, the
// value written must read back, and every comment and unparsed line must still be in
// the file.
//
// An input is: operation byte, section choice, key choice, case bits, then the new
// section name, key name and value, each ended by a line feed, then the file.
// Findings: crashes, sanitizer reports, hangs, a read that changes the file, a write
// whose result does not parse back to the expected values, lost lines.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "platform/TIniFile.h"
#include "platform/TextFileStore.h"

namespace {

using namespace kelvara::fuzz;
using namespace kelvara::platform;

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  bool operator==(const Section&) const = default;
};
using Model = std::vector<Section>;

Model Parse(const std::string& path) {
  const TIniFile ini(path);
  Model m;
  for (const auto& name : ini.ReadSections()) m.push_back({name, ini.ReadSectionValues(name)});
  return m;
}

// The section a name finds: without regard to case and to blanks around the name, as
// the store looks names up for every operation.
Section* Find(Model& m, const std::string& name) {
  const std::string wanted = TrimSpaces(name);
  for (auto& s : m)
    if (SameTextAscii(s.name, wanted)) return &s;
  return nullptr;
}

std::string OneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\r', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// Text a file in that encoding can hold exactly.
std::string Storable(std::string s, TTextEncoding enc) {
  if (enc == TTextEncoding::Utf16Le)
    for (char& c : s)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return s;
}

// A key name a line can carry: no "=", not starting a comment or a section.
bool UsableKey(const std::string& key) {
  const std::string k = TrimSpaces(OneLine(key));
  return !k.empty() && k.find('=') == std::string::npos && k.front() != ';' && k.front() != '[';
}

bool IsHeader(const std::string& line) {
  const std::string t = TrimSpaces(line);
  return !t.empty() && t.front() == '[';
}

// Comments and lines without a key: what no write may drop.
std::map<std::string, int> KeptLines(const std::vector<std::string>& lines) {
  std::map<std::string, int> kept;
  for (const auto& l : lines) {
    const std::string t = TrimSpaces(l);
    if (t.empty() || IsHeader(l)) continue;
    if (t.front() == ';' || t.find('=') == std::string::npos || t.front() == '=') ++kept[l];
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  const uint8_t op = r.U8() % 5, secSel = r.U8(), keySel = r.U8(), caseBits = r.U8();
  std::string newSection = r.Until('\n'), newKey = r.Until('\n'), value = r.Until('\n');
  const std::string original(reinterpret_cast<const char*>(r.Rest()), r.RestSize());
  const std::string path = ScratchDir() + "/store.ini";
  if (!WriteNewFile(path, original)) return 0;

  const Model before = Parse(path);
  if (ReadWholeFile(path) != original) Fail("a read changed the file");
  const TTextFile lines = ReadTextLines(path);

  // The section and key: one of the file's (in another case) or a new name.
  std::string section, key;
  const Section* existing = nullptr;
  if (secSel < 160 && !before.empty()) {
    existing = &before[secSel % before.size()];
    section = WithCase(existing->name, caseBits);
  } else {
    section = Storable(newSection, lines.encoding);
  }
  if (existing && keySel < 160 && !existing->values.empty()) {
    key = WithCase(existing->values[keySel % existing->values.size()].first, caseBits >> 3);
  } else {
    key = Storable(newKey, lines.encoding);
  }
  value = Storable(value, lines.encoding);
  if (op <= 2 && (!UsableKey(key) || OneLine(key) != key || OneLine(section) != section)) return 0;
  Model probe = before;
  const bool erasesLines = op == 4 && Find(probe, section) != nullptr;

  Model expected = before;
  const std::string secName = TrimSpaces(OneLine(section)), keyName = TrimSpaces(OneLine(key));
  TIniFile ini(path);
  std::string stored;
  switch (op) {
    case 0:
      ini.WriteString(section, key, value);
      stored = Unquote(TrimSpaces(OneLine(value)));
      break;
    case 1: {
      const int32_t v = int32_t(uint32_t(uint8_t(value.empty() ? 0 : value[0])) * 16777619u);
      ini.WriteInteger(section, key, v);
      stored = std::to_string(v);
      if (ini.ReadInteger(section, key, v + 1) != v) Fail("integer read-back");
      break;
    }
    case 2:
      ini.WriteBool(section, key, caseBits & 1);
      stored = (caseBits & 1) ? "1" : "0";
      if (ini.ReadBool(section, key, !(caseBits & 1)) != bool(caseBits & 1)) Fail("Boolean read-back");
      break;
    case 3:
      ini.DeleteKey(section, key);
      if (Section* s = Find(expected, section))
        std::erase_if(s->values, [&](const auto& kv) { return SameTextAscii(kv.first, TrimSpaces(key)); });
      break;
    case 4:
      ini.EraseSection(section);
      if (Section* s = Find(expected, section)) expected.erase(expected.begin() + (s - expected.data()));
      break;
  }
  if (op <= 2) {
    Section* s = Find(expected, secName);
    if (!s) {
      expected.push_back({secName, {}});
      s = &expected.back();
    }
    auto kv = std::find_if(s->values.begin(), s->values.end(), [&](const auto& p) { return SameTextAscii(p.first, keyName); });
    if (kv != s->values.end()) kv->second = stored;
    else s->values.emplace_back(keyName, stored);
    // The same object and a fresh one read what was written, under the names used.
    if (ini.ReadString(section, key, "\x01") != stored) Fail("the writer reads back something else");
    if (TIniFile(path).ReadString(section, key, "\x01") != stored) Fail("a fresh reader reads back something else");
  }

  const Model after = Parse(path);
  if (!(after == expected)) Fail("the parse after the write is not the parse before plus the change");

  const TTextFile now = ReadTextLines(path);
  if (!erasesLines) {
    // UTF-8 text that begins like a byte order mark is kept behind a UTF-8 mark.
    const bool rewritten = ReadWholeFile(path) != original;
    const bool markLike = rewritten && lines.encoding == TTextEncoding::Utf8 && !lines.lines.empty() &&
                          (lines.lines[0].rfind("\xFF\xFE", 0) == 0 || lines.lines[0].rfind("\xEF\xBB\xBF", 0) == 0);
    const TTextEncoding want = markLike ? TTextEncoding::Utf8Bom : lines.encoding;
    if (now.encoding != want && !lines.lines.empty()) Fail("the encoding changed");
    const auto keptBefore = KeptLines(lines.lines), keptAfter = KeptLines(now.lines);
    for (const auto& [line, count] : keptBefore) {
      auto it = keptAfter.find(line);
      if (it == keptAfter.end() || it->second < count) Fail("a comment or unparsed line was lost");
    }
  }
  return 0;
}
