// Fuzz target: the settings layer on mutated files, "Equalizer.dat", "Equalizer.cob",
// the default project file and the registry store together. Everything is read as the
// program reads it at start (every read must give values its controls can take), then
// one change is written the way the program writes it, and read back: what was
// written must read back, and nothing else may change.
//
// An input is: operation byte, choice byte, a name ended by a line feed, three 16-bit
// lengths (data file, preset list, project file), those three files, then the registry
// store.
// Findings: crashes, sanitizer reports, hangs, values out of their range, a change
// that does not read back, a change that alters other settings.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/DataFolder.h"
#include "app/TBandLayout.h"
#include "app/TPresetStore.h"
#include "app/TProgramSettings.h"
#include "app/TProjectFile.h"
#include "platform/TRegistry.h"
#include "platform/TextFileStore.h"

namespace {

using namespace kelvara;
using namespace kelvara::fuzz;

// Per run, LLVMFuzzerTestOneInput cuts the input into three length-prefixed files plus a registry
// store, writes them under the scratch folders from Setup, and reads everything back through the
// app classes. CheckAna, CheckSetup, AllFaders and ReadRegistry both check ranges and return
// snapshots. One operation chosen by op then writes through the same classes, and fresh readers
// compare the result with those snapshots. Every written value comes from a seed hashed from the
// name and the choice byte, turned into ranged values by Pick.
struct Folders {
  std::string data, config;
};

// Runs once per process through the static initializer. It sets XDG_CONFIG_HOME before any
// registry store path is resolved, so the store file named in LLVMFuzzerTestOneInput lies under
// the scratch config folder.
const Folders& Setup() {
  static const Folders f = [] {
    Folders s{ScratchSub("data"), ScratchSub("config")};
    ScratchSub("data/Project");
    ScratchSub("config/kelvara");
    setenv("XDG_CONFIG_HOME", s.config.c_str(), 1);
    return s;
  }();
  return f;
}

// Both bounds are inclusive; anything outside them ends the run through Fail with the given label.
void InRange(int32_t v, int32_t lo, int32_t hi, const char* what) {
  if (v < lo || v > hi) Fail(what);
}

// Each bound matches the Pick range used for that field in case 2, so values written there must
// pass these checks when read back.
void CheckAna(const TAnaSetupValues& a) {
  InRange(a.SliderDM, 0, 5, "SliderDM");
  InRange(a.Ol_Levl, 0, 50, "Ol_Levl");
  InRange(a.SpinLS, -99, -9, "SpinLS");
  InRange(a.SpinD, 0, 16, "SpinD");
  InRange(a.Level, 1, 99, "Level");
  InRange(a.SpinSS, 0, 4, "SpinSS");
  InRange(a.SpinNP, 0, 16, "SpinNP");
}

// fAn and fEnd are checked separately, with no order between them; whether they can be laid out is
// tested only for start-up values.
void CheckSetup(const TSetupValues& s) {
  InRange(s.Q, 3, 99, "Q");
  InRange(s.fAn, 0, 22000, "fAn");
  InRange(s.fEnd, 0, 22000, "fEnd");
}

// Every preset's slider positions, by list position.
std::vector<std::vector<int>> AllFaders(const TPresetStore& store, const std::vector<std::string>& names) {
  std::vector<std::vector<int>> out;
  for (const auto& n : names) {
    TFaderArray f;
    // The result is indexed like names, so faders[i] belongs to names[i]; a name listed twice is
    // loaded twice.
    store.LoadFaders(n, f);
    for (int p : f.Positions()) InRange(p, kSliderMin, kSliderMax, "slider position");
    out.push_back(f.Positions());
  }
  return out;
}

// Snapshot of every registry-read setting. operator== lists TRegistrySettings fields one by one,
// so any field not named there is not compared.
struct Registry {
  TRegistrySettings show;
  int32_t presets;
  std::string skin, last, mp3;
  int32_t bitRate;
  bool operator==(const Registry& o) const {
    return show.DeviceIDOut == o.show.DeviceIDOut && show.CBModeOut == o.show.CBModeOut &&
           show.DeviceIDIn == o.show.DeviceIDIn && show.CBModeIn == o.show.CBModeIn &&
           show.Samplerate == o.show.Samplerate && show.crosst == o.show.crosst && show.AutoEq == o.show.AutoEq &&
           show.Comp == o.show.Comp && show.Presets == o.show.Presets && presets == o.presets && skin == o.skin &&
           last == o.last && mp3 == o.mp3 && bitRate == o.bitRate;
  }
};

// Builds a fresh TProgramSettings on each call. It fails if ReadPresets and ReadAtShow disagree on
// Presets, or if the skin or last folder comes back empty.
Registry ReadRegistry() {
  const TProgramSettings ps;
  Registry r{};
  ps.ReadAtShow(r.show);
  InRange(r.show.DeviceIDOut, -1, INT32_MAX, "DeviceID out");
  InRange(r.show.CBModeOut, 0, 2, "CBMode out");
  InRange(r.show.DeviceIDIn, -1, INT32_MAX, "DeviceID in");
  InRange(r.show.CBModeIn, 0, 2, "CBMode in");
  InRange(r.show.Samplerate, 1, INT32_MAX, "Samplerate");
  InRange(r.show.crosst, -1, 5, "crosst");
  InRange(r.show.Presets, -1, INT32_MAX, "Presets");
  r.presets = ps.ReadPresets();
  if (r.presets != r.show.Presets) Fail("two reads of Presets disagree");
  r.skin = ps.ReadSkin();
  if (r.skin.empty()) Fail("no skin");
  r.last = ps.ReadLastFolder();
  if (r.last.empty()) Fail("no last folder");
  r.mp3 = ps.ReadMp3Encode("default");
  r.bitRate = ps.ReadMp3EncodeBitRate();
  InRange(r.bitRate, 0, 13, "Mp3 Encode BitRate");
  return r;
}

// Maps seed into [lo, hi] by modulo, e.g. Pick(10, -12, 12): range 25, 10 % 25 = 10, giving -2.
int32_t Pick(uint32_t seed, int32_t lo, int32_t hi) { return lo + int32_t(seed % uint32_t(hi - lo + 1)); }

std::string Ascii(std::string s) {
  for (char& c : s)
    if (uint8_t(c) >= 0x80) c = '?';
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Folders& dirs = Setup();
  const ForgetRegistryAtEnd forget;
  Reader r(data, size);
  // op is taken modulo 5, one value per case of the switch below.
  const uint8_t op = r.U8() % 5, choice = r.U8();
  const std::string name = r.Until('\n');
  const size_t datLen = r.U16(), cobLen = r.U16(), prjLen = r.U16();
  const std::string dat = r.Bytes(datLen), cob = r.Bytes(cobLen), prj = r.Bytes(prjLen);
  const std::string reg(reinterpret_cast<const char*>(r.Rest()), r.RestSize());
  TPresetStore files(dirs.data);
  const std::string prjFile = TProjectFile::Default(dirs.data).FileName();
  // If any of the four files cannot be written, the input is dropped.
  if (!WriteNewFile(files.DataFile(), dat) || !WriteNewFile(files.ListFile(), cob) || !WriteNewFile(prjFile, prj) ||
      !WriteNewFile(platform::TRegistry::StoreFile(platform::HKEY_CURRENT_USER), reg))
    return 0;
  // Files kept in UTF-16 hold text: what the program writes into them is valid UTF-8
  // (names and folders come from the windows), here plain ASCII.
  auto isUtf16 = [](const std::string& b) { return b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE; };
  // A leading FF FE byte-order mark on the data or list file marks UTF-16. Names then written into
  // those files are forced to ASCII.
  const bool utf16 = isUtf16(dat) || isUtf16(cob);
  // FNV-1a over the name's bytes, then XORed with choice, so the same input always yields the same
  // written values.
  uint32_t seed = 2166136261u;
  for (char c : name) seed = (seed ^ uint8_t(c)) * 16777619u;
  seed ^= choice;

  // Everything as the start reads it.
  TPresetStore store(dirs.data);
  const std::vector<std::string> names = store.LoadList();
  // With duplicates that differ only in case, IndexOf may return an earlier position. For ["Rock",
  // "rock"], IndexOf("rock") may give 0, but never a later index.
  for (size_t i = 0; i < names.size(); ++i) {
    if (platform::TrimSpaces(names[i]).empty()) Fail("a blank preset name");
    const int at = store.IndexOf(names[i]);
    if (at < 0 || at > int(i) || !platform::SameTextAscii(names[size_t(at)], names[i])) Fail("IndexOf");
  }
  // Taken before any write; the checks after the switch compare against it.
  const auto faders = AllFaders(store, names);
  const TDialogFolders folders = store.ReadDialogFolders();
  if (folders.OpenDlg.empty() || folders.SaveDlg.empty()) Fail("an empty dialog folder");
  const TProjectFile project(prjFile);
  TProjectValues atStart, loaded;
  // Both reads are range-checked, but only the start-up values must also form a valid band layout.
  project.ReadAtStartup(atStart);
  CheckAna(atStart.AnaSetup);
  CheckSetup(atStart.Setup);
  if (!TBandLayout::IsValidLayout(atStart.Setup.fAn, atStart.Setup.fEnd, atStart.Setup.Q)) Fail("a start-up layout that cannot be laid out");
  project.ReadProject(loaded);
  CheckAna(loaded.AnaSetup);
  CheckSetup(loaded.Setup);
  const Registry registry = ReadRegistry();

  switch (op) {
    case 0: {
      // Save a preset under a listed name or a new one.
      std::string preset = (choice < 128 && !names.empty()) ? names[choice % names.size()] : name;
      // The explicit length 3 keeps the NUL in the set; a line can hold none of these characters.
      if (preset.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return 0;
      if (utf16) preset = Ascii(preset);
      TFaderArray f;
      // Offsetting the seed by k * 7919 gives each fader its own value in -12..12.
      for (int k = 0; k < TFaderBank::kCount; ++k) f.SetFaderPosition(k, Pick(seed + uint32_t(k) * 7919u, -12, 12));
      const bool added = store.SaveFaders(preset, f);
      const bool blank = platform::TrimSpaces(preset).empty();
      // SaveFaders must report a new entry exactly when the name is non-blank and no listed name
      // matches it case-insensitively.
      if (added == (blank || std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                      return platform::SameTextAscii(n, preset);
                    })))
        Fail("SaveFaders' answer");
      TPresetStore again(dirs.data);
      std::vector<std::string> expectedNames = names;
      // A new preset is expected at the end of the list.
      if (added) expectedNames.push_back(preset);
      if (again.LoadList() != expectedNames) Fail("the preset list after a save");
      if (!blank) {
        TFaderArray back;
        again.LoadFaders(preset, back);
        if (back.Positions() != f.Positions()) Fail("a saved preset reads back other positions");
      }
      for (size_t i = 0; i < names.size(); ++i) {
        // Names alike but for case or surrounding blanks name the same section.
        if (platform::SameTextAscii(platform::TrimSpaces(names[i]), platform::TrimSpaces(preset))) continue;
        TFaderArray other;
        again.LoadFaders(names[i], other);
        if (other.Positions() != faders[i]) Fail("saving a preset changed another one");
      }
      const TDialogFolders f2 = again.ReadDialogFolders();
      if (f2.OpenDlg != folders.OpenDlg || f2.SaveDlg != folders.SaveDlg) Fail("saving a preset changed the dialog folders");
      break;
    }
    case 1: {
      // With n names, choice % (n + 1) - 1 spans -1..n-1. For n = 3 and choice 7: 7 % 4 = 3,
      // giving index 2. An index of -1 must leave the list as it was.
      const int index = names.empty() ? -1 : int(choice % (names.size() + 1)) - 1;
      store.Delete(index);
      std::vector<std::string> expectedNames = names;
      if (index >= 0) expectedNames.erase(expectedNames.begin() + index);
      TPresetStore again(dirs.data);
      if (again.LoadList() != expectedNames) Fail("the preset list after a delete");
      // Loads with the names from before the delete, so even the removed entry must still read its
      // old positions.
      if (AllFaders(again, names) != faders) Fail("a delete changed the presets' positions");
      break;
    }
    case 2: {
      TProjectValues v;
      TAnaSetupValues& a = v.AnaSetup;
      // The flag bits overlap the bits the Pick calls shift in; only the determinism of the values
      // matters.
      a.ckbDFS = seed & 1;
      a.ckbDAS = seed & 2;
      a.ckbSPI = seed & 4;
      a.SliderDM = Pick(seed >> 3, 0, 5);
      a.Ol_Levl = Pick(seed >> 5, 0, 50);
      a.SpinLS = Pick(seed >> 7, -99, -9);
      a.SpinD = Pick(seed >> 9, 0, 16);
      a.Level = Pick(seed >> 11, 1, 99);
      a.SpinSS = Pick(seed >> 13, 0, 4);
      a.SpinNP = Pick(seed >> 15, 0, 16);
      a.cb_low = int32_t(seed * 3u);
      a.cb_mid = int32_t(seed * 5u);
      a.cb_top = int32_t(seed * 7u);
      // Ranges match CheckSetup; fAn and fEnd are picked independently, so fAn may exceed fEnd.
      v.Setup = {bool(seed & 8), Pick(seed >> 17, 3, 99), Pick(seed >> 19, 0, 22000), Pick(seed >> 21, 0, 22000)};
      if (choice & 1) {
        project.WriteProject(v);
        TProjectValues back;
        project.ReadProject(back);
        TProjectValues expected = v;
        // Copying the colours from back leaves them out of the comparison. Their persistence is
        // checked through ReadAtStartup just below.
        expected.AnaSetup.cb_low = back.AnaSetup.cb_low;  // not part of a project
        expected.AnaSetup.cb_mid = back.AnaSetup.cb_mid;
        expected.AnaSetup.cb_top = back.AnaSetup.cb_top;
        if (!(back == expected)) Fail("a written project reads back other values");
        TProjectValues start;
        project.ReadAtStartup(start);
        if (start.AnaSetup.cb_low != atStart.AnaSetup.cb_low || start.AnaSetup.cb_mid != atStart.AnaSetup.cb_mid ||
            start.AnaSetup.cb_top != atStart.AnaSetup.cb_top)
          Fail("writing a project changed the colours");
      } else {
        // Here the whole analyzer block, colours included, must read back at start-up, while the
        // project's Setup must equal the one loaded before.
        project.WriteAtClose(v);
        TProjectValues back;
        project.ReadAtStartup(back);
        if (!(back.AnaSetup == v.AnaSetup)) Fail("the analyzer settings written at close read back otherwise");
        TProjectValues loadedAgain;
        project.ReadProject(loadedAgain);
        if (!(loadedAgain.Setup == loaded.Setup)) Fail("writing at close changed the layout inputs");
      }
      break;
    }
    case 3: {
      const TProgramSettings ps;
      TRegistrySettings s;
      s.DeviceIDOut = Pick(seed, -1, 7);
      s.CBModeOut = Pick(seed >> 3, 0, 2);
      s.DeviceIDIn = Pick(seed >> 5, -1, 7);
      s.CBModeIn = Pick(seed >> 7, 0, 2);
      // Sample rates span 1..192000, inside the 1..INT32_MAX that ReadRegistry accepts.
      s.Samplerate = Pick(seed >> 9, 1, 192000);
      s.crosst = Pick(seed >> 11, -1, 5);
      s.AutoEq = seed & 1;
      s.Comp = seed & 2;
      if (!ps.WriteAtClose(s)) Fail("the registry cannot be written");
      Registry expected = registry;
      const int32_t presets = registry.presets;
      // Presets keeps its earlier value: writing at close must not change it.
      expected.show = s;
      expected.show.Presets = presets;
      if (!(ReadRegistry() == expected)) Fail("the values written at close read back otherwise");
      if (choice & 1) {
        if (!ps.WriteSkin(name)) Fail("the skin cannot be written");
        // An empty skin name must read back as kDefaultSkin.
        expected.skin = name.empty() ? TProgramSettings::kDefaultSkin : name;
        if (!(ReadRegistry() == expected)) Fail("the skin reads back otherwise");
      }
      break;
    }
    case 4: {
      // Dialog folders: any text a line can hold; the INI file keeps it trimmed and
      // without one pair of enclosing quotes.
      if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return 0;
      const std::string folder = utf16 ? Ascii(name) : name;
      TDialogFolders f{folder, folder + "/out"};
      store.WriteDialogFolders(f);
      const TDialogFolders back = TPresetStore(dirs.data).ReadDialogFolders();
      // Trims, drops one pair of matching enclosing quotes, and maps empty text to the home
      // folder. For example, "  'x' " gives "x", and "\"\"" gives the home folder.
      auto readBack = [&](const std::string& v) {
        std::string t = platform::TrimSpaces(v);
        if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
        return t.empty() ? HomeFolder() : t;
      };
      if (back.OpenDlg != readBack(f.OpenDlg) || back.SaveDlg != readBack(f.SaveDlg)) Fail("the dialog folders read back otherwise");
      TPresetStore again(dirs.data);
      // Writing the folders must leave the list and every preset's positions untouched.
      if (again.LoadList() != names || AllFaders(again, names) != faders) Fail("writing the dialog folders changed a preset");
      break;
    }
  }
  return 0;
}
