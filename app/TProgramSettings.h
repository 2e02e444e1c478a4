#pragma once
// The program's registry values: key "Durnlow\Kelvara 2010" directly under
// HKEY_CURRENT_USER (devices, callback modes, sample rate, play-list cross-over,
// auto-correct and compressor switches, preset index, skin, batch folder) and key
// "Durnlow\Mp3 Encoder" of the wave-to-MP3 window.
//
// Reads never throw: a missing or unreadable key or value, a value of the wrong type
// or one outside what its control can take gives the default. Writes create the key
// when needed; a key or value that cannot be written is skipped (the write returns
// false, nothing is raised). Each operation reads or writes only the values named.
// Main thread.

#include <cstdint>
#include <string>

namespace kelvara {

// The values of "Durnlow\Kelvara 2010" that the main window restores at start and
// saves at exit. The defaults are the design values of the elements and controls; the
// start-up read keeps a field's current value as its default.
struct TRegistrySettings {
  int32_t DeviceIDOut = -1;  // "DeviceID out": the wave mapper
  int32_t CBModeOut = 2;     // "CBMode out": 0 window, 1 callback, 2 thread
  int32_t DeviceIDIn = -1;   // "DeviceID in"
  int32_t CBModeIn = 2;      // "CBMode in"
  int32_t Samplerate = 44100;
  int32_t crosst = 4;        // item of the play list's "  Cross over time  " group
  bool AutoEq = true;        // cbAutoEQ
  bool Comp = true;          // chb_comp
  int32_t Presets = 0;       // selected preset index, -1 for none
};

class TProgramSettings {
public:
  static constexpr const char* kKey = "\\Durnlow\\Kelvara 2010";
  static constexpr const char* kMp3Key = "\\Durnlow\\Mp3 Encoder";
  static constexpr const char* kDefaultSkin = "skins\\mxskin56.skn";
  static constexpr int32_t kDefaultMp3BitRate = 5;

  // FormShow: "DeviceID out", "CBMode out", "crosst", "DeviceID in", "CBMode in",
  // "Samplerate", "AutoEq", "Comp" with the fields' current values as defaults, and
  // "Presets" with default 0.
  void ReadAtShow(TRegistrySettings& s) const;
  // FormClose: the eight values above (not "Presets").
  bool WriteAtClose(const TRegistrySettings& s) const;
  // Output preferences OK: "DeviceID out", "CBMode out".
  bool WriteOutputDevice(int32_t deviceId, int32_t cbMode) const;
  // Input preferences OK: "DeviceID in", "CBMode in", "Samplerate".
  bool WriteInputDevice(int32_t deviceId, int32_t cbMode, int32_t samplerate) const;

  // Presets window.
  int32_t ReadPresets() const;
  bool WritePresets(int32_t index) const;

  // FormCreate / skin window; the default is relative to the program folder, a chosen
  // skin is stored with its full path.
  std::string ReadSkin() const;
  bool WriteSkin(const std::string& file) const;

  // Batch restoration; the default "c:\" of the original means the home folder.
  std::string ReadLastFolder() const;
  bool WriteLastFolder(const std::string& folder) const;

  // Wave-to-MP3 window.
  std::string ReadMp3Encode(const std::string& def) const;
  bool WriteMp3Encode(const std::string& folder) const;
  int32_t ReadMp3EncodeBitRate() const;
  bool WriteMp3EncodeBitRate(int32_t index) const;
};

}  // namespace kelvara
