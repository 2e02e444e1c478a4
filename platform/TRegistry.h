#pragma once
// The registry the program and its plug-ins keep their settings in.
//
// Two root keys, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each stored as one text
// file under $XDG_CONFIG_HOME/kelvara/ (~/.config/kelvara/ when the variable is not
// set): "HKEY_CURRENT_USER.reg" and "HKEY_LOCAL_MACHINE.reg". The file looks like a
// registry export:
//
//   [Durnlow\Kelvara 2010]
//   "DeviceID out"=dword:ffffffff
//   "skin"="skins\\mxskin56.skn"
//
// Key paths use backslashes; key and value names are found without regard to case
// and keep the spelling first written. A path beginning with "\" is taken from the
// root, any other path from the open key.
//
// Every write goes through at once: under an exclusive lock on the store the file is
// read again, changed and replaced atomically (temporary file, then rename), so that
// writers in several processes do not lose each other's values and a crash leaves
// the old or the new file. Reads see the file as it is on disk. A damaged store is
// read as far as it goes; lines that cannot be understood are dropped on the next
// write, values of a type this class does not know are kept.
//
// One object is used from one thread at a time; any number of objects may exist in
// any threads.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::platform {

enum TRootKey : uint32_t { HKEY_CURRENT_USER = 0x80000001u, HKEY_LOCAL_MACHINE = 0x80000002u };

enum TRegDataType { rdUnknown, rdString, rdInteger };

class ERegistryException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
public:
  explicit TRegistry(TRootKey root = HKEY_CURRENT_USER);

  TRootKey RootKey() const { return root_; }
  // Closes the open key.
  void SetRootKey(TRootKey root);

  // Opens the key (creating it and its parents when canCreate); false when it does
  // not exist and may not be created, or the store cannot be written.
  bool OpenKey(const std::string& key, bool canCreate);
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  bool HasCurrentKey() const { return open_; }
  // The open key's path from the root, e.g. "Software\Ioscasoft".
  const std::string& CurrentPath() const { return current_; }

  // Key operations, relative to the open key unless the path starts with "\".
  bool KeyExists(const std::string& key) const;
  bool CreateKey(const std::string& key);
  // Deletes the key with all its subkeys.
  bool DeleteKey(const std::string& key);

  // Values of the open key. Reads of a missing value or one of another type throw
  // ERegistryException, except ReadString, which gives "" for a missing value. The
  // ...Def forms never throw and give the default instead. Writes throw
  // ERegistryException when no key is open, it was opened read-only, or the store
  // cannot be written.
  bool ValueExists(const std::string& name) const;
  TRegDataType GetDataType(const std::string& name) const;
  int32_t ReadInteger(const std::string& name) const;
  std::string ReadString(const std::string& name) const;
  bool ReadBool(const std::string& name) const;
  int32_t ReadIntegerDef(const std::string& name, int32_t def) const;
  std::string ReadStringDef(const std::string& name, const std::string& def) const;
  bool ReadBoolDef(const std::string& name, bool def) const;
  void WriteInteger(const std::string& name, int32_t value);
  void WriteString(const std::string& name, const std::string& value);
  void WriteBool(const std::string& name, bool value);
  // Several integers in one write of the store, as the same WriteInteger calls in that
  // order would leave it; when the store cannot be written none of them is.
  void WriteIntegers(const std::vector<std::pair<std::string, int32_t>>& values);
  bool DeleteValue(const std::string& name);
  // Names of the open key's values (in the order first written) and of its direct
  // subkeys (sorted without regard to case).
  std::vector<std::string> GetValueNames() const;
  std::vector<std::string> GetKeyNames() const;

  // The store file of a root under the current environment.
  static std::string StoreFile(TRootKey root);

private:
  std::string Resolve(const std::string& key) const;
  bool Open(const std::string& path, bool canCreate, bool readOnly);
  void RequireWritable(const std::string& name) const;

  TRootKey root_;
  bool open_ = false;
  bool readOnly_ = false;
  std::string current_;       // the open key's path as the store spells it
  std::string currentLower_;  // and in lower case, as the store finds it
};

}  // namespace kelvara::platform
