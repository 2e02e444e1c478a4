/*
 * Keeps a parsed copy of one INI file. Refresh reloads it into a preamble and a list of sections
 * of raw lines whenever the file's signature has changed. Lookups go through FindSection and
 * FindKey, which compare trimmed names without regard to ASCII case. Every write runs Refresh,
 * edits the lines with Put and rewrites the whole file with Save. Each Line keeps its raw text, so
 * lines that are not keys survive rewrites unchanged.
 */
#include "platform/TIniFile.h"

#include <algorithm>

namespace kelvara::platform {

namespace {

// Text written into the file must stay on its line.
std::string OneLine(std::string s) {
  // Carriage returns and line feeds become blanks and NULs are dropped, so a value cannot split
  // into extra lines or start a section header.
  std::replace(s.begin(), s.end(), '\r', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

// Windows removes one pair of matching quotes around a value.
std::string Unquote(const std::string& v) {
  // "\"a b\"" reads as "a b". A lone quote character, or quotes that do not match, is left as it
  // is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

bool ParseInt32(const std::string& text, int32_t& value) {
  std::string t = TrimSpaces(text);
  if (t.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') {
    negative = t[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // This is checked after every digit, so v stays far below the uint64 limit whatever the length
    // of the text.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (base == 10) {
    // The negative bound is one larger: "-2147483648" parses, but "2147483648" fails.
    if (negative ? v > 2147483648ull : v > 2147483647ull) return false;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  } else {
    // Hexadecimal covers the whole 32-bit pattern ("$FFFFFFFF" is -1).
    auto bits = static_cast<int32_t>(static_cast<uint32_t>(v));
    // The sign is applied after the bits are taken, so "-$1" gives -1 and "-$FFFFFFFF" gives 1.
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(bits)) : bits;
  }
  return true;
}

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {
  std::replace(fileName_.begin(), fileName_.end(), '\\', '/');
}

void TIniFile::Refresh() const {
  TFileSignature now = FileSignatureOf(fileName_);
  // The signature is taken before the read, so a file changed during the read is compared against
  // this older state next time.
  if (loaded_ && now == signature_) return;
  TTextFile file = ReadTextLines(fileName_);
  signature_ = now;
  loaded_ = true;
  encoding_ = file.encoding;
  preamble_.clear();
  sections_.clear();
  Section* current = nullptr;
  for (auto& text : file.lines) {
    std::string t = TrimSpaces(text);
    if (!t.empty() && t.front() == '[') {
      // The name ends at the line's last "]", so that a name may hold brackets
      // ("Rock [live]"); a header without one still names the section (the text
      // after "[").
      auto close = t.rfind(']');
      std::string name = TrimSpaces(close == std::string::npos ? t.substr(1) : t.substr(1, close - 1));
      // A repeated header merges into the first section of that name, and its own header line is
      // not written again by Save.
      current = FindSection(name);
      if (!current) {
        sections_.push_back(Section{name, text, {}});
        current = &sections_.back();
      }
      continue;
    }
    Line line;
    line.raw = text;
    auto eq = t.find('=');
    // A line starting with ";" or "=" is kept as raw text only. A key ends at the first "=", so
    // "a=b=c" has key "a" and value "b=c".
    if (eq != std::string::npos && eq > 0 && t.front() != ';') {
      line.key = TrimSpaces(t.substr(0, eq));
      line.value = TrimSpaces(t.substr(eq + 1));
      line.isKey = !line.key.empty();
    }
    // Lines before any header form the preamble, which Save writes back first.
    if (current) current->lines.push_back(std::move(line));
    else preamble_.push_back(std::move(line.raw));
  }
}

void TIniFile::Save() {
  std::vector<std::string> out = preamble_;
  for (const auto& s : sections_) {
    out.push_back(s.header);
    for (const auto& l : s.lines) out.push_back(l.raw);
  }
  std::string err;
  if (!WriteTextLinesAtomically(fileName_, out, "\r\n", encoding_, &err)) {
    loaded_ = false;  // the next look reads the file as it still is on disk
    throw EIniFileException("Unable to write to " + fileName_);
  }
  // Taking the signature of the file just written keeps the next Refresh from re-reading this
  // object's own write.
  signature_ = FileSignatureOf(fileName_);
}

// Names are looked up as they are stored: without surrounding blanks, as a write
// stores them, so that what was written under a name reads back under it.
TIniFile::Section* TIniFile::FindSection(const std::string& name) const {
  const std::string wanted = TrimSpaces(name);
  for (auto& s : sections_)
    if (SameTextAscii(s.name, wanted)) return &s;
  return nullptr;
}

const TIniFile::Line* TIniFile::FindKey(const Section& s, const std::string& ident) const {
  const std::string wanted = TrimSpaces(ident);
  for (const auto& l : s.lines)
    if (l.isKey && SameTextAscii(l.key, wanted)) return &l;
  return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) const {
  Refresh();
  const Section* s = FindSection(section);
  const Line* l = s ? FindKey(*s, ident) : nullptr;
  return l ? Unquote(l->value) : def;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
  int32_t v;
  // The empty default makes a missing key fail ParseInt32 and fall back to def, just as text such
  // as "yes" does.
  return ParseInt32(ReadString(section, ident, ""), v) ? v : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  // def travels as 1 or 0 through ReadInteger, so a missing or non-numeric value gives def, and
  // "2" gives true.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  // Put runs on a fresh Refresh so that keys written by other objects or processes since the last
  // look are kept.
  Refresh();
  Put(section, ident, value);
  Save();
}

void TIniFile::WriteStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<TEntry> entries;
  entries.reserve(values.size());
  // All keys go through one Refresh and one Save, so the file ends up holding every value or none.
  for (const auto& [ident, value] : values) entries.push_back({section, ident, value});
  WriteEntries(entries);
}

void TIniFile::WriteEntries(const std::vector<TEntry>& entries) {
  if (entries.empty()) return;
  Refresh();
  for (const auto& e : entries) Put(e.section, e.ident, e.value);
  Save();
}

// Sets the key in the parsed file; Save writes it out.
void TIniFile::Put(const std::string& section, const std::string& ident, const std::string& value) {
  // Names are trimmed and flattened here, so the stored spelling is what later lookups compare
  // against.
  std::string sec = TrimSpaces(OneLine(section));
  std::string key = TrimSpaces(OneLine(ident));
  std::string val = OneLine(value);
  Section* s = FindSection(sec);
  if (!s) {
    // A new section is set off from the one before by an empty line.
    if (!sections_.empty() && !sections_.back().lines.empty() && !TrimSpaces(sections_.back().lines.back().raw).empty())
      sections_.back().lines.push_back(Line{});
    sections_.push_back(Section{sec, "[" + sec + "]", {}});
    s = &sections_.back();
  }
  auto found = std::find_if(s->lines.begin(), s->lines.end(),
                            [&](const Line& l) { return l.isKey && SameTextAscii(l.key, key); });
  if (found != s->lines.end()) {
    // Only the first matching key changes, since reads return that one. The raw line keeps the
    // key's stored spelling and the value exactly as given, while value is trimmed.
    found->value = TrimSpaces(val);
    found->raw = found->key + "=" + val;
  } else {
    // New keys go after the last non-empty line of the section.
    auto at = s->lines.end();
    while (at != s->lines.begin() && TrimSpaces((at - 1)->raw).empty()) --at;
    s->lines.insert(at, Line{true, key + "=" + val, key, TrimSpaces(val)});
  }
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
  WriteString(section, ident, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  for (auto& kv : ReadSectionValues(section)) keys.push_back(kv.first);
  return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
  Refresh();
  std::vector<std::string> names;
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const {
  Refresh();
  std::vector<std::pair<std::string, std::string>> out;
  const Section* s = FindSection(section);
  if (!s) return out;
  for (const auto& l : s->lines) {
    if (!l.isKey) continue;
    // Later duplicates are skipped, matching the rule that the first key wins in ReadString.
    bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kv) { return SameTextAscii(kv.first, l.key); });
    if (!seen) out.emplace_back(l.key, Unquote(l.value));
  }
  return out;
}

bool TIniFile::SectionExists(const std::string& section) const {
  Refresh();
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  Refresh();
  const Section* s = FindSection(section);
  return s && FindKey(*s, ident);
}

void TIniFile::EraseSection(const std::string& section) {
  Refresh();
  Section* found = FindSection(section);
  if (!found) return;
  // The index is taken from the element address that FindSection returns. The section's lines go
  // with it, while the preamble stays.
  sections_.erase(sections_.begin() + (found - sections_.data()));
  Save();
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  Refresh();
  Section* s = FindSection(section);
  if (!s) return;
  // Every copy of a duplicated key goes, or the next one would reappear.
  auto before = s->lines.size();
  const std::string key = TrimSpaces(ident);
  std::erase_if(s->lines, [&](const Line& l) { return l.isKey && SameTextAscii(l.key, key); });
  // Nothing is written when no key matched, so deleting a missing key leaves the file untouched.
  if (s->lines.size() != before) Save();
}

}  // namespace kelvara::platform
