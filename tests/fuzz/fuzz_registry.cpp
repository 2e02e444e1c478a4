// Fuzz target: the registry's text store. A mutated store file is read through the
// registry (every key, every value with its type), one change is written (a string,
// an integer, a deleted value, a deleted key, a created key, on a key and value of the
// file or new ones), and the file is read again from disk. The second reading must be
// the first with exactly that change; the store written must be a fixed point (a
// write and its undoing give the same bytes back), so nothing else is lost.
//
// An input is: operation byte, key choice, value choice, case bits, then a new key
// path, a value name and the value's text, each ended by a line feed, then the file.
// Findings: crashes, sanitizer reports, hangs, a read that changes the file, a change
// that does not read back, lost or altered keys and values.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/TRegistry.h"
#include "platform/TextFileStore.h"

namespace {

using namespace kelvara::fuzz;
using namespace kelvara::platform;

struct Value {
  std::string name;
  TRegDataType type = rdUnknown;
  int32_t integer = 0;
  std::string text;
  bool operator==(const Value&) const = default;
};
struct Key {
  std::string path;
  std::vector<Value> values;
  bool operator==(const Key&) const = default;
};
using Model = std::map<std::string, Key>;  // by lower-case path; "" is the root

// lowerPath is path in lower case, made a part at a time so a deep store is not lowered
// afresh at every level.
void Walk(const std::string& path, const std::string& lowerPath, Model& m) {
  TRegistry reg;
  if (!reg.OpenKeyReadOnly("\\" + path)) Fail("a listed key cannot be opened");
  Key& k = m[lowerPath];
  k.path = reg.CurrentPath();
  for (const auto& name : reg.GetValueNames()) {
    Value v{name, reg.GetDataType(name), 0, {}};
    if (!reg.ValueExists(name)) Fail("a listed value does not exist");
    if (v.type == rdInteger) v.integer = reg.ReadInteger(name);
    else if (v.type == rdString) v.text = reg.ReadString(name);
    k.values.push_back(v);
  }
  for (const auto& sub : reg.GetKeyNames()) {
    if (sub.empty() || sub.find('\\') != std::string::npos) Fail("a subkey name with a separator");
    if (path.empty()) Walk(sub, LowerAscii(sub), m);
    else Walk(path + "\\" + sub, lowerPath + "\\" + LowerAscii(sub), m);
  }
}

Model Read() {
  Model m;
  Walk("", "", m);
  return m;
}

// "\a\\b\" -> "a\b", as the registry takes paths.
std::string Normalized(const std::string& path) {
  std::string out, part;
  for (char c : path + "\\") {
    if (c != '\\') {
      part += c;
      continue;
    }
    if (part.empty()) continue;
    if (!out.empty()) out += '\\';
    out += part;
    part.clear();
  }
  return out;
}

// Makes the key and its parents in the model, keeping spellings already there.
Key& Ensure(Model& m, const std::string& path) {
  const std::string lower = LowerAscii(path);
  size_t end = 0;
  while (true) {
    end = path.find('\\', end);
    const size_t len = end == std::string::npos ? path.size() : end;
    Key& k = m[lower.substr(0, len)];
    if (k.path.empty()) k.path = path.substr(0, len);
    if (end == std::string::npos) return k;
    ++end;
  }
}

// A key the store never lists (the empty root) is not compared. The models are compared
// in place: a deep store's model runs to megabytes.
bool SameIgnoringEmptyRoot(const Model& a, const Model& b) {
  auto skip = [](const Model& m) {
    auto it = m.begin();
    if (it != m.end() && it->first.empty() && it->second.values.empty()) ++it;
    return it;
  };
  return std::equal(skip(a), a.end(), skip(b), b.end());
}

// The store read from disk afresh: a copy of the file under a new inode.
void Touch(const std::string& store) { WriteNewFile(store, ReadWholeFile(store)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string store = [] {
    const std::string config = ScratchSub("config");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ScratchSub("config/kelvara");
    return TRegistry::StoreFile(HKEY_CURRENT_USER);
  }();
  const ForgetRegistryAtEnd forget;
  Reader r(data, size);
  const uint8_t op = r.U8() % 5, keySel = r.U8(), valueSel = r.U8(), caseBits = r.U8();
  std::string newKey = r.Until('\n'), valueName = r.Until('\n'), text = r.Until('\n');
  const std::string original(reinterpret_cast<const char*>(r.Rest()), r.RestSize());
  if (!WriteNewFile(store, original)) return 0;

  Model before = Read();
  if (ReadWholeFile(store) != original) Fail("a read changed the store");

  // The key: one of the store's (in another case) or a new path of printable text.
  std::string key;
  const Key* existing = nullptr;
  if (keySel < 160 && before.size() > 1) {
    auto it = before.begin();
    std::advance(it, 1 + keySel % (before.size() - 1));
    existing = &it->second;
    key = WithCase(existing->path, caseBits);
  } else {
    for (char c : newKey)
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) key += c;
  }
  if (existing && valueSel < 160 && !existing->values.empty())
    valueName = WithCase(existing->values[valueSel % existing->values.size()].name, caseBits >> 3);
  const std::string path = Normalized(key);

  Model expected = std::move(before);  // the choice above was the last use of before
  const int32_t integer = int32_t(uint32_t(text.size()) * 2654435761u + valueSel);
  bool changed = false;
  {
    TRegistry reg;
    switch (op) {
      case 0:
      case 1: {
        if (!reg.OpenKey("\\" + path, true)) Fail("a key cannot be opened for writing");
        Key& k = Ensure(expected, path);
        Value nv{valueName, op == 0 ? rdString : rdInteger, op == 0 ? 0 : integer, op == 0 ? text : std::string()};
        auto it = std::find_if(k.values.begin(), k.values.end(), [&](const Value& v) { return SameTextAscii(v.name, valueName); });
        if (it != k.values.end()) {
          nv.name = it->name;
          *it = nv;
        } else {
          k.values.push_back(nv);
        }
        if (op == 0) {
          reg.WriteString(valueName, text);
          if (reg.ReadString(valueName) != text) Fail("string read-back");
        } else {
          reg.WriteInteger(valueName, integer);
          if (reg.ReadInteger(valueName) != integer) Fail("integer read-back");
        }
        changed = true;
        break;
      }
      case 2: {
        auto k = expected.find(LowerAscii(path));
        bool found = false;
        if (k != expected.end())
          found = std::erase_if(k->second.values, [&](const Value& v) { return SameTextAscii(v.name, valueName); }) > 0;
        if (k != expected.end() && reg.OpenKey("\\" + path, false)) {
          if (reg.DeleteValue(valueName) != found) Fail("DeleteValue's answer");
          if (reg.ValueExists(valueName)) Fail("a deleted value still exists");
        }
        changed = found;
        break;
      }
      case 3: {
        const std::string lower = LowerAscii(path);
        bool found = false;
        for (auto it = expected.begin(); it != expected.end();) {
          if (!lower.empty() && (it->first == lower || it->first.starts_with(lower + "\\"))) {
            it = expected.erase(it);
            found = true;
          } else {
            ++it;
          }
        }
        if (reg.DeleteKey("\\" + path) != found) Fail("DeleteKey's answer");
        if (found && reg.KeyExists("\\" + path)) Fail("a deleted key still exists");
        changed = found;
        break;
      }
      case 4: {
        const bool had = expected.count(LowerAscii(path)) > 0;
        Ensure(expected, path);
        if (!reg.CreateKey("\\" + path)) Fail("CreateKey failed");  // also for a key that exists
        if (!reg.KeyExists("\\" + path)) Fail("a created key does not exist");
        changed = !had;
        break;
      }
    }
  }
  Touch(store);
  const Model after = Read();
  if (!SameIgnoringEmptyRoot(after, expected)) Fail("the store read again is not the store before plus the change");

  if (changed) {
    // Written once, the store is a fixed point: a value written and deleted again gives
    // the same bytes.
    const std::string written = ReadWholeFile(store);
    TRegistry reg;
    if (!reg.OpenKey("\\", false)) Fail("the root cannot be opened");
    const std::string probe = "\x01probe";
    if (!reg.ValueExists(probe)) {
      reg.WriteInteger(probe, 1);
      reg.DeleteValue(probe);
      if (ReadWholeFile(store) != written) Fail("the store written is not a fixed point");
    }
  }
  return 0;
}
