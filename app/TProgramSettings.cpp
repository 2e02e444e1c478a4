/*
 * Stores and restores the program's settings in two registry keys. Each operation opens its key
 * anew through one of two helpers. ReadKey opens the key read-only and swallows every exception,
 * so callers set their defaults before the call and only the callback overwrites them. WriteKey
 * opens the key, creating it when needed, and reports success as a boolean instead of throwing.
 * Integer reads go through ReadInRange, so an out-of-range stored value gives the default instead
 * of a clamped value.
 */
#include "app/TProgramSettings.h"

#include <functional>

#include "app/DataFolder.h"
#include "platform/TRegistry.h"

namespace kelvara {

namespace {

using platform::TRegistry;

// Runs read on the key opened read-only; any failure leaves the defaults the reader
// started from.
void ReadKey(const char* key, const std::function<void(const TRegistry&)>& read) {
  // A key that cannot be opened returns before read runs, so the caller's variables keep the
  // values they had.
  try {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(key)) return;
    read(reg);
  } catch (...) {
  }
}

bool WriteKey(const char* key, const std::function<void(TRegistry&)>& write) {
  try {
    TRegistry reg;
    // The second argument asks OpenKey to create a missing key; false here means it could not be
    // opened or created.
    if (!reg.OpenKey(key, true)) return false;
    write(reg);
    return true;
  } catch (...) {
    return false;
  }
}

// A stored integer is used when it lies in lo..hi, else the default.
int32_t ReadInRange(const TRegistry& reg, const char* name, int32_t def, int32_t lo, int32_t hi) {
  // For example, "CBMode out" stored as 7 with range 0..2 and default 2 returns 2, not the clamped
  // 2 by coincidence; stored 1 returns 1.
  int32_t v = reg.ReadIntegerDef(name, def);
  return v >= lo && v <= hi ? v : def;
}

// With this as the upper bound, only the lower bound actually restricts the value.
constexpr int32_t kMaxInt = 2147483647;
// The bit-rate index is valid from 0 to 13, one per list item.
constexpr int32_t kBitRateItems = 14;  // "320 " .. "32"
constexpr int32_t kCrossOverItems = 6;  // "0 ms" .. "10 sec"

}  // namespace

void TProgramSettings::ReadAtShow(TRegistrySettings& s) const {
  // Works on a copy so s changes in one assignment at the end. Presets is zeroed first, so a key
  // that cannot be opened gives Presets 0 while every other field keeps its current value.
  TRegistrySettings r = s;
  r.Presets = 0;
  ReadKey(kKey, [&](const TRegistry& reg) {
    r.DeviceIDOut = ReadInRange(reg, "DeviceID out", s.DeviceIDOut, -1, kMaxInt);
    r.CBModeOut = ReadInRange(reg, "CBMode out", s.CBModeOut, 0, 2);
    // crosst may be -1 or an item index 0..5.
    r.crosst = ReadInRange(reg, "crosst", s.crosst, -1, kCrossOverItems - 1);
    r.DeviceIDIn = ReadInRange(reg, "DeviceID in", s.DeviceIDIn, -1, kMaxInt);
    r.CBModeIn = ReadInRange(reg, "CBMode in", s.CBModeIn, 0, 2);
    r.Samplerate = ReadInRange(reg, "Samplerate", s.Samplerate, 1, kMaxInt);
    r.AutoEq = reg.ReadBoolDef("AutoEq", s.AutoEq);
    r.Comp = reg.ReadBoolDef("Comp", s.Comp);
    // Unlike the fields above, the default here is 0 rather than the current value; -1 is
    // accepted.
    r.Presets = ReadInRange(reg, "Presets", 0, -1, kMaxInt);
  });
  s = r;
}

bool TProgramSettings::WriteAtClose(const TRegistrySettings& s) const {
  return WriteKey(kKey, [&](TRegistry& reg) {
    // The booleans are stored as integers 1 and 0; ReadBoolDef reads them back.
    reg.WriteIntegers({{"DeviceID out", s.DeviceIDOut},
                       {"CBMode out", s.CBModeOut},
                       {"DeviceID in", s.DeviceIDIn},
                       {"CBMode in", s.CBModeIn},
                       {"Samplerate", s.Samplerate},
                       {"crosst", s.crosst},
                       {"AutoEq", s.AutoEq ? 1 : 0},
                       {"Comp", s.Comp ? 1 : 0}});
  });
}

bool TProgramSettings::WriteOutputDevice(int32_t deviceId, int32_t cbMode) const {
  return WriteKey(kKey, [&](TRegistry& reg) {
    reg.WriteIntegers({{"DeviceID out", deviceId}, {"CBMode out", cbMode}});
  });
}

bool TProgramSettings::WriteInputDevice(int32_t deviceId, int32_t cbMode, int32_t samplerate) const {
  return WriteKey(kKey, [&](TRegistry& reg) {
    reg.WriteIntegers({{"DeviceID in", deviceId}, {"CBMode in", cbMode}, {"Samplerate", samplerate}});
  });
}

int32_t TProgramSettings::ReadPresets() const {
  int32_t v = 0;
  ReadKey(kKey, [&](const TRegistry& reg) { v = ReadInRange(reg, "Presets", 0, -1, kMaxInt); });
  return v;
}

bool TProgramSettings::WritePresets(int32_t index) const {
  return WriteKey(kKey, [&](TRegistry& reg) { reg.WriteInteger("Presets", index); });
}

std::string TProgramSettings::ReadSkin() const {
  std::string v = kDefaultSkin;
  ReadKey(kKey, [&](const TRegistry& reg) { v = reg.ReadStringDef("skin", kDefaultSkin); });
  // A stored empty string counts as missing and gives the default skin, as does a key that cannot
  // be read.
  return v.empty() ? kDefaultSkin : v;
}

bool TProgramSettings::WriteSkin(const std::string& file) const {
  return WriteKey(kKey, [&](TRegistry& reg) { reg.WriteString("skin", file); });
}

std::string TProgramSettings::ReadLastFolder() const {
  std::string v = HomeFolder();
  ReadKey(kKey, [&](const TRegistry& reg) { v = reg.ReadStringDef("Last Folder", v); });
  return v.empty() ? HomeFolder() : v;
}

bool TProgramSettings::WriteLastFolder(const std::string& folder) const {
  return WriteKey(kKey, [&](TRegistry& reg) { reg.WriteString("Last Folder", folder); });
}

std::string TProgramSettings::ReadMp3Encode(const std::string& def) const {
  std::string v = def;
  ReadKey(kMp3Key, [&](const TRegistry& reg) { v = reg.ReadStringDef("Mp3 Encode", def); });
  // Unlike the skin and folder reads, an empty stored string is returned as it is.
  return v;
}

bool TProgramSettings::WriteMp3Encode(const std::string& folder) const {
  return WriteKey(kMp3Key, [&](TRegistry& reg) { reg.WriteString("Mp3 Encode", folder); });
}

int32_t TProgramSettings::ReadMp3EncodeBitRate() const {
  int32_t v = kDefaultMp3BitRate;
  ReadKey(kMp3Key, [&](const TRegistry& reg) {
    v = ReadInRange(reg, "Mp3 Encode BitRate", kDefaultMp3BitRate, 0, kBitRateItems - 1);
  });
  return v;
}

bool TProgramSettings::WriteMp3EncodeBitRate(int32_t index) const {
  return WriteKey(kMp3Key, [&](TRegistry& reg) { reg.WriteInteger("Mp3 Encode BitRate", index); });
}

}  // namespace kelvara
