#include "platform/TRegistry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "platform/TextFileStore.h"

namespace kelvara::platform {

namespace {

struct Value {
  std::string name;
  TRegDataType type = rdUnknown;
  int32_t integer = 0;
  std::string text;  // rdString: the string; rdUnknown: the stored data as written
};

struct Key {
  std::string path;  // spelling as first written
  std::vector<Value> values;
};

// One root's store as last read from or written to its file; keys by lower-case
// path.
struct Store {
  bool loaded = false;
  TFileSignature signature;
  std::map<std::string, Key> keys;
};

std::mutex g_mutex;                      // guards g_stores and serialises this process's writers
std::map<std::string, Store> g_stores;   // by store file

const char* RootName(TRootKey root) {
  return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.config";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.config";
  return "/tmp";
}

bool MakeFolders(const std::string& dir) {
  // Usually the folder is there: one look, and the path is walked only when it is not.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// "\Software\\X\" -> "Software\X": empty parts are dropped. A path is normalized on
// every open; most are tidy but for separators at their ends and are copied in one piece.
std::string NormalizePath(const std::string& path) {
  const size_t first = path.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const size_t last = path.find_last_not_of('\\') + 1;
  if (!memmem(path.data() + first, last - first, "\\\\", 2)) return path.substr(first, last - first);
  std::string out;
  out.reserve(path.size());
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out.append(path, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

std::string Escape(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string starting at line[pos] == '"'; pos ends after the closing
// quote. False when the quote is not closed.
bool Unescape(const std::string& line, size_t& pos, std::string& out) {
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\' || pos + 1 >= line.size()) {
      out += c;
      continue;
    }
    char e = line[++pos];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x':
        if (pos + 2 < line.size() && HexDigit(line[pos + 1]) >= 0 && HexDigit(line[pos + 2]) >= 0) {
          out += static_cast<char>(HexDigit(line[pos + 1]) * 16 + HexDigit(line[pos + 2]));
          pos += 2;
        } else {
          out += 'x';
        }
        break;
      default: out += e;
    }
  }
  return false;
}

bool ParseDword(const std::string& data, int32_t& v) {
  if (data.size() < 7 || LowerAscii(data.substr(0, 6)) != "dword:") return false;
  std::string hex = TrimSpaces(data.substr(6));
  if (hex.empty() || hex.size() > 8) return false;
  uint32_t u = 0;
  for (char c : hex) {
    int d = HexDigit(c);
    if (d < 0) return false;
    u = u * 16 + static_cast<uint32_t>(d);
  }
  v = static_cast<int32_t>(u);
  return true;
}

Key& EnsureKey(Store& st, const std::string& path) {
  const std::string lower = LowerAscii(path);
  // Keys come into the store only here, parents first, and leave it only with all
  // that is below them: a key that is there has its parents.
  if (auto it = st.keys.find(lower); it != st.keys.end() && !lower.empty()) return it->second;
  // Parents first, so that every key on the way exists and lists its children.
  size_t start = 0;
  while (true) {
    const size_t bs = path.find('\\', start);
    const size_t end = bs == std::string::npos ? path.size() : bs;
    auto& k = st.keys[lower.substr(0, end)];
    if (k.path.empty()) k.path = path.substr(0, end);
    if (bs == std::string::npos) return k;
    start = bs + 1;
  }
}

void Parse(Store& st, const std::vector<std::string>& lines) {
  st.keys.clear();
  st.keys[""].path = "";
  Key* current = nullptr;
  for (const auto& raw : lines) {
    std::string line = TrimSpaces(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      auto close = line.rfind(']');
      std::string path = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
      current = &EnsureKey(st, NormalizePath(path));
      continue;
    }
    if (!current) continue;
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] != '"' || !Unescape(line, pos, name)) {
      continue;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') continue;
    std::string data = TrimSpaces(line.substr(pos + 1));
    bool duplicate = std::any_of(current->values.begin(), current->values.end(),
                                 [&](const Value& v) { return SameTextAscii(v.name, name); });
    if (duplicate) continue;  // the first of two equal names wins
    Value v;
    v.name = name;
    size_t dpos = 0;
    if (!data.empty() && data[0] == '"' && Unescape(data, dpos, v.text) && dpos == data.size()) {
      v.type = rdString;
    } else if (ParseDword(data, v.integer)) {
      v.type = rdInteger;
    } else {
      v.type = rdUnknown;
      v.text = data;
    }
    current->values.push_back(std::move(v));
  }
}

std::vector<std::string> Serialize(const Store& st, TRootKey root) {
  std::vector<std::string> out;
  out.push_back(std::string("; Kelvara registry: ") + RootName(root));
  for (auto it = st.keys.begin(); it != st.keys.end(); ++it) {
    const auto& [lower, key] = *it;
    if (lower.empty() && key.values.empty()) continue;
    // A key without values whose next key is its descendant, spelled alike, is made
    // again by that key's section when the file is read: only the deepest section of a
    // path is written, so a deep path costs its own length and not one header a level.
    if (const auto next = std::next(it); key.values.empty() && next != st.keys.end() &&
                                         next->second.path.size() > key.path.size() &&
                                         next->second.path[key.path.size()] == '\\' &&
                                         next->second.path.starts_with(key.path))
      continue;
    out.emplace_back();
    out.push_back("[" + key.path + "]");
    for (const auto& v : key.values) {
      std::string name = v.name.empty() ? "@" : Escape(v.name);
      std::string data;
      if (v.type == rdString) {
        data = Escape(v.text);
      } else if (v.type == rdInteger) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<uint32_t>(v.integer));
        data = buf;
      } else {
        data = v.text;
      }
      out.push_back(name + "=" + data);
    }
  }
  return out;
}

// Caller holds g_mutex.
Store& FreshStore(const std::string& file) {
  Store& st = g_stores[file];
  TFileSignature now = FileSignatureOf(file);
  if (!st.loaded || !(now == st.signature)) {
    Parse(st, ReadTextLines(file).lines);
    st.signature = now;
    st.loaded = true;
  }
  return st;
}

template <class F>
auto ReadStore(TRootKey root, F&& f) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return f(FreshStore(TRegistry::StoreFile(root)));
}

// Runs change on the freshly read store under the store's file lock and writes the
// result when change reports a change. False when the store cannot be written.
bool WriteStore(TRootKey root, const std::function<bool(Store&)>& change) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string file = TRegistry::StoreFile(root);
  std::string dir = file.substr(0, file.find_last_of('/'));
  if (!MakeFolders(dir)) return false;
  std::string lockName = dir + "/." + RootName(root) + ".lock";
  int fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  Store& st = FreshStore(file);
  bool ok = true;
  if (change(st)) {
    ok = WriteTextLinesAtomically(file, Serialize(st, root), "\n", TTextEncoding::Utf8);
    if (ok) st.signature = FileSignatureOf(file);
    else st.loaded = false;  // drop the change; the file is as it was
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

// The value of a key given by its lower-case path.
const Value* FindValue(const Store& st, const std::string& lowerPath, const std::string& name) {
  auto k = st.keys.find(lowerPath);
  if (k == st.keys.end()) return nullptr;
  for (const auto& v : k->second.values)
    if (SameTextAscii(v.name, name)) return &v;
  return nullptr;
}

// A copy of a value of the key at lowerPath as the store holds it now; none when no key is
// open or the key has no such value.
std::optional<Value> ValueOf(TRootKey root, bool open, const std::string& lowerPath, const std::string& name) {
  if (!open) return std::nullopt;
  return ReadStore(root, [&](Store& st) -> std::optional<Value> {
    const Value* v = FindValue(st, lowerPath, name);
    if (!v) return std::nullopt;
    return *v;
  });
}

}  // namespace

TRegistry::TRegistry(TRootKey root) : root_(root) {}

void TRegistry::SetRootKey(TRootKey root) {
  CloseKey();
  root_ = root;
}

std::string TRegistry::StoreFile(TRootKey root) {
  return ConfigHome() + "/kelvara/" + RootName(root) + ".reg";
}

std::string TRegistry::Resolve(const std::string& key) const {
  if (!key.empty() && key[0] == '\\') return NormalizePath(key);
  if (open_ && !current_.empty()) return NormalizePath(current_ + "\\" + key);
  return NormalizePath(key);
}

bool TRegistry::KeyExists(const std::string& key) const {
  std::string path = LowerAscii(Resolve(key));
  return ReadStore(root_, [&](Store& st) { return st.keys.count(path) > 0; });
}

bool TRegistry::CreateKey(const std::string& key) {
  std::string path = Resolve(key);
  return WriteStore(root_, [&](Store& st) {
    if (st.keys.count(LowerAscii(path))) return false;
    EnsureKey(st, path);
    return true;
  });
}

bool TRegistry::DeleteKey(const std::string& key) {
  std::string path = LowerAscii(Resolve(key));
  if (path.empty()) return false;  // the root itself stays
  bool found = false;
  bool ok = WriteStore(root_, [&](Store& st) {
    for (auto it = st.keys.begin(); it != st.keys.end();) {
      if (it->first == path || it->first.starts_with(path + "\\")) {
        it = st.keys.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  });
  return ok && found;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  return Open(Resolve(key), canCreate, false);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) { return Open(Resolve(key), false, true); }

// The key's spelling comes from the store: a key made as "Software\X" and opened as
// "software\x" reports "Software\X".
bool TRegistry::Open(const std::string& path, bool canCreate, bool readOnly) {
  std::string lower = LowerAscii(path);
  auto stored = [&](Store& st) -> std::optional<std::string> {
    auto it = st.keys.find(lower);
    if (it == st.keys.end()) return std::nullopt;
    return it->second.path;
  };
  std::optional<std::string> spelling = ReadStore(root_, stored);
  if (!spelling) {
    if (!canCreate || !CreateKey("\\" + path)) return false;
    spelling = ReadStore(root_, stored);
    if (!spelling) spelling = path;  // deleted again by someone else meanwhile
  }
  open_ = true;
  readOnly_ = readOnly;
  current_ = std::move(*spelling);
  currentLower_ = std::move(lower);
  return true;
}

void TRegistry::CloseKey() {
  open_ = false;
  readOnly_ = false;
  current_.clear();
  currentLower_.clear();
}

bool TRegistry::ValueExists(const std::string& name) const {
  return ValueOf(root_, open_, currentLower_, name).has_value();
}

TRegDataType TRegistry::GetDataType(const std::string& name) const {
  const auto v = ValueOf(root_, open_, currentLower_, name);
  return v ? v->type : rdUnknown;
}

int32_t TRegistry::ReadInteger(const std::string& name) const {
  const auto v = ValueOf(root_, open_, currentLower_, name);
  if (!v || v->type != rdInteger) throw ERegistryException("Invalid data type for '" + name + "'");
  return v->integer;
}

std::string TRegistry::ReadString(const std::string& name) const {
  const auto v = ValueOf(root_, open_, currentLower_, name);
  if (!v) return {};
  if (v->type != rdString) throw ERegistryException("Invalid data type for '" + name + "'");
  return v->text;
}

bool TRegistry::ReadBool(const std::string& name) const { return ReadInteger(name) != 0; }

int32_t TRegistry::ReadIntegerDef(const std::string& name, int32_t def) const {
  const auto v = ValueOf(root_, open_, currentLower_, name);
  return v && v->type == rdInteger ? v->integer : def;
}

std::string TRegistry::ReadStringDef(const std::string& name, const std::string& def) const {
  const auto v = ValueOf(root_, open_, currentLower_, name);
  return v && v->type == rdString ? v->text : def;
}

bool TRegistry::ReadBoolDef(const std::string& name, bool def) const { return ReadIntegerDef(name, def ? 1 : 0) != 0; }

void TRegistry::RequireWritable(const std::string& name) const {
  if (!open_ || readOnly_) throw ERegistryException("Failed to set data for '" + name + "'");
}

namespace {
// Sets the values (one or more) of the key at path in one write of the store (a key
// deleted meanwhile by someone else is made again); a value there keeps its spelling.
void PutValues(TRootKey root, const std::string& path, std::vector<std::pair<std::string, Value>> values) {
  bool ok = WriteStore(root, [&](Store& st) {
    Key& k = EnsureKey(st, path);
    for (auto& entry : values) {
      const std::string& name = entry.first;
      Value& nv = entry.second;
      auto same = std::find_if(k.values.begin(), k.values.end(),
                               [&](const Value& v) { return SameTextAscii(v.name, name); });
      if (same != k.values.end()) {
        nv.name = same->name;
        *same = std::move(nv);
      } else {
        nv.name = name;
        k.values.push_back(std::move(nv));
      }
    }
    return true;
  });
  if (!ok) throw ERegistryException("Failed to set data for '" + values.front().first + "'");
}

Value IntegerValue(int32_t integer) {
  Value v;
  v.type = rdInteger;
  v.integer = integer;
  return v;
}
}  // namespace

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
  RequireWritable(name);
  PutValues(root_, current_, {{name, IntegerValue(value)}});
}

void TRegistry::WriteIntegers(const std::vector<std::pair<std::string, int32_t>>& values) {
  if (values.empty()) return;
  RequireWritable(values.front().first);
  std::vector<std::pair<std::string, Value>> put;
  put.reserve(values.size());
  for (const auto& [name, integer] : values) put.emplace_back(name, IntegerValue(integer));
  PutValues(root_, current_, std::move(put));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  RequireWritable(name);
  Value v;
  v.type = rdString;
  v.text = value;
  PutValues(root_, current_, {{name, std::move(v)}});
}

void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

bool TRegistry::DeleteValue(const std::string& name) {
  if (!open_ || readOnly_) return false;
  bool found = false;
  bool ok = WriteStore(root_, [&](Store& st) {
    auto k = st.keys.find(currentLower_);
    if (k == st.keys.end()) return false;
    auto before = k->second.values.size();
    std::erase_if(k->second.values, [&](const Value& v) { return SameTextAscii(v.name, name); });
    found = k->second.values.size() != before;
    return found;
  });
  return ok && found;
}

std::vector<std::string> TRegistry::GetValueNames() const {
  if (!open_) return {};
  return ReadStore(root_, [&](Store& st) {
    std::vector<std::string> names;
    auto k = st.keys.find(currentLower_);
    if (k != st.keys.end())
      for (const auto& v : k->second.values) names.push_back(v.name);
    return names;
  });
}

std::vector<std::string> TRegistry::GetKeyNames() const {
  std::string base = open_ ? currentLower_ : std::string();
  return ReadStore(root_, [&](Store& st) {
    std::vector<std::string> names;
    std::string prefix = base.empty() ? std::string() : base + "\\";
    // The keys below this one stand together in the sorted map, from the prefix on, and
    // so do the keys below each child: from "child\" up to "child]", ']' being the
    // character after the backslash.
    auto it = st.keys.lower_bound(prefix);
    while (it != st.keys.end() && it->first.starts_with(prefix)) {
      const auto& [lower, key] = *it;
      if (const size_t slash = lower.find('\\', prefix.size()); slash != std::string::npos) {
        it = st.keys.lower_bound(lower.substr(0, slash) + ']');  // the child's own keys
        continue;
      }
      if (lower.size() > prefix.size()) names.push_back(key.path.substr(prefix.size()));
      ++it;
    }
    return names;
  });
}

}  // namespace kelvara::platform
